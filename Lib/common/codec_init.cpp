// Initialisation, close and delete of a codec instance.
#include <cstring>

#include "Lib/common/border_buffers.h"
#include "Lib/common/arith_binary.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/instance_setup.h"
#include "Lib/common/quant.h"
#include "Lib/common/wiener_filters.h"
#include "Lib/common/zeroed_block.h"
#if !defined(ZORL_DECODER_ONLY)
#include "Lib/encoder/cross_border_prefilter.h"
#include "Lib/encoder/half_size_subsampling.h"
#endif

namespace {

using zorl::instance::Allocator;
using zorl::instance::ClearUnlessUntouched;
using zorl::instance::Fill;
using zorl::instance::Release;

// Luma fill of the first picture and its margins as the common
// initialisation leaves them; the SD decoders start from black there.
constexpr uint8_t kFirstLumaFill =
#if defined(ZORL_CONFIG_DECODER_SD)
    0;
#else
    128;
#endif

// Luma planes the last work buffer takes (see the sizing).
constexpr int64_t kLastWorkPlanes =
#if defined(ZORL_CONFIG_RECEIVER)
    10;
#elif defined(ZORL_CONFIG_DECODER_SD)
    2;
#else
    4;
#endif

constexpr int32_t kQuantMatrixBytes = 128;

// True for a coded size: a value the size look-up returns for itself.
bool IsCodedSize(int32_t W, int32_t H) {
  return W > 0 && H > 0 && FindZOR_Resolution(W, 0) == W && FindZOR_Resolution(H, 1) == H;
}

}  // namespace

