// Re-encoding single scenes: the rate balance, scene improvement and the
// skip decision.
#include <algorithm>
#include <cstring>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/picture_quality.h"

namespace {

int32_t Records(const MP_Context* ctx) { return static_cast<int32_t>(ctx->records.size()); }

int64_t Target(const MP_Context* ctx) { return static_cast<int64_t>(ctx->inst->BitRate) * 1024; }

void Show(const _CodecInstanceStruct* inst) {
  if (MP_DisplayFrame != nullptr) MP_DisplayFrame(inst->RefY, inst->RefU, inst->RefV, inst->Width, inst->Height);
}

// The rate control's memory of the last I and P quantisers before frame n.
void RestoreRateMemory(MP_Context* ctx, int32_t n) {
  _CodecInstanceStruct* inst = ctx->inst;
  inst->LastQuantI = -1;
  inst->LastQuantP = -1;
  for (int32_t i = std::min(n, Records(ctx)) - 1; i >= 0 && (inst->LastQuantI == -1 || inst->LastQuantP == -1); --i) {
    const MP_FrameInfo& r = ctx->records[i];
    if (r.frameType == kFrameI && inst->LastQuantI == -1) inst->LastQuantI = r.quant;
    if ((r.frameType == kFrameP || r.frameType == kFrameR) && inst->LastQuantP == -1) inst->LastQuantP = r.quant;
  }
}

// Decodes the stored frames from the I frame at or before n up to n - 1.
int32_t DecodeUpTo(MP_Context* ctx, int32_t n) {
  _CodecInstanceStruct* inst = ctx->inst;
  int32_t b = n;
  while (b > 0 && ctx->records[b].frameType != kFrameI) --b;
  const std::span<uint8_t> buffer(inst->OutputBuffer, kOutputBufferSize);
  for (int32_t i = b; i < n; ++i) {
    const int32_t got = MP_ReadCompressed(i, ctx, buffer);
    if (got <= 0) return -1;
    if (CodecDecompressFrame(inst, buffer.first(static_cast<size_t>(got)), 0, nullptr, nullptr, nullptr, 0, 0) == 0) {
      return -1;
    }
  }
  Show(inst);
  return 0;
}

// Codes frame u with its record's quantiser and type into a new record.
bool CodeFrame(MP_Context* ctx, int32_t u, MP_FrameInfo* fresh) {
  _CodecInstanceStruct* inst = ctx->inst;
  const MP_FrameInfo& r = ctx->records[u];
  inst->Quantizer = std::min(r.quant, kMpMaxQuant);
  inst->FrameCount = u;
  inst->FrameType = r.frameType;
  // The rate is the re-encoder's to balance: each frame finds the rate
  // buffer full, so the coder holds it only to the buffer's capacity and
  // keeps the quantiser it is given.
  inst->BufferLevel = INT32_MAX;
  if (CodecCompress(inst, -1) != 1) return false;
  *fresh = MP_FrameInfo{};
  MP_SetFrameInfo(inst, fresh);
  fresh->frameNumber = u;
  return true;
}

// The picture set of the instance: planes and their roles.
struct PictureRoles {
  uint8_t* p[12];
};
PictureRoles SavePictureRoles(const _CodecInstanceStruct* inst) {
  return {{inst->RefY, inst->RefU, inst->RefV, inst->CurY, inst->CurU, inst->CurV, inst->PrevY, inst->PrevU,
           inst->PrevV, inst->SpareY, inst->SpareU, inst->SpareV}};
}
void RestorePictureRoles(_CodecInstanceStruct* inst, const PictureRoles& s) {
  uint8_t** f[12] = {&inst->RefY, &inst->RefU,  &inst->RefV,  &inst->CurY,   &inst->CurU,   &inst->CurV,
                     &inst->PrevY, &inst->PrevU, &inst->PrevV, &inst->SpareY, &inst->SpareU, &inst->SpareV};
  for (int i = 0; i < 12; ++i) *f[i] = s.p[i];
}

}  // namespace

