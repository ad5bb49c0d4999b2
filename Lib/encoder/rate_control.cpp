/*
 * Picks the quantiser of the next frame from the bit rate, the buffer level and the sizes of past
 * frames, and books each finished frame back into that history. SetQuality derives a fresh
 * RateState, turns the buffer level into a byte budget, gets a proposal for the frame type, then
 * corrects it and bounds it by the buffer floors and the type's limit. CodecMainUpdateVbr closes
 * the loop: it needs FrameType, Quantizer and LastFrameSize of the coded frame, so it runs after
 * coding and before the next choice. The two sides share state only through the instance.
 */
#include "Lib/encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Lib/common/codec_instance.h"

namespace {

// Halves go towards plus infinity: 2.5 gives 3, -2.5 gives -2. The negated tests also catch NaN,
// which becomes -9e15, since casting it or an out-of-range double is undefined.
int64_t RoundHalfUp(double x) {
  const double r = std::floor(x + 0.5);
  if (!(r > -9e15)) return static_cast<int64_t>(-9e15);
  if (!(r < 9e15)) return static_cast<int64_t>(9e15);
  return static_cast<int64_t>(r);
}

int32_t ToI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The quantities every rule below reads, computed afresh at each call.
struct RateState {
  double fps;
  int64_t kbit;
  double s;
  int64_t L;
  int64_t F;
  int64_t Bb;
  // Bytes the target rate delivers in s seconds, as 1 kbit/s is 128 bytes/s: 800 kbit/s over 2 s
  // gives 204800.
  int64_t cushion;
  // A count of frames, at most 5; it is negative when s * fps is below 1.
  int64_t recent;
  int64_t avgQ;

