#include "Lib/encoder/band_quantisation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/block_selection.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/residual_analysis.h"

namespace {

// Slots of a macroblock's blocks.
enum : int { kTL, kTR, kBL, kBR, kU, kV, kLowerU, kLowerV, kSlots };

struct Macroblock {
  std::ptrdiff_t index[kSlots];  // block index in descriptor order, -1 when absent
};

// Block layout of the band's macroblocks.
struct BandLayout {
  std::ptrdiff_t luma_per_row;  // W / 8
  std::ptrdiff_t nl;            // luma blocks
  std::ptrdiff_t nc;            // blocks of one chroma plane
  std::ptrdiff_t cb;            // chroma blocks per chroma row
  std::ptrdiff_t skip;          // extra chroma blocks per macroblock row
  std::ptrdiff_t chroma_start;  // chroma block of the band's first macroblock
  int32_t mb_per_row;
  bool lower;                   // 4:2:2: a lower U and V block per macroblock

  BandLayout(const _CodecInstanceStruct* inst, int32_t first_row) {
    const int32_t W = inst->Width, H = inst->Height;
    luma_per_row = W / 8;
    nl = static_cast<std::ptrdiff_t>(W / 8) * (H / 8);
    int32_t cw = 0, ch = 0;
    ResidualPlaneSize(inst, 1, &cw, &ch);
    nc = static_cast<std::ptrdiff_t>(cw / 8) * (ch / 8);
    mb_per_row = W / 16;
    switch (inst->ChromaFormat) {
      case kChroma422: cb = W / 16; skip = cb; break;
      case kChroma411: cb = W / 32; skip = cb; break;
      case kChroma444: cb = W / 8; skip = cb; break;
      default: cb = W / 16; skip = 0; break;
    }
    lower = inst->ChromaFormat == kChroma422;
    chroma_start = static_cast<std::ptrdiff_t>(first_row) * (cb + skip);
  }

  // Chroma blocks that the walk would place outside the plane (formats
  // without a macroblock layer that covers the plane) are left out.
  std::ptrdiff_t Chroma(std::ptrdiff_t c, std::ptrdiff_t plane_base) const {
    return c >= 0 && c < nc ? plane_base + c : -1;
  }

  Macroblock Of(int32_t first_row, int32_t mx, int32_t my) const {
    Macroblock m;
    const std::ptrdiff_t tl = static_cast<std::ptrdiff_t>(2 * my) * luma_per_row + 2 * mx;
    m.index[kTL] = tl;
    m.index[kTR] = tl + 1;
    m.index[kBL] = tl + luma_per_row;
    m.index[kBR] = tl + luma_per_row + 1;
    const std::ptrdiff_t c = chroma_start + static_cast<std::ptrdiff_t>(my - first_row) * (mb_per_row + skip) + mx;
    m.index[kU] = Chroma(c, nl);
    m.index[kV] = Chroma(c, nl + nc);
    m.index[kLowerU] = lower ? Chroma(c + cb, nl) : -1;
    m.index[kLowerV] = lower ? Chroma(c + cb, nl + nc) : -1;
    return m;
  }
};

int32_t RefreshMark(const _CodecInstanceStruct* inst, int32_t mx, int32_t my) {
  if (inst->RefreshMap == nullptr) return 0;
  const int64_t cols = inst->Width / 16, rows = inst->Height / 16;
  const int64_t i = inst->RefreshMapByRows ? my * cols + mx : mx * rows + my;
  return inst->RefreshMap[i];
}

// Factor of the half-resolution step, or 0 when the macroblock stays at
// full resolution.
float HalfResFactor(const _CodecInstanceStruct* inst, int32_t qi, int32_t v) {
  const double half_second = std::floor(static_cast<double>(inst->FrameRate * 0.5f) + 0.5);
  if (inst->FrameCount != 0.0 && inst->FramesSinceKey < half_second && inst->FramesSinceKey < inst->KeyInterval / 2 &&
      inst->Quantizer >= 36) {
    return 0.5f;
  }
  if (qi == 13 || qi == 14) return 1.0f;
  if (qi == 15) return v < 92 ? 0.7f : 1.0f;
  return 0.0f;
}

}  // namespace