int32_t CodecInitCommon(_CodecInstanceStruct* inst, int32_t W, int32_t H) {
  if (inst == nullptr || inst->Pool == nullptr || !IsCodedSize(W, H)) return 0;
  Allocator alloc{inst};

  inst->NextSlice = nullptr;
  inst->PrevSlice = nullptr;
  inst->Width = W;
  inst->Height = H;
  const int64_t P = static_cast<int64_t>(W) * H;
  const int64_t Cs = CodecChromaPlaneSize(W, H, inst->ChromaFormat);
  const int64_t M = (2 * Cs / H) * 64;
  const int64_t luma_margin = static_cast<int64_t>(W) * kLumaMarginRows;
  const int64_t descriptors = (P + 4 * Cs) / 64;
  inst->OutputDone = 1;

  // Blocks the pool hands out from here on beyond this mark are zero.
  const uint8_t* const untouched = CodecPoolMark(inst->Pool);
  alloc.IfAbsent(inst->BlockDescriptorArea, descriptors * static_cast<int64_t>(sizeof(BlockDescriptor)));
  alloc.IfAbsent(inst->MotionRecords, P / 64 * static_cast<int64_t>(sizeof(BlockMotionRecord)));
  // The motion records are cleared here and the descriptors written by
  // every frame: huge pages over both, before the clear first touches them.
  if (inst->BlockDescriptorArea != nullptr && inst->MotionRecords != nullptr &&
      static_cast<void*>(inst->MotionRecords) > static_cast<void*>(inst->BlockDescriptorArea)) {
    const auto* from = reinterpret_cast<const uint8_t*>(inst->BlockDescriptorArea);
    const auto* to = reinterpret_cast<const uint8_t*>(inst->MotionRecords + P / 64);
    CodecHintDensePages(const_cast<uint8_t*>(from), static_cast<size_t>(to - from));
  }
  ClearUnlessUntouched(inst->MotionRecords, P / 64 * static_cast<int64_t>(sizeof(BlockMotionRecord)), untouched);
  alloc.IfAbsent(inst->BlockMap, descriptors);

  AC_Init();
  // Dispatch, clip and rounding tables, quantisation tables and the 8x8, 8x4
  // and 4x4 fetch tables: built once per process.
  ZorlInitCommonProcessState();
  if (!InitApproximation(inst)) alloc.ok = false;

  if (inst->BlockDescriptorArea != nullptr) {
    inst->BlockDescY = inst->BlockDescriptorArea;
    inst->BlockDescU = inst->BlockDescY + P / 64;
    inst->BlockDescV = inst->BlockDescU + Cs / 64;
  }

  for (auto& b : inst->Blocks10x10) alloc.IfAbsent(b, 100);
  for (auto& b : inst->SearchBlocks) alloc.IfAbsent(b, 64);
  for (auto& b : inst->ContextBlocks) alloc.IfAbsent(b, 100);
  for (auto& b : inst->ObmcBlocks) alloc.IfAbsent(b, 64);
  for (auto& b : inst->ResultBlocks) alloc.IfAbsent(b, 64);
  for (auto& b : inst->CompareBlocks) alloc.IfAbsent(b, 64);
  for (auto& b : inst->LineBuffers) alloc.IfAbsent(b, 200);
  alloc.IfAbsent(inst->EdgeBlock, 100);
  alloc.IfAbsent(inst->BlockQuantMap, P / 64);
  alloc.IfAbsent(inst->CoefficientClassMap, 128);
  alloc.IfAbsent(inst->ClassMapScratch, 128);
  for (auto& b : inst->ClassMapSpare) alloc.IfAbsent(b, 128);
  alloc.IfAbsent(inst->SpareBlock128, 128);

  // The three pictures, each plane between its own two margins: the pool
  // hands out consecutive blocks, so reads up to 128 luma rows beyond a
  // plane stay inside the instance's buffers. The third picture is owned
  // through Spare, since Prev may view another picture after frames.
  uint8_t** planes[3][3] = {{&inst->RefY, &inst->RefU, &inst->RefV},
                            {&inst->CurY, &inst->CurU, &inst->CurV},
                            {&inst->SpareY, &inst->SpareU, &inst->SpareV}};
  const uint8_t luma_fill[3] = {kFirstLumaFill, 0, 0};
  for (int set = 0; set < 3; ++set) {
    for (int plane = 0; plane < 3; ++plane) {
      const int64_t margin = plane == 0 ? luma_margin : M;
      const int64_t size = plane == 0 ? P : Cs;
      alloc.IfAbsent(inst->MarginAbove[set][plane], margin);
      alloc.IfAbsent(*planes[set][plane], size);
      alloc.IfAbsent(inst->MarginBelow[set][plane], margin);
    }
  }
  // Every frame reads or writes the three pictures in full: huge pages there
  // (and only there), asked for before the fills first touch them.
  if (inst->MarginAbove[0][0] != nullptr && inst->MarginBelow[2][2] != nullptr &&
      inst->MarginBelow[2][2] > inst->MarginAbove[0][0]) {
    CodecHintDensePages(inst->MarginAbove[0][0],
                        static_cast<size_t>(inst->MarginBelow[2][2] + M - inst->MarginAbove[0][0]));
  }
  for (int set = 0; set < 3; ++set) {
    for (int plane = 0; plane < 3; ++plane) {
      const int64_t margin = plane == 0 ? luma_margin : M;
      const int64_t size = plane == 0 ? P : Cs;
      const uint8_t fill = plane == 0 ? luma_fill[set] : 128;
      if (fill == 0) {
        // A fresh pool's zero stays on pages not yet made: a picture the
        // first frames never use (the third one) is never touched.
        ClearUnlessUntouched(inst->MarginAbove[set][plane], margin, untouched);
        ClearUnlessUntouched(*planes[set][plane], size, untouched);
        ClearUnlessUntouched(inst->MarginBelow[set][plane], margin, untouched);
        continue;
      }
      Fill(inst->MarginAbove[set][plane], fill, margin);
      Fill(*planes[set][plane], fill, size);
      Fill(inst->MarginBelow[set][plane], fill, margin);
    }
  }
  inst->PrevY = inst->SpareY;
  inst->PrevU = inst->SpareU;
  inst->PrevV = inst->SpareV;

  InitWiener();
  alloc.IfAbsent(inst->WorkBuffer, kWorkBufferSize);

  inst->KeepModels = 0;
  // Kept across re-initialisation, so that initialising twice does not
  // take the models' room from the pool again.
  alloc.IfAbsent(inst->ByteModels, kByteModelsSize);
  alloc.IfAbsent(inst->SavedModels, kSavedModelsSize);

  alloc.IfAbsent(inst->IntraQuantMatrix, kQuantMatrixBytes);
  alloc.IfAbsent(inst->IntraChromaQuantMatrix, kQuantMatrixBytes);
  alloc.IfAbsent(inst->InterQuantMatrix, kQuantMatrixBytes);
  // Per-instance copies of the weight tables.
  static_assert(sizeof(intra_quant) == kQuantMatrixBytes && sizeof(intra_chroma) == kQuantMatrixBytes &&
                sizeof(inter_quant) == kQuantMatrixBytes);
  if (inst->IntraQuantMatrix) std::memcpy(inst->IntraQuantMatrix, intra_quant, kQuantMatrixBytes);
  if (inst->IntraChromaQuantMatrix) std::memcpy(inst->IntraChromaQuantMatrix, intra_chroma, kQuantMatrixBytes);
  if (inst->InterQuantMatrix) std::memcpy(inst->InterQuantMatrix, inter_quant, kQuantMatrixBytes);

  if (inst->RefreshMap == nullptr) {
    const int64_t map = static_cast<int64_t>(H / 16) * (W / 16);
    alloc.IfAbsent(inst->RefreshMap, map);
    Fill(inst->RefreshMap, 3, map);
    inst->RefreshSavedPos = 0;
    inst->RefreshSavedCount = 0;
  }
  alloc.IfAbsent(inst->FullMotionMap, kLastWorkPlanes * P);

  if (inst->KeepModels == 1) Fill(inst->ByteModels, 0, kSavedModelsSize);
  return alloc.ok ? 1 : 0;
}