  explicit RateState(const _CodecInstanceStruct* inst) {
    fps = inst->FrameRate;
    kbit = inst->BitRate;
    s = inst->BufferSeconds;
    L = inst->BufferLevel;
    F = RateFrameBytes(inst);
    Bb = static_cast<int64_t>(128.0 * static_cast<double>(kbit) * s);
    cushion = std::min<int64_t>(5, static_cast<int64_t>(std::floor(s * fps - 1.0)));
    int64_t sum = 0;
    for (int32_t v : inst->RecentSizes) sum += v;
    // The sum is divided by four however many frames are recorded, and the rate is scaled by 0.85.
    // Four sizes of 5000 at 25 fps give 977, then 830.
    recent = RoundHalfUp(0.85 * static_cast<double>(RoundHalfUp(static_cast<double>(sum / 4) * 8.0 * fps / 1024.0)));
    avgQ = inst->FrameCount == 0.0 || inst->WindowFrames == 0 ? 0 : inst->WindowQuantSum / inst->WindowFrames;
  }
  // Rate in kbit/s of frames of n bytes.
  int64_t rate(int64_t n) const { return RoundHalfUp(static_cast<double>(n) * 8.0 * fps / 1024.0); }
};

// Quantiser step from a budget a against a size b: the rounded root of their
// difference in hundreds of bytes, signed, at most 14 either way.
int64_t Step(int64_t a, int64_t b) {
  int64_t d;
  // Subtracting the smaller from the larger keeps the root real. A budget of 10000 against 7500
  // gives 5, the reverse -5; callers subtract the step, so a positive one lowers the quantiser.
  if (a >= b) {
    d = RoundHalfUp(std::sqrt(static_cast<double>(static_cast<float>(a - b) / 100.0f)));
  } else {
    d = -RoundHalfUp(std::sqrt(static_cast<double>(static_cast<float>(b - a) / 100.0f)));
  }
  return std::clamp<int64_t>(d, -14, 14);
}

int64_t IntraProposal(_CodecInstanceStruct* inst, const RateState& r, int64_t Cb, int64_t lim) {
  if (inst->LastSizeI == 0) {
    const double P = static_cast<double>(inst->Width) * inst->Height;
    int64_t q = RoundHalfUp(((3000.0 / static_cast<double>(r.kbit)) * 7.0 / 7136870400.0) * P * P / 3.0);
    if (q >= 40) q = 40;
    return std::min(q, lim);
  }
  int64_t d = Step(Cb, inst->LastSizeI);
  if (r.recent > r.kbit && d > 0) d = 0;
  int64_t base = inst->LastQuantI;
  if (r.recent - r.kbit > static_cast<int64_t>(inst->LastSizeI) * 8 / 1024) {
    d = std::min<int64_t>(d, 0);
    base = std::min<int64_t>(inst->LastQuantI, r.avgQ);
    // Written back because the midpoint and the 40-step limit in SetQuality read LastQuantI again
    // after this proposal.
    inst->LastQuantI = ToI32(base);
  }
  int64_t q = base - d;
  if (inst->OverflowQuantI == 0) {
    if (q > base / 2 && inst->LastSizeI < r.L) return std::min(base / 2, lim);
    return std::min(q, lim);
  }
  return std::min(std::max(q, base / 2), lim);
}

int64_t PredictedProposal(const _CodecInstanceStruct* inst, const RateState& r, int64_t Cb, int64_t lim,
                          int32_t predicted) {
  const int64_t kbit = r.kbit, L = r.L, Bb = r.Bb, avgQ = r.avgQ, recent = r.recent;
  if (inst->LastSizeP == 0) {
    return RoundHalfUp(static_cast<double>(inst->LastQuantI) *
                       (static_cast<double>(r.rate(inst->LastSizeI)) / static_cast<double>(kbit)) * 0.5);
  }
  int64_t d = Step(Cb, inst->LastSizeP);
  if (recent > kbit && d > 0) d = 0;
  const int64_t rp = r.rate(inst->LastSizeP);
  // A step that would hold or raise the quantiser is overruled when P frames run well under
  // target: at 1000 kbit/s, a rate below 500 gives 2 and one below 666 gives 1.
  if (d <= 0) {
    if (rp < kbit / 2 && L > 0) {
      d = 2;
    } else if (rp < 2 * kbit / 3 && L > 0) {
      d = 1;
    } else if (recent < kbit && Bb / 4 < L) {
      d = 1;
    } else if (d < 0 && recent < kbit) {
      d = 0;
    }
  }
  const int64_t base = inst->LastQuantP;
  int64_t q = base - d;
  const int64_t average = inst->FrameCount > 0.0
                              ? RoundHalfUp(r.fps * inst->TotalBits / inst->FrameCount / 1024.0)
                              : 0;
  // When the whole-run average exceeds the target, a low quantiser moves by only about half the
  // step: 4 becomes 2.
  if (q <= 10 && kbit < average) q = base - (d + 1) / 2;

  const bool same = inst->LastFrameType == predicted;
  if (rp < 2 * kbit / 3 && L > 0 && avgQ < q && same) q = avgQ;
  if (rp < kbit && Bb / 4 < L && avgQ < q && same) q = (q + avgQ) / 2;
  if (rp < kbit / 2 && avgQ < q) {
    if (same) {
      q = (q + avgQ) / 2;
      if (avgQ < q && L > 0) q = avgQ;
    } else if (L > 0) {
      q = avgQ;
    }
  }
  if (rp >= kbit / 2 && avgQ < q && L > 0) q = avgQ;
  if (recent < 9 * kbit / 10 && Bb / 2 < L && q >= base) {
    q = base - 1;
  } else if (q < 10 && 8 * kbit / 10 < recent && L < 95 * Bb / 100) {
    q = 10;
  }
  // Two thirds of the window mean caps the result, so the 10 set above survives only from avgQ 15
  // upwards, and an avgQ of 0 gives 0.
  return std::min({q, 2 * avgQ / 3, lim});
}

void PredictedCorrections(const _CodecInstanceStruct* inst, const RateState& r, int64_t lim, int64_t* qp) {
  const int64_t kbit = r.kbit, L = r.L, Bb = r.Bb, avgQ = r.avgQ, recent = r.recent;
  const int64_t th = 11 * kbit / 10;
  const int64_t lastP = inst->LastQuantP;
  int64_t q = *qp;
  if (inst->LastSizeP != 0) {
    // Smooths towards the last P quantiser: a proposal of 9 after 18 becomes 15.
    q = (q + 2 * lastP) / 3;
    const int64_t A = inst->LastSizeI;
    if (L < A / 2 && L < Bb / 2) q = std::max(q, ((2 * static_cast<int64_t>(inst->MaxQuantP) / 3) + avgQ) / 2);
    if (recent < kbit) {
      if (avgQ / 2 < q && Bb - A < L) q = avgQ / 2;
      if (avgQ / 3 < q && Bb - A < L) q = avgQ / 3;
    }
    const int64_t A2 = std::max<int64_t>(A, 4 * static_cast<int64_t>(inst->LastSizeP));
    if (L < A2) {
      if (q < 15) {
        if (lim > 14 && L < 30 * Bb / 100) q = 15;
        bool became20 = false;
        if (lim > 19 && L < Bb / 5) {
          q = 20;
          became20 = true;
        }
        if (!became20 && q < 4 && L < Bb / 2 && lim > 3) q = 4;
      } else if (q < 20) {
        if (lim > 19 && L < Bb / 5) q = 20;
      }
    }
    if (!(lastP < 6 || L < Bb / 2)) {
      if (recent < th && q >= lastP) q -= 2;
      if (recent <= 5 * kbit / 8 && 3 * lastP / 4 < q) q = 3 * lastP / 4;
      if (8 * kbit / 5 <= recent && q <= 4 * lastP / 3) q = 4 * lastP / 3;
    }
  }
  if (th <= recent && q <= lastP) q += 2;
  *qp = q;
}

int32_t SetQuality(_CodecInstanceStruct* inst, int32_t predicted) {
  const int32_t t = inst->FrameType;
  const bool intra = t == kFrameI;
  const bool isPredicted = t == predicted;

  // 2. Another pass decides the quantiser.
  if (inst->PassMode > 1) {
    if (intra) inst->LastQuantI = inst->Quantizer;
    if (isPredicted) inst->LastQuantP = inst->Quantizer;
    return inst->Quantizer;
  }

  const RateState r(inst);
  const int64_t lim = intra ? inst->MaxQuantI : inst->MaxQuantP;
  int64_t q;
  // A local copy, because a low buffer may raise it below, while the proposals read the unraised
  // r.avgQ.
  int64_t avgQ = r.avgQ;

  if (r.kbit < 1) {
    // 3. No target rate.
    inst->FrameBudget = 8192;
    inst->AvgQuant = ToI32(avgQ);
    if (inst->LastQuantI == -1) {
      inst->LastQuantI = inst->Quantizer / 4;
      inst->LastQuantP = inst->Quantizer;
    }
    q = intra ? inst->LastQuantI : isPredicted ? inst->LastQuantP : inst->Quantizer;
  } else {
    // 4. Budget.
    const int64_t frames = RoundHalfUp(r.s * r.fps) + 1;
    int64_t Cb = frames != 0 ? (r.L - r.Bb / 4) / frames : 0;
    Cb = std::min(Cb, r.F);
    if (intra) Cb = 4 * Cb;
    if (r.Bb / 4 < Cb && r.Bb != 0) Cb = r.Bb / 4;
    if (r.recent > r.kbit) Cb = (r.recent - r.kbit) * 128;
    Cb = std::max<int64_t>(Cb, 1);
    inst->FrameBudget = ToI32(8 * Cb);

    // 5, 6. Proposal.
    if (intra) {
      q = IntraProposal(inst, r, Cb, lim);
    } else if (isPredicted) {
      q = PredictedProposal(inst, r, Cb, lim, predicted);
    } else {
      q = inst->Quantizer;
    }

    // 7. Corrections by type.
    q = std::max<int64_t>(q, 0);
    if (intra) {
      const int64_t m = (static_cast<int64_t>(inst->LastQuantI) + inst->LastQuantP) / 2;
      if (m < q && inst->LastQuantP > 1) q = m;
    } else if (isPredicted) {
      PredictedCorrections(inst, r, lim, &q);
    }

    // 8. Short key intervals, steps between frames of one type, limits.
    if (inst->KeyInterval < 6) q = (avgQ + q) / 2;
    if (t == inst->LastFrameType && (intra || isPredicted)) {
      const int64_t last = intra ? inst->LastQuantI : inst->LastQuantP;
      q = std::clamp(q, last - 40, last + 40);
    }
    q = std::min(q, lim);
    // Coming after lim, the minimum wins here, but the closing min with lim has the last word.
    q = std::max<int64_t>(q, 2 * static_cast<int64_t>(inst->MinQuantIndex));

    // 9. Buffer floors.
    const int64_t L = r.L, F = r.F, Bb = r.Bb, kbit = r.kbit, recent = r.recent;
    if (L < F) {
      avgQ = std::max<int64_t>(avgQ, 15);
      q = std::max(q, avgQ);
    }
    inst->AvgQuant = ToI32(avgQ);
    if (inst->DropEnable2 != 0) {
      if (predicted == kFrameR && r.s < 0.5) {
        if (recent > kbit / 4) q = std::max<int64_t>(q, 5);
        if (recent > kbit / 2) q = std::max<int64_t>(q, 12);
        if (recent > 2 * kbit / 3) q = std::max<int64_t>(q, 30);
      }
      if (L < F * r.cushion) q = std::max(q, 3 * avgQ + 15);
      if ((L < 3 * Bb / 10 || L < F * r.cushion) && inst->VectorBudgetCheck < 1) {
        q = std::min<int64_t>(std::max(q, 2 * avgQ + 12), 299);
      }
      if (kbit < 3 * recent / 2) {
        // The thresholds nest, so an emptier buffer passes several tests and the highest floor
        // holds. For avgQ 20 the floors rise from 23 through 25 and 31 to 42.
        if (L < Bb / 2) q = std::max(q, (11 * avgQ + 11) / 10);
        if (L < 4 * Bb / 10) q = std::max(q, (6 * avgQ + 6) / 5);
        if (L < 3 * Bb / 10) q = std::max(q, (6 * avgQ + 6) / 5);
        if (L < Bb / 5) q = std::max(q, (3 * avgQ + 3) / 2);
        if (L < Bb / 10) q = std::max(q, 2 * avgQ + 2);
      }
    }
    q = std::min(q, lim);
  }

  // 10.
  q = std::max<int64_t>(q, 0);
  inst->Quantizer = ToI32(q);
  if (intra) inst->LastQuantI = inst->Quantizer;
  if (isPredicted) inst->LastQuantP = inst->Quantizer;
  return inst->Quantizer;
}

}  // namespace

