// Rate, mean quality and the finders that pick frames and scenes to
// re-encode.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"

namespace {

int32_t Records(const MP_Context* ctx) { return static_cast<int32_t>(ctx->records.size()); }

// One past the last frame of the scene whose I frame is at s.
int32_t SceneEnd(const MP_Context* ctx, int32_t s) {
  int32_t e = s + 1;
  while (e < Records(ctx) && ctx->records[e].frameType != kFrameI) ++e;
  return e;
}

}  // namespace

// Returns bits per second, rounded to the nearest integer. The duration comes from ctx->count, not
// from the number of records: with count 50 at 25 fps and 100000 bytes stored, 800000 bits over 2
// seconds give 400000.
int64_t MP_CountBitrate(MP_Context* ctx) {
  int64_t bytes = 0;
  for (const MP_FrameInfo& r : ctx->records) bytes += r.size;
  const float fps = ctx->inst != nullptr ? ctx->inst->FrameRate : 0.0f;
  const float seconds = static_cast<float>(ctx->count) / fps;
  // The negated comparisons also reject NaN, which 0 / 0 yields above; no instance, no frame rate
  // or no frames all give rate 0.
  if (!(fps > 0.0f) || !(seconds > 0.0f)) return 0;
  const float perSecond = static_cast<float>(8 * bytes) / seconds;
  return static_cast<int64_t>(std::floor(static_cast<double>(perSecond) + 0.5));
}

float MP_GetAvrPSNR(MP_Context* ctx) {
  if (ctx->records.empty()) return 0.0f;
  double sum = 0.0;
  for (const MP_FrameInfo& r : ctx->records) sum += r.psnr;
  return static_cast<float>(sum / static_cast<double>(ctx->records.size()));
}

void MP_PrintStat(MP_Context* ctx) {
  std::printf("Bitrate      = %4.3f kBps\n", static_cast<double>(MP_CountBitrate(ctx)) / 1024.0);
  std::printf("Avarege PSNR = %4.3f dB\n", static_cast<double>(MP_GetAvrPSNR(ctx)));
}

void MP_dprintframeStat() {}

// Picks the frame MP_Balance can coarsen at the least visible cost: the highest PSNR among those
// under 100 dB, over 1000 bytes and below maxQuant. Walking backwards with a strict comparison
// lets the later frame win a tie. -1 means no frame qualifies, which ends the balance.
int32_t MP_FindBest(MP_Context* ctx, int32_t maxQuant) {
  int32_t best = -1;
  for (int32_t i = Records(ctx) - 1; i >= 0; --i) {
    const MP_FrameInfo& r = ctx->records[i];
    if (r.psnr < 100.0f && r.size > 1000 && r.quant < maxQuant && (best < 0 || r.psnr > ctx->records[best].psnr)) {
      best = i;
    }
  }
  return best;
}

// The mirror of MP_FindBest: both bounds, floor and minQuant, are exclusive, and on a tie the
// earlier frame wins.
int32_t MP_FindWorst(MP_Context* ctx, int32_t minQuant, float floor) {
  int32_t worst = -1;
  for (int32_t i = 0; i < Records(ctx); ++i) {
    const MP_FrameInfo& r = ctx->records[i];
    if (r.psnr > floor && r.psnr < 200.0f && r.quant > minQuant && (worst < 0 || r.psnr < ctx->records[worst].psnr)) {
      worst = i;
    }
  }
  return worst;
}

int32_t MP_FindWorstScene(MP_Context* ctx, float* score) {
  int32_t winner = -1;
  float low = 0.0f;
  for (int32_t s = 0; s < Records(ctx); ++s) {
    if (ctx->records[s].frameType != kFrameI) continue;
    const int32_t e = SceneEnd(ctx, s);
    float sceneScore = 1e9f;
    bool counts = ctx->records[s].quant != 0;
    for (int32_t i = s; i < e; ++i) {
      const MP_FrameInfo& r = ctx->records[i];
      if (r.psnr != 100.0f && r.quant != 0) {
        counts = true;
        sceneScore = std::fmin(sceneScore, r.psnr);
      }
    }
    if (counts && (winner < 0 || sceneScore < low)) {
      winner = s;
      low = sceneScore;
    }
  }
  if (score != nullptr) *score = winner < 0 ? 100.0f : low;
  return winner;
}

int32_t MP_FindBadIFrame(MP_Context* ctx) {
  const float mean = MP_GetAvrPSNR(ctx);
  for (int32_t s = 0; s < Records(ctx); ++s) {
    MP_FrameInfo& I = ctx->records[s];
    if (I.frameType != kFrameI || I.quant == 0) continue;
    const int32_t e = SceneEnd(ctx, s);
    const int32_t j = e - s;
    int64_t sizes = 0;
    double psnrs = 0.0;
    for (int32_t i = s; i < e; ++i) {
      sizes += ctx->records[i].size;
      psnrs += ctx->records[i].psnr;
    }
    const int64_t A = sizes / j;
    const double P = psnrs / j;
    const double c = I.psnr;
    const bool bad = (P > c && c < 35.0) || (I.size > 4 * A && c < 36.0 && j > 10 && I.size < 20000);
    if (!bad) continue;
    const int32_t q = I.quant;
    // The largest of three steps applies. With mean 33.5, P 33.25, c 33 and q 20 they are 4, 2 and
    // 2, so the quantiser becomes 16; the clamp below keeps it from reaching 0.
    const int32_t step = std::max({static_cast<int32_t>((mean - c) * 8.0), static_cast<int32_t>((P - c) * 10.0), q / 10});
    I.quant = std::max(q - step, 1);
    return s;
  }
  return -1;
}

int32_t MP_FindBadStillFrame(MP_Context* ctx) {
  const _CodecInstanceStruct* inst = ctx->inst;
  if (inst == nullptr || !(inst->FrameRate > 0.0f)) return -1;
  // Two thirds of the bytes one frame may take at the target rate: BitRate 100 at 25 fps allows
  // 512 bytes, so L is 341.
  const double L = std::floor(static_cast<double>(inst->BitRate) * 1024.0 / 8.0 / inst->FrameRate / 1.5 + 0.5);
  for (int32_t s = 0; s < Records(ctx); ++s) {
    const MP_FrameInfo& I = ctx->records[s];
    if (I.frameType != kFrameI || I.quant == 0) continue;
    const int32_t e = SceneEnd(ctx, s);
    for (int32_t i = s + 1; i < e; ++i) {
      const MP_FrameInfo& r = ctx->records[i];
      if (r.size < L && r.psnr < I.psnr && r.psnr < 36.0f) return i;
    }
  }
  return -1;
}
