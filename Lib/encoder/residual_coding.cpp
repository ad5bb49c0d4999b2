#include "Lib/encoder/residual_coding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/residual_analysis.h"
#include "Lib/encoder/residual_entropy_coding.h"
#include "Lib/encoder/residual_limits.h"
#include "Lib/encoder/visual_filters.h"
#include "Lib/encoder/parallel_team.h"

namespace {

// Retry levels of the coding passes.
constexpr int32_t kFirstPass = 0;
constexpr int32_t kHigherQuantiser = 1;
constexpr int32_t kCoarsestIndex = 2;
constexpr int32_t kDcOnly = 3;
// Frame size from which an overflow is hard.
constexpr int64_t kHardOverflow = 700000;
// Block rows of a strip of the threaded analysis: even, as a strip starts
// a pair of block rows.
constexpr int32_t kAnalysisStripRows = 8;

// The prefiltered copies of the source planes, returned to the pool on
// every way out of the driver.
class PrefilteredPlanes {
 public:
  explicit PrefilteredPlanes(CodecMemoryPool* pool) : pool_(pool) {}
  ~PrefilteredPlanes() {
    for (uint8_t* p : planes_) {
      if (p != nullptr) CodecFree(pool_, p);
    }
  }
  PrefilteredPlanes(const PrefilteredPlanes&) = delete;
  PrefilteredPlanes& operator=(const PrefilteredPlanes&) = delete;

  bool Take(int32_t lumaBytes, int32_t chromaBytes) {
    const int32_t bytes[3] = {lumaBytes, chromaBytes, chromaBytes};
    for (int i = 0; i < 3; ++i) {
      if (bytes[i] <= 0) continue;
      planes_[i] = static_cast<uint8_t*>(CodecAlloc(pool_, bytes[i]));
      if (planes_[i] == nullptr) return false;
    }
    return true;
  }
  uint8_t* operator[](int i) const { return planes_[i]; }

 private:
  CodecMemoryPool* pool_;
  uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
};

bool PrefilterAvailable() {
  const zorl::KernelInfo* k = zorl::FindKernel(zorl::AsAnyKernel(FilterODCT));
  return k == nullptr || !k->placeholder;
}

// Where output lies in the OutputBuffer: the frame's sizes count from there.
int64_t OffsetInOutputBuffer(const _CodecInstanceStruct* inst, const uint8_t* output) {
  const auto base = reinterpret_cast<uintptr_t>(inst->OutputBuffer);
  const auto at = reinterpret_cast<uintptr_t>(output);
  if (inst->OutputBuffer == nullptr || at < base || at - base > static_cast<uintptr_t>(kOutputBufferSize)) return 0;
  return static_cast<int64_t>(at - base);
}

// One pass at quantiser q (the models restored as for any retry), every
// macroblock at q, or from q upwards as each band adapts at the first
// pass's level; true when the frame then fits every limit. *n: its bytes.
bool PassFits(_CodecInstanceStruct* inst, std::span<uint8_t> output, int64_t offset, int32_t q, int32_t* n,
              PassReuse* reuse, int32_t level = kHigherQuantiser) {
  inst->Quantizer = q;
  CodecRestoreAC(inst);
  inst->WasOverflowType = inst->FrameType;
  if (inst->FrameType == kFrameI) inst->OverflowQuantI = q;
  GarbidgeCollector(inst->Pool);
  *n = DCTCompressLoop(inst, output, level, false, reuse);
  return ResidualIsOverflow(inst, offset + *n) == 0;
}

// Bisection between lo, which did not fit, and hi, which fits and whose
// pass (n bytes, every macroblock at hi) may be in the output: leaves the
// pass at the finest quantiser found to fit in the output, with Quantizer
// set to it, and returns its bytes. The search's passes are made at level:
// every macroblock at its quantiser, or, for a P frame whose first pass
// did not fit at lo, adapting like that first pass. The retry's quantiser
// is the average less 2 whatever the overflow, and on a picture where it
// turns macroblocks half resolution it lands far under the allowance (4 KB
// where one step finer gives 20); rate control then proposed the next frame
// from that small one finer again, it overran again, and a 1080 pan held at
// 70 to 80% of its target. When none fits below hi, hi's pass stays.
// log2(hi - lo) passes, and one more when the last of them is not the one
// kept.
int32_t FinestFittingBetween(_CodecInstanceStruct* inst, std::span<uint8_t> output, int64_t offset, int32_t lo,
                             int32_t hi, int32_t n, PassReuse* reuse, int32_t level = kHigherQuantiser) {
  const int32_t fitQ = hi;
  int32_t lastQ = hi, lastLevel = kHigherQuantiser;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t m = 0;
    lastQ = mid;
    lastLevel = level;
    if (PassFits(inst, output, offset, mid, &m, reuse, level)) {
      hi = mid;
      n = m;
    } else {
      lo = mid;
    }
  }
  const int32_t keptLevel = hi == fitQ ? kHigherQuantiser : level;
  if (lastQ != hi || lastLevel != keptLevel) PassFits(inst, output, offset, hi, &n, reuse, keptLevel);
  return n;
}