int32_t CodecInitDecompressor(_CodecInstanceStruct* inst, int32_t W, int32_t H) {
  int32_t ok = CodecInitCommon(inst, W, H);
  if (inst == nullptr) return 0;
  const int64_t P = static_cast<int64_t>(inst->Width) * inst->Height;
  const int64_t Cs = CodecChromaPlaneSize(inst->Width, inst->Height, inst->ChromaFormat);
  // A P frame before the first I frame predicts from mid-grey. A complete
  // common initialisation has filled the chroma planes so, and the luma
  // plane too where its first fill is 128: only the rest is written again.
  if (ok == 0 || kFirstLumaFill != 128) Fill(inst->RefY, 128, P);
  if (ok == 0) {
    Fill(inst->RefU, 128, Cs);
    Fill(inst->RefV, 128, Cs);
  }
  inst->VideoOutFormat = 0;
  inst->FrameCount = 0.0;
  inst->TotalBits = 0.0;
  return ok;
}

int32_t CodecClose(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return 0;
  CodecMemoryPool* pool = inst->Pool;
#if !defined(ZORL_DECODER_ONLY)
  ReleaseFilterCrossBorderLDCTChannel(inst);
  ReleaseSubsampleImageMsk();
#endif

  Release(pool, inst->InputY);
  Release(pool, inst->InputU);
  Release(pool, inst->InputV);
  Release(pool, inst->InputFullY);
  Release(pool, inst->InputFullU);
  Release(pool, inst->InputFullV);
#if !defined(ZORL_DECODER_ONLY)
  for (auto& b : inst->BlockBuffers) Release(pool, b);
  for (auto& b : inst->Scratch1024) Release(pool, b);
  Release(pool, inst->VisualThresholds);
  Release(pool, inst->OutputBuffer);
  Release(pool, inst->ResidualBlocks);
  Release(pool, inst->CoefficientBlocks);
  Release(pool, inst->QuantizedBlocks);
  Release(pool, inst->SpareBlocks);
#endif
  Release(pool, inst->RefreshMap);
  Release(pool, inst->FullMotionMap);
  CloseApproximation(inst);
  Release(pool, inst->BlockMap);

  // Prev may view the reference; the third picture is the one Spare holds.
  inst->PrevY = inst->SpareY;
  inst->PrevU = inst->SpareU;
  inst->PrevV = inst->SpareV;
  Release(pool, inst->CurY);
  Release(pool, inst->CurU);
  Release(pool, inst->CurV);
  Release(pool, inst->RefY);
  Release(pool, inst->RefU);
  Release(pool, inst->RefV);
  Release(pool, inst->PrevY);
  Release(pool, inst->PrevU);
  Release(pool, inst->PrevV);
  inst->SpareY = inst->SpareU = inst->SpareV = nullptr;
  Release(pool, inst->CoefficientClassMap);
  Release(pool, inst->ClassMapScratch);
  for (auto& b : inst->ClassMapSpare) Release(pool, b);
  Release(pool, inst->SpareBlock128);
  Release(pool, inst->BlockQuantMap);
  Release(pool, inst->WorkBuffer);
  Release(pool, inst->BlockDescriptorArea);
  inst->BlockDescY = inst->BlockDescU = inst->BlockDescV = nullptr;
  Release(pool, inst->MotionRecords);
  for (auto& set : inst->MarginAbove)
    for (auto& m : set) Release(pool, m);
  for (auto& set : inst->MarginBelow)
    for (auto& m : set) Release(pool, m);
  for (auto& b : inst->Blocks10x10) Release(pool, b);
  for (auto& b : inst->SearchBlocks) Release(pool, b);
  for (auto& b : inst->ContextBlocks) Release(pool, b);
  for (auto& b : inst->ObmcBlocks) Release(pool, b);
  for (auto& b : inst->ResultBlocks) Release(pool, b);
  for (auto& b : inst->CompareBlocks) Release(pool, b);
  for (auto& b : inst->LineBuffers) Release(pool, b);
  Release(pool, inst->EdgeBlock);
  Release(pool, inst->ByteModels);
  Release(pool, inst->SavedModels);
  Release(pool, inst->IntraQuantMatrix);
  Release(pool, inst->IntraChromaQuantMatrix);
  Release(pool, inst->InterQuantMatrix);

  if (inst->LogFile != nullptr) {
    std::fclose(inst->LogFile);
    inst->LogFile = nullptr;
  }
  GarbidgeCollector(pool);
  return 1;
}

int32_t CodecDeleteInstance(_CodecInstanceStruct* inst) {
  if (inst != nullptr) CodecFree(inst->Pool, inst);
  return 0;
}