void ScaleDown4x8x8(int16_t* out, const int16_t* tl, const int16_t* tr, const int16_t* bl, const int16_t* br) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int16_t* src = r < 4 ? (c < 4 ? tl : tr) : (c < 4 ? bl : br);
      const int y = 2 * (r & 3), x = 2 * (c & 3);
      const int32_t sum = src[8 * y + x] + src[8 * y + x + 1] + src[8 * (y + 1) + x] + src[8 * (y + 1) + x + 1];
      out[8 * r + c] = static_cast<int16_t>(sum >> 2);
    }
  }
}

int32_t AdaptBandAccumulator(const BandEstimate& e, int64_t budget, int64_t section_limit, int32_t accumulator,
                             int32_t step, BandMove* move) {
  BandMove unused;
  BandMove& m = move != nullptr ? *move : unused;
  m = BandMove::kNone;
  if (e.done <= 0) return accumulator;
  const int64_t D = 9 * e.done;
  const int64_t y = e.luma * e.total / D;
  const int64_t u = e.u * e.total / D;
  const int64_t v = e.v * e.total / D;
  const int64_t t = ((e.luma + e.u + e.v + e.overhead) * e.total + 512 * e.total) / D;
  if (y + (y >> 8) > section_limit || u + (u >> 8) > section_limit || v + (v >> 8) > section_limit) {
    m = BandMove::kUpSection;
    return accumulator + step;
  }
  if (t + (t >> 8) > budget) {
    m = BandMove::kUpBudget;
    return accumulator + step;
  }
  if (t - (t >> 8) < budget + 100 && accumulator > 0) {
    m = BandMove::kDown;
    return std::max(0, accumulator - step);
  }
  return accumulator;
}

bool BandHeldBySectionLimit(int64_t section_raises, int64_t budget_raises, int64_t macroblocks) {
  return macroblocks > 0 && 16 * section_raises > macroblocks && 8 * budget_raises < section_raises;
}