// A frame that the retries gave up on would go back to the main loop,
// which codes it at the coarsest quantiser of all (the larger limit, 200 by
// default: an I frame of 12 KB between P frames of 90). Instead the passes
// search between the quantiser of the last pass, which did not fit, and
// that limit for the finest quantiser at which the frame fits every limit,
// by bisection: at most nine more passes over the analysed frame, each at
// one quantiser for every macroblock. Returns the bytes of that pass, left
// in the output with Quantizer set to its quantiser, or -1 with the
// instance as the retries left it when the frame does not fit at the limit
// either (the main loop then goes on as before: coarsest quantiser, I
// frame, dropped frame).
int32_t FinestFittingPass(_CodecInstanceStruct* inst, std::span<uint8_t> output, int64_t offset, int32_t failedQ,
                          PassReuse* reuse) {
  const int32_t limit = std::clamp(std::max(inst->MaxQuantI, inst->MaxQuantP), 0, 300);
  if (failedQ >= limit) return -1;
  const int32_t gaveUpQ = inst->Quantizer, gaveUpOverflowQ = inst->OverflowQuantI;
  int32_t n = 0;
  if (!PassFits(inst, output, offset, limit, &n, reuse)) {
    inst->Quantizer = gaveUpQ;
    inst->OverflowQuantI = gaveUpOverflowQ;
    return -1;
  }
  return FinestFittingBetween(inst, output, offset, std::max(failedQ, -1), limit, n, reuse);
}

}  // namespace

int32_t ResidualBandRow(int32_t bands, int32_t k, int32_t x) {
  if (k <= 0) return 0;
  if (k >= bands) return x;
  const int64_t X = x;
  int64_t row = 0;
  switch (bands) {
    case 2: row = X >> 1; break;
    case 4: row = (static_cast<int64_t>(k == 1 ? 3 : k == 2 ? 8 : 13) * X) >> 4; break;
    default: row = (2 * k * X) >> 4; break;
  }
  return static_cast<int32_t>(row & ~int64_t{1});
}

bool ResidualSceneChange(int64_t a0, int64_t a1, int64_t iy, int64_t iu, int64_t iv, int64_t nl, int64_t nc) {
  if (nl <= 0 || nc <= 0) return false;
  const double w = std::floor(static_cast<double>(std::llabs(a0 - a1)) * 200.0 / static_cast<double>(a0 + a1 + 1) + 0.5);
  const double pY = static_cast<double>(iy) * 100.0 / static_cast<double>(nl);
  const double pU = static_cast<double>(iu) * 100.0 / static_cast<double>(nc);
  const double c = std::floor(pY + 0.5);
  const double e = std::floor(pU + 0.5);
  const double d = std::floor(pY + 0.5 + 2.0 * pU);
  if (iu > nc / 2 || iv > nc / 2) return true;
  if (w > 50) return true;
  if (w > 10 && c + w + 2 * e > 65) return true;
  if (w > 30) {
    if (c <= 5) return false;
    if (d >= 8) return true;
  }
  return c >= 14 && d >= 20 && w >= 4;
}