int32_t MP_DecodeTo(int32_t n, MP_Context* ctx) {
  if (ctx->inst == nullptr || n < 0 || n >= Records(ctx)) return -1;
  if (DecodeUpTo(ctx, n) != 0) return -1;
  RestoreRateMemory(ctx, n);
  return 0;
}

int32_t MP_ReEncode(int32_t n, MP_Context* ctx) {
  if (ctx->inst == nullptr || n < 0 || n >= Records(ctx)) return -1;
  _CodecInstanceStruct* inst = ctx->inst;
  inst->DropEnable2 = 0;
  if (MP_DecodeTo(n, ctx) != 0) return -1;
  for (int32_t u = n; u < Records(ctx); ++u) {
    if (u > n && ctx->records[u].frameType == kFrameI) break;
    if (MP_CB_GetOriginal != nullptr) MP_CB_GetOriginal(u, inst);
    MP_FrameInfo fresh;
    if (!CodeFrame(ctx, u, &fresh)) return -1;
    MP_WriteTempFrame(ctx, &fresh);
    Show(inst);
  }
  return 0;
}

int32_t MP_CheckForDropFrame(MP_Context* ctx, int32_t n, float threshold) {
  if (ctx->inst == nullptr || n <= 0 || n >= Records(ctx) || ctx->records[n].frameType == kFrameI) return 0;
  const _CodecInstanceStruct* inst = ctx->inst;
  MP_FrameInfo& r = ctx->records[n];
  r.frameType = kFrameP;
  const float p = C_PSNRYUV(inst->InputY, inst->RefY, inst->InputU, inst->RefU, inst->InputV, inst->RefV, inst->Width,
                            inst->Height, inst->ChromaFormat);
  if (ctx->records[n - 1].psnr > p + 0.2 || threshold > p) return 0;
  r.frameType = kFrameS;
  return 1;
}

int32_t MP_Balance(MP_Context* ctx) {
  if (ctx->inst == nullptr) return -1;
  while (MP_CountBitrate(ctx) > Target(ctx)) {
    const int32_t f = MP_FindBest(ctx, kMpMaxQuant);
    if (f < 0) return -1;
    MP_FrameInfo& r = ctx->records[f];
    r.quant += 1;
    if (r.quant > 30 && r.psnr > 40.0f) r.quant = kMpMaxQuant;
    if (MP_ReEncode(f, ctx) != 0) return -1;
  }
  return 0;
}