namespace {

// QuantBlocks; with kHeld, blocks whose AC levels are held at their index
// keep them, and *changed tells whether anything may differ.
template <bool kHeld>
void QuantBandBlocks(const QuantBandRecord* band, uint8_t* held, bool* changed) {
  _CodecInstanceStruct* inst = band->inst;
  const int32_t W = inst->Width;
  const int32_t mb_cols = W / 16;
  const int32_t first = band->first_row;
  const int32_t end = std::min(band->end_row, inst->Height / 16);
  if (first < 0 || end <= first || mb_cols <= 0) return;
  const BandLayout layout(inst, first);
  BlockDescriptor* area = inst->BlockDescriptorArea;
  int16_t* coeffs = inst->CoefficientBlocks;
  auto coef = [&](std::ptrdiff_t i) { return coeffs + 64 * i; };

  // Fill blocks of the 8x8-vector mode carry their mean in the prediction:
  // their DC is never sent.
  if (inst->Vector8x8Mode && inst->MotionRecords != nullptr) {
    for (int32_t my = first; my < end; ++my) {
      for (int32_t mx = 0; mx < mb_cols; ++mx) {
        const Macroblock m = layout.Of(first, mx, my);
        if (!inst->MotionRecords[m.index[kTL]].AltRef) continue;
        for (int s = 0; s < kSlots; ++s)
          if (m.index[s] >= 0) coef(m.index[s])[0] = 0;
      }
    }
  }

  const int32_t Q = inst->Quantizer;
  const int32_t min_qi = std::clamp(inst->MinQuantIndex, 0, 15);
  const int32_t max_qi = std::clamp(inst->MaxQuantIndex, 0, 15);
  const bool half_res = inst->HalfResEnable != 0 && inst->ChromaFormat == kChroma420;
  const int32_t qm_high = band->retry_level == 0 ? inst->MaxQuantP : Q;
  // The section limit holds a band's luma to about two thirds of the
  // section, because the estimate counts each coefficient at nearly 6 bits
  // where fine quantisers code it in 3 to 4. A band held there settles at
  // the same quality value whatever the frame quantiser below it; started
  // from a frame quantiser far below (the rate control lowers it at high
  // targets while frames stay under their budget), the band spends the
  // section on its first rows and codes the rest coarser than a frame at
  // the settled value, which looks worse for more bytes. So a predicted
  // frame that follows one held that way starts each band at the mean
  // quality value of that band's macroblocks; the frame quantiser stays its
  // floor, and the band moves from there as before.
  const bool predicted = inst->FrameType == kFrameP || inst->FrameType == kFrameR;
  const bool carries = band->settled != nullptr && band->retry_level == 0 && predicted;
  int32_t Qm = Q;
  if (carries && inst->LastFrameType == inst->FrameType) Qm = std::max(Q, std::min(*band->settled, qm_high));
  int32_t A = 64 * Qm;
  // The size estimate only steers the quality value between the frame
  // quantiser and qm_high, and feeds the settled value of a carrying band.
  // A retry pins the quality value to the frame quantiser (qm_high == Q),
  // so a retry, of which the first frame makes several, skips it.
  const bool steered = qm_high > Q || carries;
  int64_t section_raises = 0, budget_raises = 0, quality_sum = 0;
  BandEstimate est{0, 0, 0, 0, 0, static_cast<int64_t>(end - first) * mb_cols};

  int32_t nearest_scale = -1;  // of the last macroblock's step
  alignas(16) int16_t local_map[64];
  memset_kyr(local_map, 0, sizeof(local_map));
  alignas(16) int16_t small[64];
  auto quant_block = [&](std::ptrdiff_t b) {
    if constexpr (kHeld) {
      QuantBlockHeld(inst, static_cast<int32_t>(b), local_map, held + b, changed);
    } else {
      QuantBlock(inst, static_cast<int32_t>(b), local_map);
    }
  };

  for (int32_t my = first; my < end; ++my) {
    for (int32_t mx = 0; mx < mb_cols; ++mx) {
      const Macroblock m = layout.Of(first, mx, my);
      // 1. The smallest activity of the macroblock's blocks.
      uint16_t t = 0xffff;
      for (int s = 0; s < kSlots; ++s)
        if (m.index[s] >= 0) t = std::min(t, area[m.index[s]].Activity);

      // 2-4. Quantiser index from the band's quality value.
      BlockDescriptor probe{};
      probe.Activity = t;
      const int32_t step = GetQuant(inst, &probe, inst->ActivityWeight, Qm);
      int32_t qi = Qm != 0 ? QuantIndexForStepFrom(step, Q, inst->FrameType, &nearest_scale) : 0;
      int32_t v = step;
      if (band->retry_level == 2) {
        qi = 15;
        v = 300;
      }
      if (qi < min_qi) qi = min_qi;
      if (qi > max_qi) qi = max_qi;

      // 5. Refreshed macroblocks of an R frame get a finer quantiser while
      // the refreshed share of the picture is small.
      if (inst->RefreshMode && RefreshMark(inst, mx, my) == 1) {
        const int64_t p = static_cast<int64_t>(inst->RefreshCoded) * 100 / (inst->Height / 16) / mb_cols;
        if (p <= 10) qi = static_cast<int32_t>(qi * p / 10);
      }

      // 6. Half resolution.
      BlockDescriptor* tl = area + m.index[kTL];
      BlockDescriptor* tr = area + m.index[kTR];
      BlockDescriptor* bl = area + m.index[kBL];
      BlockDescriptor* br = area + m.index[kBR];
      if (half_res) {
        const float f = HalfResFactor(inst, qi, v);
        if (f != 0.0f && tl->Intra == tr->Intra && tl->Intra == bl->Intra && tl->Intra == br->Intra &&
            tl->FrameOrder == tr->FrameOrder) {
          const float scaled = static_cast<float>(v) * f;
          qi = FindQIndex(inst, static_cast<int32_t>(std::floor(static_cast<double>(scaled) + 0.5)));
          const int16_t* res = inst->ResidualBlocks;
          ScaleDown4x8x8(small, res + 64 * m.index[kTL], res + 64 * m.index[kTR], res + 64 * m.index[kBL],
                         res + 64 * m.index[kBR]);
          FDCT(small, coef(m.index[kTL]));
          tl->HalfRes = tr->HalfRes = bl->HalfRes = br->HalfRes = 1;
        }
      }

      quality_sum += Qm;
      // 7. One quantiser index for the macroblock.
      if constexpr (kHeld) {
        for (int s = 0; s < kSlots; ++s)
          if (m.index[s] >= 0 && area[m.index[s]].QuantIndex != qi) *changed = true;
      }
      for (int s = 0; s < kSlots; ++s)
        if (m.index[s] >= 0) area[m.index[s]].QuantIndex = static_cast<uint8_t>(qi);

      // 8. Quantise.
      quant_block(m.index[kTL]);
      if (tl->HalfRes) {
        if (tl->Coded == 0) tl->HalfRes = tr->HalfRes = bl->HalfRes = br->HalfRes = 0;
        for (BlockDescriptor* d : {tr, bl, br}) {
          d->Coded = 0;
          d->NonZero = 0;
        }
      } else {
        for (int s : {kTR, kBL, kBR}) quant_block(m.index[s]);
      }
      for (int s : {kU, kV, kLowerU, kLowerV})
        if (m.index[s] >= 0) quant_block(m.index[s]);

      if (!steered) continue;

      // 9. Size estimate.
      for (int s = 0; s < kSlots; ++s) {
        if (m.index[s] < 0 || !area[m.index[s]].NonZero) continue;
        const int64_t bits = CountBitsBlock(inst->QuantizedBlocks + 64 * m.index[s]);
        if (s <= kBR) est.luma += bits;
        else if (s == kU || s == kLowerU) est.u += bits;
        else est.v += bits;
        est.overhead += 2;
      }

      // 10-11. Move the band's quality value.
      ++est.done;
      BandMove move;
      A = AdaptBandAccumulator(est, band->budget, band->section_limit, A, std::max(1, band->step), &move);
      section_raises += move == BandMove::kUpSection;
      budget_raises += move == BandMove::kUpBudget;
      Qm = A >> 6;
      const int32_t clamped = std::max(std::min(Qm, qm_high), Q);
      if (clamped != Qm) {
        Qm = clamped;
        A = 64 * Qm;
      }
    }
  }
  ApplyZeroMap(local_map, band->class_map);
  if (band->settled != nullptr) {
    *band->settled = carries && BandHeldBySectionLimit(section_raises, budget_raises, est.total)
                         ? static_cast<int32_t>((quality_sum + est.total / 2) / est.total)
                         : 0;
  }
}

}  // namespace

void QuantBlocks(const QuantBandRecord* band) {
  const _CodecInstanceStruct* inst = band->inst;
  // Half resolution writes a macroblock's coefficients: nothing is held.
  const bool half_res = inst->HalfResEnable != 0 && inst->ChromaFormat == kChroma420;
  if (band->held != nullptr && !half_res) {
    bool unused = false;
    QuantBandBlocks<true>(band, band->held, band->changed != nullptr ? band->changed : &unused);
    return;
  }
  if (band->changed != nullptr) *band->changed = true;
  QuantBandBlocks<false>(band, nullptr, nullptr);
}