int32_t PrefilterStrength(const _CodecInstanceStruct* inst) {
  const int64_t qi = inst->LastQuantI;
  const int64_t qp = inst->LastQuantP;
  int64_t qr;
  if (qp <= 0) {
    qr = qi;
  } else if (qp < qi) {
    qr = qp;
  } else {
    qr = qi + ((qp - qi + 1) >> 1);
  }
  const double v = static_cast<double>(inst->Quantizer + int64_t{1}) * 75.0 * static_cast<double>(qr) + 1.0;
  // No quantiser history yet (the last ones are -1): the weakest filter.
  if (!(v >= 0.0)) return 2;
  const double s = std::trunc(std::sqrt(v) / 3.0);
  if (s < 2.0) return 2;
  if (s >= 300.0) return 300;
  return static_cast<int32_t>(s);
}

int32_t CodeResidual(_CodecInstanceStruct* inst, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                     const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, std::span<uint8_t> output,
                     int32_t /*limit*/, const ResidualBeside* beside) {
  const int32_t W = inst->Width;
  const int32_t H = inst->Height;
  int32_t cw = 0, ch = 0;
  ResidualPlaneSize(inst, 1, &cw, &ch);
  const int64_t NL = (static_cast<int64_t>(W) * H) >> 6;
  const int64_t NC = (static_cast<int64_t>(cw) * ch) >> 6;
  const int64_t NT = NL + 2 * NC;
  const int32_t R = H >> 3;
  const int32_t RC = (inst->ChromaFormat >= kChroma422 && inst->ChromaFormat <= kChroma444) ? H >> 3 : H >> 4;
  const bool predicted = predY != nullptr;

  // 1. Presets.
  const int64_t A0 = inst->ActivityWeight;
  const int32_t enteredOverflowType = inst->WasOverflowType;
  const int32_t enteredGaveUp = inst->GaveUpOverLimits;
  inst->WasOverflowType = 0;
  inst->GaveUpOverLimits = 0;
  FilterHVS_dct2_Preset(inst);
  GarbidgeCollector(inst->Pool);

  // 2. Prefilter.
  PrefilteredPlanes filtered(inst->Pool);
  const uint8_t* analysed[3] = {srcY, srcU, srcV};
  if ((inst->Options & 0x80u) != 0 && inst->Quantizer > 3 && PrefilterAvailable() &&
      filtered.Take(W * H, cw * ch)) {
    const int32_t s = PrefilterStrength(inst);
    FilterODCT(inst, srcY, filtered[0], H, W, s, 0);
    if (cw > 0 && ch > 0) {
      FilterODCT(inst, srcU, filtered[1], ch, cw, s / 2 + 2, 1);
      FilterODCT(inst, srcV, filtered[2], ch, cw, s / 2 + 2, 1);
      analysed[1] = filtered[1];
      analysed[2] = filtered[2];
    }
    analysed[0] = filtered[0];
  }

  // 3, 4. Analysis.
  inst->ActivityWeight = 0;
  const ResidualPlane planes[3] = {{inst, srcY, predY, analysed[0], 0},
                                   {inst, srcU, predU, analysed[1], 1},
                                   {inst, srcV, predV, analysed[2], 2}};
  int64_t activity = 0;
  int64_t IY = 0, IU = 0, IV = 0;
  if (inst->Threads <= 0) {
    IY = DCTResidual(&planes[0], 0, R, &activity);
    IU = DCTResidual(&planes[1], 0, RC, &activity);
    IV = DCTResidual(&planes[2], 0, RC, &activity);
    if (beside != nullptr) beside->code(beside->context);
  } else {
    // Strips of block rows of each plane, taken in turn by whichever thread
    // is free; the work beside, if any, is the first item. Every block is
    // analysed on its own and the counts are sums, so any strips give the
    // counts of one walk over the planes. Bands of the rate control's split
    // (the longest 5/16 of the rows of four) left the thread of the longest
    // the last one running.
    struct Strip {
      int64_t activity = 0;
      int32_t intra = 0;
    };
    const int32_t lumaStrips = (R + kAnalysisStripRows - 1) / kAnalysisStripRows;
    const int32_t chromaStrips = (RC + kAnalysisStripRows - 1) / kAnalysisStripRows;
    const int32_t first = beside != nullptr ? 1 : 0;
    const int32_t items = first + lumaStrips + 2 * chromaStrips;
    std::vector<Strip> strips(static_cast<size_t>(items));
    std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    for (int32_t item = next++; item < items; item = next++) {
      if (item < first) {
        beside->code(beside->context);
        continue;
      }
      int32_t strip = item - first, plane = 0, rows = R;
      if (strip >= lumaStrips) {
        strip -= lumaStrips;
        plane = 1 + strip / chromaStrips;
        strip %= chromaStrips;
        rows = RC;
      }
      const int32_t from = strip * kAnalysisStripRows, to = std::min(rows, from + kAnalysisStripRows);
      strips[static_cast<size_t>(item)].intra = DCTResidual(&planes[plane], from, to, &strips[static_cast<size_t>(item)].activity);
    }
    for (int32_t item = first; item < items; ++item) {
      const Strip& s = strips[static_cast<size_t>(item)];
      activity += s.activity;
      const int32_t strip = item - first;
      int64_t& intra = strip < lumaStrips ? IY : strip < lumaStrips + chromaStrips ? IU : IV;
      intra += s.intra;
    }
  }
  if (beside != nullptr && !beside->place(beside->context, &output)) {
    // The vectors do not fit: no frame, and the instance as it came.
    inst->ActivityWeight = static_cast<int32_t>(A0);
    inst->WasOverflowType = enteredOverflowType;
    inst->GaveUpOverLimits = enteredGaveUp;
    return -1;
  }

  // 5. Mostly intra after a predicted frame: a scene change.
  if (inst->RefreshMode == 0 && predicted && inst->LastFrameType != kFrameI && IY > NL / 2) return -1;

  // 6. Mean activity.
  const int64_t A1 = NL > 0 ? activity / NL : 0;
  inst->ActivityWeight = static_cast<int32_t>(A1);

  // 7. The first frame's quantiser follows its activity.
  if (inst->FrameCount == 0.0 && inst->PassMode <= 1) {
    const int64_t q = 2 * ((static_cast<int64_t>(inst->Quantizer) * A1) / 600);
    inst->Quantizer = static_cast<int32_t>(std::min<int64_t>(inst->MaxQuantI, q));
  }

  // 8. Scene-change test.
  if (predicted && inst->KeyOnDemand != 0 && inst->RefreshMode == 0 &&
      ResidualSceneChange(A0, A1, IY, IU, IV, NL, NC)) {
    return -1;
  }

  // 9. Coding passes.
  PassReuse reuse;
  CodecSaveAC(inst);
  const int64_t offset = OffsetInOutputBuffer(inst, output.data());
  inst->ResidualBudget = inst->BitRate > 0 ? static_cast<int64_t>(inst->BitRate) * 1280 : 0;
  while (inst->ResidualBudget > 0 && ResidualIsOverflow(inst, offset + inst->ResidualBudget) != 0) {
    inst->ResidualBudget = (15 * inst->ResidualBudget) >> 4;
  }

  int32_t L = kFirstPass;
  bool haveE0 = false;
  int64_t E0 = 0;
  int32_t n = 0;
  int32_t codedQ = inst->Quantizer;  // quantiser of the last pass
  int32_t failedQ = -1;              // of the last pass at levels 0 and 1 that did not fit
  int32_t firstQ = -1;               // of the first pass when it did not fit
  bool hard = false;
  for (;;) {
    GarbidgeCollector(inst->Pool);
    codedQ = inst->Quantizer;
    n = DCTCompressLoop(inst, output, L, false, &reuse);
    int64_t E = offset + n;
    if (L == kFirstPass && inst->Threads > 0 && inst->FrameType == kFrameI && ResidualIsOverflow(inst, E) != 0) {
      // Bands that each adapt against their share of the budget land a few
      // percent away from one band over the frame, and an I frame near its
      // allowance then goes to the retries: coded at 26 over every
      // macroblock where one band fits at 6. The rate control proposes the
      // next predicted frames from that quantiser (74 on a 1080 pan at 2
      // Mbit/s), the window of recent quantisers keeps them coarse, and the
      // whole clip stayed at 60% of the target. Before giving up an I
      // frame's quantiser, its pass is made again as one band, as without
      // threads.
      CodecRestoreAC(inst);
      GarbidgeCollector(inst->Pool);
      n = DCTCompressLoop(inst, output, L, /*one_band=*/true, &reuse);
      E = offset + n;
    }
    if (inst->RefreshMode != 0) {
      // A refresh frame stops as soon as a pass hardly shrinks it.
      if (haveE0 && E0 - E < 10) return n;
      haveE0 = true;
      E0 = E;
    }
    if (ResidualIsOverflow(inst, E) == 0) {
      // An I frame that fits only after a retry 8 to 12 steps coarser (a
      // whole frame's worth of detail at high rates) takes the finest
      // quantiser between that retry's and the last that did not fit.
      if (inst->FrameType == kFrameI && L == kHigherQuantiser && failedQ >= 0 && codedQ - failedQ > 1) {
        n = FinestFittingBetween(inst, output, offset, failedQ, codedQ, n, &reuse);
      } else if (inst->FrameType == kFrameP && inst->PassMode <= 1 && L == kHigherQuantiser && firstQ >= 0 &&
                 codedQ - firstQ > 1) {
        // Only under rate control: a caller that gives the quantiser
        // planned the frame from passes with the retry as it is.
        n = FinestFittingBetween(inst, output, offset, firstQ, codedQ, n, &reuse, kFirstPass);
      }
      if (inst->WasOverflowType == 0 && inst->FrameType == kFrameI) inst->OverflowQuantI = 0;
      return n;
    }
    if (L <= kHigherQuantiser) failedQ = codedQ;
    if (L == kFirstPass) firstQ = codedQ;

    const bool intra = inst->FrameType == kFrameI;
    const int32_t t = intra ? (inst->AvgQuant - 2) / 3 : inst->AvgQuant - 2;
    const int32_t M = std::clamp(intra ? inst->MaxQuantI : inst->MaxQuantP, 0, 300);
    GarbidgeCollector(inst->Pool);
    hard = E >= kHardOverflow;
    int32_t q = inst->Quantizer;
    if (hard) {
      inst->LastQuantP = std::max(inst->LastQuantP, 30);
      q = inst->Quantizer + 4;
    }
    int32_t N;
    if (intra && q >= inst->MaxQuantI) {
      N = q + 10;
    } else {
      N = q >= t ? q + 8 : t;
    }
    if (N < 0) N = 0;
    const auto h = static_cast<int32_t>(inst->FrameRate * 0.5f);
    if (L == kFirstPass) L = kHigherQuantiser;

    bool again = false;
    if (N < M) {
      inst->Quantizer = N;
      again = true;
    } else if (N <= 256) {
      inst->Quantizer = N;
      if ((hard && inst->DropEnable2 == 0) || h < inst->DroppedRun || inst->FrameCount == 0.0) {
        L = kHigherQuantiser;
        again = true;
      }
    } else if (L < kCoarsestIndex) {
      inst->Quantizer = N;
      L = kCoarsestIndex;
      again = true;
    } else if (L == kCoarsestIndex) {
      if (inst->HalfResEnable == 0 && inst->CoefficientBlocks != nullptr) {
        // Only the DC coefficients remain.
        for (int64_t b = 0; b < NT; ++b) std::memset(inst->CoefficientBlocks + 64 * b + 1, 0, 63 * sizeof(int16_t));
        reuse.ForgetLevels();
      }
      inst->Quantizer = 300;
      L = kDcOnly;
      again = true;
    } else {
      inst->Quantizer = N;
    }
    if (!again) break;
    CodecRestoreAC(inst);
    inst->WasOverflowType = inst->FrameType;
    if (intra) inst->OverflowQuantI = inst->Quantizer;
  }

  // Given up.
  inst->GaveUpOverLimits = hard ? 1 : 0;
  const auto h = static_cast<int32_t>(inst->FrameRate * 0.5f);
  if (inst->FrameType == kFrameP && h + 1 < inst->DroppedRun) return -1;
  if (inst->FrameCount != 0.0 && (inst->DropEnable2 != 0 || hard)) {
    const int32_t fitted = FinestFittingPass(inst, output, offset, codedQ, &reuse);
    if (fitted >= 0) {
      inst->GaveUpOverLimits = 0;
      return fitted;
    }
    return kResidualOverBudget;
  }
  return n;
}