int32_t MP_ImproveScene(int32_t s, MP_Context* ctx, float target) {
  if (ctx->inst == nullptr || s < 0 || s >= Records(ctx)) return 0;
  _CodecInstanceStruct* inst = ctx->inst;
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t lumaBytes = W * H;
  const int32_t chromaBytes = CodecColorPixels(W, H, inst->ChromaFormat) / 2;
  uint8_t* save[3] = {static_cast<uint8_t*>(CodecAlloc(inst->Pool, lumaBytes)),
                      static_cast<uint8_t*>(CodecAlloc(inst->Pool, chromaBytes)),
                      static_cast<uint8_t*>(CodecAlloc(inst->Pool, chromaBytes))};
  auto release = [&]() {
    for (uint8_t* b : save) {
      if (b != nullptr) CodecFree(inst->Pool, b);
    }
  };
  if (save[0] == nullptr || save[1] == nullptr || save[2] == nullptr) {
    release();
    return -1;
  }
  inst->DropEnable2 = 0;
  // A scene start that is not an I frame needs the pictures before it.
  if (s > 0 && ctx->records[s].frameType != kFrameI && DecodeUpTo(ctx, s) != 0) {
    release();
    return -1;
  }
  int32_t result = 0;
  for (int32_t u = s; u < Records(ctx); ++u) {
    if (u > s && ctx->records[u].frameType == kFrameI) break;
    for (;;) {
      RestoreRateMemory(ctx, u);
      if (MP_CB_GetOriginal != nullptr) MP_CB_GetOriginal(u, inst);
      if (u > 0 && ctx->records[u].frameType != kFrameI) MP_CheckForDropFrame(ctx, u, target);
      const PictureRoles pictures = SavePictureRoles(inst);
      std::memcpy(save[0], inst->RefY, static_cast<size_t>(lumaBytes));
      std::memcpy(save[1], inst->RefU, static_cast<size_t>(chromaBytes));
      std::memcpy(save[2], inst->RefV, static_cast<size_t>(chromaBytes));
      MP_FrameInfo fresh;
      if (!CodeFrame(ctx, u, &fresh)) {
        result = -1;
        break;
      }
      Show(inst);
      MP_FrameInfo& r = ctx->records[u];
      // The rate that allows a finer pass counts this frame as just coded:
      // with its old size instead, every finer pass found the same rate
      // under the target and the frame went down to quantiser 0, far over.
      const int32_t oldSize = r.size;
      r.size = fresh.size;
      const int64_t rate = MP_CountBitrate(ctx);
      r.size = oldSize;
      if (rate < Target(ctx) && !(fresh.psnr > target) && r.quant > 0) {
        const int32_t q = r.quant;
        r.quant = std::max(q > 30 ? q - q / 10 - 1 : q - 1, 0);
        // Back to the pictures before this frame: same roles, same bytes.
        RestorePictureRoles(inst, pictures);
        std::memcpy(inst->RefY, save[0], static_cast<size_t>(lumaBytes));
        std::memcpy(inst->RefU, save[1], static_cast<size_t>(chromaBytes));
        std::memcpy(inst->RefV, save[2], static_cast<size_t>(chromaBytes));
        continue;
      }
      MP_WriteTempFrame(ctx, &fresh);
      Show(inst);
      break;
    }
    if (result != 0) break;
  }
  release();
  return result;
}

int32_t MP_QualityUp(MP_Context* ctx) {
  if (ctx->inst == nullptr) return -1;
  const int64_t maxPasses = static_cast<int64_t>(kMpQualityPassesPerFrame) * std::max(Records(ctx), 1);
  for (int64_t pass = 0; pass < maxPasses && ctx->inst->BitRate > MP_CountBitrate(ctx) / 1024; ++pass) {
    std::vector<int32_t> before(ctx->records.size());
    for (size_t i = 0; i < before.size(); ++i) before[i] = ctx->records[i].quant;

    MP_Balance(ctx);
    float o = 100.0f;
    const int32_t scene = MP_FindWorstScene(ctx, &o);
    double mean = MP_GetAvrPSNR(ctx);
    double t = 100.0, sum = 0.0;
    int32_t below = 0;
    for (const MP_FrameInfo& r : ctx->records) {
      if (r.psnr < mean && r.quant != 0) {
        t = std::min(t, static_cast<double>(r.psnr));
        sum += r.psnr;
        ++below;
      }
    }
    if (below > 0) mean = sum / below;
    const float target = static_cast<float>(std::min(t + 2.0, std::max(static_cast<double>(o), mean)) + 0.1);
    MP_ImproveScene(scene, ctx, target);

    bool changed = false;
    for (size_t i = 0; i < before.size() && i < ctx->records.size(); ++i) changed |= before[i] != ctx->records[i].quant;
    if (!changed) break;
  }
  // A scene coded again grows past its old records even at their own
  // quantisers (the first pass had adapted coarser from them), so the last
  // improvement can leave the stream over the target it was to fill; the
  // balance brings it back, from the frames of the highest PSNR.
  MP_Balance(ctx);
  for (const MP_FrameInfo& r : ctx->records) MP_WriteLog(ctx, &r);
  return 0;
}

int32_t MP_QualityDown() { return 0; }
