#include "Lib/encoder/compressor_setup.h"

#include <cstring>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/instance_setup.h"
#include "Lib/common/zeroed_block.h"
#include "Lib/encoder/cross_border_prefilter.h"
#include "Lib/encoder/picture_quality.h"

using zorl::instance::Allocator;
using zorl::instance::Budget;
using zorl::instance::CodedSize;
using zorl::instance::CommonMemory;
using zorl::instance::ClearUnlessUntouched;
using zorl::instance::Fill;

namespace {

constexpr int64_t A(int64_t n) { return zorl::instance::PoolBlock(n); }

int64_t CompressorMemory(int32_t w, int32_t h, int32_t chroma) {
  int64_t common = CommonMemory(w, h, chroma);
  if (common == 0) return 0;
  int64_t W = 0, H = 0;
  CodedSize(w, h, &W, &H);
  const int64_t P = W * H;
  // Unlike the common sum, every chroma term here uses the coded size.
  const int64_t Cq = CodecChromaPlaneSize(W, H, chroma);
  const int64_t Mq = (2 * Cq / H) * 64;
  const int64_t picture =
      A(128 * W) + A(P) + A(128 * W) + A(Mq) + A(Cq) + A(Mq) + A(Mq) + A(Cq) + A(Mq);
  return common + A(P) + 2 * A(Cq) + A(4 * P) + 2 * A(Cq) + A(P) + 2 * A(Cq) + 3 * picture + A(P + 4 * Cq) +
         128 * A(64) + 2 * A(256) + A(kOutputBufferSize) + 4 * A(2 * P + 8 * Cq) + A(384) + A(5760000);
}

}  // namespace

int32_t CodecGetCompressorMemory(int32_t w, int32_t h, int32_t chroma) {
  return Budget(CompressorMemory(w, h, chroma));
}

void CodecPrepareFullSizeInput(_CodecInstanceStruct* inst) {
  if (inst == nullptr || inst->FullInputReady != 0 || inst->InputFullY == nullptr || inst->InputFullU == nullptr ||
      inst->InputFullV == nullptr) {
    return;
  }
  const int64_t P = static_cast<int64_t>(inst->Width) * inst->Height;
  // Allocated back to back; every half-size picture rewrites them in full.
  if (inst->InputFullV > inst->InputFullY) {
    CodecHintDensePages(inst->InputFullY, static_cast<size_t>(inst->InputFullV + P - inst->InputFullY));
  }
  Fill(inst->InputFullY, 0, 4 * P);
  Fill(inst->InputFullU, 128, P);
  Fill(inst->InputFullV, 128, P);
  inst->FullInputReady = 1;
}

int32_t CodecGetLastEncodedFrame(const _CodecInstanceStruct* inst) { return inst->LastFrameType; }

int32_t CodecInitCompressor(_CodecInstanceStruct* inst, int32_t W, int32_t H) {
  int32_t ok = CodecInitCommon(inst, W, H);
  if (inst == nullptr || inst->Pool == nullptr || inst->Width <= 0) return 0;
  // Class2048 and the 16x16, 16x8 and 8x8 matching tables, once per process.
  ZorlInitCompressorProcessState();
  InitPSNR();

  inst->KeyInterval = 100000000;
  inst->PassMode = 0;
  inst->MinQuantIndex = 0;
  inst->MaxQuantIndex = 15;
  inst->FramesSinceKey = 1;
  for (auto& s : inst->RecentSizes) s = 0;
  inst->DroppedRun = 0;
  inst->BufferLevel = 0x12345678;  // the rate buffer has not started
  inst->LastFrameSize = 0;
  inst->MaxQuantI = 40;
  inst->MaxQuantP = 200;
  inst->FrameCount = 0.0;
  inst->TotalBits = 0.0;
  inst->PSizeTotal = 0.0;
  inst->LastQuantI = -1;
  inst->LastQuantP = -1;
  inst->LastSizeI = 0;
  inst->LastSizeP = 0;
  inst->VideoOutFormat = 0;
  inst->RefreshMode = 0;
  inst->Vector8x8Mode = 0;
  inst->KeyOnDemand = 1;
  inst->VectorBudgetCheck = 1;
  inst->AvgQuant = 7;
  inst->ActivityWeight = 400;
  inst->WindowQuantSum = 7;
  inst->LateKeyCount = 0;
  inst->WindowFrames = 1;
  inst->PFrameCount = 0;
  inst->PQuantTotal = 0;
  inst->SearchMode = 1;

  Allocator alloc{inst};
  const int64_t P = static_cast<int64_t>(inst->Width) * inst->Height;
  const int64_t Cs = CodecChromaPlaneSize(inst->Width, inst->Height, inst->ChromaFormat);
  const uint8_t* const untouched = CodecPoolMark(inst->Pool);
  alloc.IfAbsent(inst->InputY, P);
  alloc.IfAbsent(inst->InputU, Cs);
  alloc.IfAbsent(inst->InputV, Cs);
  // The half-size path converts a 4:2:0 source of 2W x 2H into these: W x H
  // bytes of each chroma plane, not the coded chroma size. The decimation of
  // each plane reads one byte past it, kept at a fixed value.
  alloc.IfAbsent(inst->InputFullY, 4 * P + 1);
  alloc.IfAbsent(inst->InputFullU, P + 1);
  alloc.IfAbsent(inst->InputFullV, P + 1);
  for (auto& b : inst->BlockBuffers) alloc.IfAbsent(b, 64);
  for (auto& b : inst->Scratch1024) alloc.IfAbsent(b, 1024);
  alloc.IfAbsent(inst->VisualThresholds, 128);
  alloc.IfAbsent(inst->OutputBuffer, kOutputBufferSize);

  const bool prefilterReady = InitFilterCrossBorderLDCTChannel(inst, inst->Height, inst->Width) != 0;

  const int64_t work = 2 * (P + 2 * Cs);
  alloc.IfAbsent(inst->ResidualBlocks, work);
  alloc.IfAbsent(inst->CoefficientBlocks, work);
  alloc.IfAbsent(inst->QuantizedBlocks, work);
  alloc.IfAbsent(inst->SpareBlocks, work);

  // The source planes are filled here and rewritten by every picture (the
  // full-size ones only once the half-size path asks for them), the
  // work blocks cover the picture every frame: huge pages there, before the
  // first touch (each group is handed out back to back).
  auto dense = [](const void* first, const void* last, int64_t lastBytes) {
    if (first == nullptr || last == nullptr || last < first) return;
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(last);
    CodecHintDensePages(const_cast<uint8_t*>(a), static_cast<size_t>(b - a + lastBytes));
  };
  dense(inst->InputY, inst->InputV, Cs);
  dense(inst->ResidualBlocks, inst->SpareBlocks, work);

  CodecResetVectors(inst);
  ClearUnlessUntouched(inst->InputY, P, untouched);
  Fill(inst->InputU, 128, Cs);
  Fill(inst->InputV, 128, Cs);
  // The full-size planes get their start values when the half-size path
  // first asks for them; the byte behind each, read by the halving and
  // written by no picture, is set now.
  if (inst->InputFullY != nullptr) inst->InputFullY[4 * P] = 0;
  if (inst->InputFullU != nullptr) inst->InputFullU[P] = 128;
  if (inst->InputFullV != nullptr) inst->InputFullV[P] = 128;
  inst->FullInputReady = 0;
  inst->RefreshCycleCount = 0;
  inst->RefreshFrameStamp = 0.0;
  inst->RefreshColumnX = 0;
  inst->RefreshPos = 0;
  return ok && alloc.ok && prefilterReady ? 1 : 0;
}