int64_t RateFrameBytes(const _CodecInstanceStruct* inst) {
  // A zero, negative or NaN frame rate gives 0 instead of reaching the division.
  if (!(inst->FrameRate > 0.0f)) return 0;
  return RoundHalfUp(128.0 * static_cast<double>(inst->BitRate) / static_cast<double>(inst->FrameRate));
}

int32_t CodecSetQuality(_CodecInstanceStruct* inst) {
  if (inst->FrameType == kFrameR) return CodecSetQuality___R_FRAME(inst);
  return SetQuality(inst, kFrameP);
}

int32_t CodecSetQuality___R_FRAME(_CodecInstanceStruct* inst) { return SetQuality(inst, kFrameR); }

int32_t CodecMainUpdateVbr(_CodecInstanceStruct* inst) {
  const int64_t S = inst->LastFrameSize;
  const int32_t q = inst->Quantizer;
  const int32_t t = inst->FrameType;
  const double fps = inst->FrameRate;

  // 1. By type.
  if (t == kFrameI) {
    inst->LastQuantI = q;
    inst->LastSizeI = ToI32(S);
    if (inst->PFrameCount > 0) {
      inst->LastQuantP = ToI32(RoundHalfUp(static_cast<double>(inst->PQuantTotal) / inst->PFrameCount));
      inst->LastSizeP = ToI32(RoundHalfUp(inst->PSizeTotal / inst->PFrameCount));
    }
    // A key frame is late when more than about one second of frames has passed; the counter is
    // read before it restarts below.
    if (RoundHalfUp(fps) < inst->FramesSinceKey) inst->LateKeyCount += 1;
    inst->DroppedRun = 0;
    CodecResetVectors(inst);
  } else if (t == kFrameP || t == kFrameR) {
    inst->PSizeTotal += static_cast<double>(S);
    inst->PFrameCount += 1;
    inst->LastQuantP = q;
    inst->PQuantTotal += q;
    inst->LastSizeP = ToI32(S);
    inst->DroppedRun = 0;
  } else if (t == kFrameS) {
    inst->DroppedRun += 1;
  }

  // 2. Totals and the buffer.
  inst->FrameCount += 1.0;
  inst->TotalBits += 8.0 * static_cast<double>(S) + 16.0;
  inst->BufferLevel = ToI32(static_cast<int64_t>(inst->BufferLevel) - S);

  // 3. The averaging window.
  if (t != kFrameS) {
    // kFrameS frames stay out of the quantiser mean, though they count in the totals above.
    inst->WindowQuantSum += q;
    inst->WindowFrames += 1;
  }

  // 4. Late key frames shorten the window (never to no frames at all).
  const int64_t D = RoundHalfUp(10.0 * fps);
  if (inst->LateKeyCount >= 10 || (inst->WindowFrames > D && inst->LateKeyCount > 0)) {
    // Either condition implies a non-zero LateKeyCount, so the division is defined. With 300
    // frames, 3 late keys and 25 fps, the window shrinks to 100 frames, and its sum is rebuilt so
    // that the mean equals AvgQuant.
    const int64_t frames = std::max<int64_t>(1, std::min<int64_t>(inst->WindowFrames / inst->LateKeyCount, D));
    inst->WindowFrames = ToI32(frames);
    inst->WindowQuantSum = ToI32(frames * inst->AvgQuant);
    inst->LateKeyCount = 0;
  }

  // 5. The last four sizes.
  inst->RecentSizes[0] = inst->RecentSizes[1];
  inst->RecentSizes[1] = inst->RecentSizes[2];
  inst->RecentSizes[2] = inst->RecentSizes[3];
  inst->RecentSizes[3] = ToI32(S);
  // Set last, as the next SetQuality compares its type with this one before limiting the step.
  inst->LastFrameType = t;

  // 6. Runs.
  if (t == kFrameI) {
    // The key frame itself counts as the first frame of its interval.
    inst->FramesSinceKey = 1;
    inst->DropRun = 0;
  } else {
    inst->FramesSinceKey += 1;
    inst->DropRun = t == kFrameS ? inst->DropRun + 1 : 0;
  }
  return 0;
}
