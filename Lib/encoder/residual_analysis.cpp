#include "Lib/encoder/residual_analysis.h"

#include <cstddef>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"

namespace {

// Energy above which a block is always intra.
constexpr int32_t kIntraEnergy = 313600;

// Refresh-map entry of macroblock (mr, mc), column-indexed or by rows.
// Macroblocks outside the map (a 4:4:4 chroma block maps past it) are not
// marked.
int32_t RefreshEntry(const _CodecInstanceStruct* inst, int32_t mr, int32_t mc, bool by_rows) {
  const int32_t rows = inst->Height >> 4;
  const int32_t cols = inst->Width >> 4;
  if (inst->RefreshMap == nullptr || mr < 0 || mc < 0 || mr >= rows || mc >= cols) return 0;
  const int64_t i = by_rows ? static_cast<int64_t>(mr) * cols + mc : mr + static_cast<int64_t>(mc) * rows;
  return inst->RefreshMap[i];
}

// The intra tests of an inter candidate with energy E > 0 and activity a.
bool IntraTests(int32_t q, int32_t a, int32_t E, const int16_t* residual) {
  if (E > kIntraEnergy) return true;
  if (q < 20 && a < 2 && E > 100) return true;
  if ((q >= 20 || a >= 2) && a < 50 && E > 4096) {
    const int32_t v = GetVariance(residual);
    if (v > 90 || v > a + 50) return true;
  }
  return static_cast<int64_t>(E) > 2048 * static_cast<int64_t>(a);
}

// ModeSelect_intra's choice, inlined into the analysis of every block: a
// call a block, with the analysis's own, cost more than the tests.
[[gnu::always_inline]] inline void SelectMode(const _CodecInstanceStruct* inst, BlockDescriptor* d,
                                              const int16_t* residual) {
  if (inst->Vector8x8Mode) d->Intra = 0;
  if (d->Energy <= 0) {
    d->Coded = 0;
    d->NonZero = 0;
    return;
  }
  if (d->Intra) return;
  if (IntraTests(inst->Quantizer, d->Activity, d->Energy, residual)) d->Intra = 1;
  if (inst->Vector8x8Mode) d->Intra = 0;
}

// Analyses one block: reads the source into s and, for an
// inter candidate, the residual into e. pred may be null only when forced.
[[gnu::always_inline]] inline void AnalyseBlock(_CodecInstanceStruct* inst, BlockDescriptor* d, int32_t p,
                                                const uint8_t* src, const uint8_t* pred, int32_t pitch, bool forced,
                                                int16_t* s, int16_t* e) {
  Clear_DCT_Block(d, p);
  if (forced) {
    Get8x8toShort(src, s, pitch);
    d->Activity = static_cast<uint16_t>(GetVariance(s));
    d->Intra = 1;
    return;
  }
  d->Intra = 0;
  if (samplesAndResidual8x8 != nullptr) {
    int32_t energy;
    d->Activity = static_cast<uint16_t>(samplesAndResidual8x8(src, pred, pitch, s, e, &energy));
    d->Energy = energy;
  } else {
    Get8x8toShort(src, s, pitch);
    d->Activity = static_cast<uint16_t>(GetVariance(s));
    Get8x8Residual(s, pred, e, pitch);
    d->Energy = GetMSE64(e);
  }
  if (inst->Vector8x8Mode && d->Energy <= 0) {
    d->Energy = 0;
    d->Activity = 1;
  }
  SelectMode(inst, d, e);
}

// Transform gate of the perceptual filter.
bool FilterWanted(const _CodecInstanceStruct* inst, const BlockDescriptor* d) {
  const int32_t q = inst->Quantizer;
  return (d->Intra ? q > 70 : q > 45) && d->QuantIndex != 0;
}

void TransformBlock(_CodecInstanceStruct* inst, BlockDescriptor* d, const int16_t* block, bool hvs) {
  if (!d->Coded) return;
  // Straight into the block's place (16-byte aligned like every work
  // block), the filter working there in place.
  const std::ptrdiff_t index = d - inst->BlockDescriptorArea;
  int16_t* c = inst->CoefficientBlocks + 64 * index;
  FDCT(block, c);
  if (hvs && FilterWanted(inst, d)) FilterHVS_dct2(inst, c);
}

void KeepResidual(_CodecInstanceStruct* inst, const BlockDescriptor* d, const int16_t* block) {
  if (inst->ResidualBlocks == nullptr) return;
  const std::ptrdiff_t index = d - inst->BlockDescriptorArea;
  Copy64Short(inst->ResidualBlocks + 64 * index, block);
}

}  // namespace

void ResidualPlaneSize(const _CodecInstanceStruct* inst, int32_t plane, int32_t* width, int32_t* height) {
  const int32_t W = inst->Width, H = inst->Height;
  *width = 0;
  *height = 0;
  if (plane == 0) {
    *width = W;
    *height = H;
    return;
  }
  if (plane != 1 && plane != 2) return;
  switch (inst->ChromaFormat) {
    case kChroma420: *width = W / 2; *height = H / 2; break;
    case kChroma422: *width = W / 2; *height = H; break;
    case kChroma411: *width = W / 4; *height = H; break;
    case kChroma444: *width = W; *height = H; break;
    default: break;
  }
}

void Clear_DCT_Block(BlockDescriptor* d, int32_t plane) {
  d->Plane = static_cast<uint8_t>(plane);
  d->Coded = 1;
  d->NonZero = 0;
  d->Intra = 0;
  d->FrameOrder = 1;
  d->HalfRes = 0;
}

uint16_t SetActivity(BlockDescriptor* d, const int16_t* block) {
  d->Activity = static_cast<uint16_t>(GetVariance(block));
  return d->Activity;
}

void ModeSelect_intra(_CodecInstanceStruct* inst, int32_t, BlockDescriptor* d, const int16_t* residual) {
  SelectMode(inst, d, residual);
}

int32_t RecycleIntra(const _CodecInstanceStruct* inst, int32_t col, int32_t row) {
  if (!inst->RefreshMode) return 0;
  return RefreshEntry(inst, row >> 1, col >> 1, inst->RefreshMapByRows != 0) == 1 ? 1 : 0;
}

void Block_Filter(const _CodecInstanceStruct* inst, const BlockDescriptor* d, int16_t* coeffs) {
  if (FilterWanted(inst, d)) FilterHVS_dct2(inst, coeffs);
}

int32_t ProcessBlockIP_Block(_CodecInstanceStruct* inst, int32_t forced_intra, int32_t, BlockDescriptor* d,
                             int32_t plane, const uint8_t* base, int32_t pitch, int32_t pred_offset,
                             int32_t src_offset, int16_t* source, int16_t* residual) {
  const bool forced = forced_intra != 0 && inst->Vector8x8Mode == 0;
  AnalyseBlock(inst, d, plane, base + src_offset, base + pred_offset, pitch, forced, source, residual);
  return d->Intra;
}

int32_t DCTResidual(const ResidualPlane* rp, int32_t first_row, int32_t end_row, int64_t* activity) {
  _CodecInstanceStruct* inst = rp->inst;
  const int32_t p = rp->plane;
  BlockDescriptor* descs = p == 0 ? inst->BlockDescY : p == 1 ? inst->BlockDescU : p == 2 ? inst->BlockDescV : nullptr;
  int32_t B = 0, ph = 0;
  ResidualPlaneSize(inst, p, &B, &ph);
  if (descs == nullptr || B <= 0 || ph <= 0) return 0;
  const int32_t b = B >> 3;
  const int32_t rows = ph >> 3;
  if (end_row > rows) end_row = rows;
  if (first_row < 0) first_row = 0;

  // Macroblock of a block: luma halves both coordinates; chroma scales the
  // row by the plane's vertical subsampling and halves the column.
  const int32_t v = p == 0 ? 1 : inst->Height / ph;
  const int32_t u = p == 0 ? 1 : 2;
  const bool no_prediction = rp->prediction == nullptr;
  const bool refresh = inst->RefreshMode != 0;
  const bool by_rows = inst->RefreshMapByRows != 0;
  const bool v8 = inst->Vector8x8Mode != 0;
  const int32_t blocks_per_luma_row = inst->Width >> 3;
  // Only the half-resolution step reads the kept blocks, and only luma
  // ones: without it a frame writes 6 MB less at 1080, and the first frame
  // touches no pages for them.
  const bool keep = p == 0 && inst->HalfResEnable != 0 && inst->ChromaFormat == kChroma420;

  alignas(16) int16_t su[64], eu[64], sl[64], el[64], diff[64];
  int32_t intra_count = 0;
  int64_t activity_sum = 0;

  for (int32_t r = first_row; r < end_row; r += 2) {
    const bool has_lower = r + 1 < rows;
    for (int32_t j = 0; j < b; ++j) {
      BlockDescriptor* du = descs + static_cast<std::ptrdiff_t>(r) * b + j;
      BlockDescriptor* dl = du + b;
      const int32_t mc = (j * u) / 2;
      // 1. Refresh gates.
      bool hvs = true;
      if (refresh) hvs = RefreshEntry(inst, (r * v) / 2, mc, false) != 1;
      auto forced_of = [&](int32_t row) {
        if (no_prediction) return true;
        if (!refresh) return false;
        return RefreshEntry(inst, (row * v) / 2, mc, by_rows) == 1;
      };
      // A missing prediction forces intra in every mode: there is nothing to
      // take a residual against.
      const bool fu = forced_of(r) && (!v8 || no_prediction);
      const bool fl = has_lower && forced_of(r + 1) && (!v8 || no_prediction);

      // 2. Block analysis, upper block first.
      const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(8 * r) * B + 8 * j;
      const std::ptrdiff_t off_l = off + static_cast<std::ptrdiff_t>(8) * B;
      AnalyseBlock(inst, du, p, rp->analysed + off, no_prediction ? nullptr : rp->prediction + off, B, fu, su, eu);
      if (has_lower)
        AnalyseBlock(inst, dl, p, rp->analysed + off_l, no_prediction ? nullptr : rp->prediction + off_l, B, fl, sl,
                     el);
      int16_t* xu = du->Intra ? su : eu;
      int16_t* xl = (has_lower && dl->Intra) ? sl : el;
      intra_count += du->Intra;
      if (has_lower) intra_count += dl->Intra;

      // 3. Frame or field order of a luma pair.
      if (p == 0 && has_lower && inst->InterlacedCoding != 0) {
        const BlockMotionRecord* rec =
            inst->MotionRecords != nullptr ? inst->MotionRecords + static_cast<std::ptrdiff_t>(r) * blocks_per_luma_row + j
                                           : nullptr;
        const bool fill = v8 && rec != nullptr && rec->AltRef != 0;
        bool eligible = fill ? (du->Coded || dl->Coded) : (du->Coded && dl->Coded);
        if (du->Intra != dl->Intra) eligible = false;
        if (eligible) {
          bool field;
          if (fill) {
            field = rec->FieldVectors != 0;
          } else {
            int32_t twoApart, adjacent;
            if (fieldLineEnergies != nullptr) {
              fieldLineEnergies(su, sl, &twoApart, &adjacent);
            } else {
              ProgressiveDiff(diff, su, sl);
              twoApart = GetMSE64(diff);
              InterlaceDiff(diff, su, sl);
              adjacent = GetMSE64(diff);
            }
            field = static_cast<int64_t>(adjacent) > static_cast<int64_t>(twoApart) + 256;
          }
          if (field) {
            du->FrameOrder = 0;
            dl->FrameOrder = 0;
            MakeProgressive(xu, xl);
            // Intra blocks transform their sources, which are now reordered.
            if (!dl->Intra) MakeProgressive(su, sl);
            du->Activity = static_cast<uint16_t>(GetVariance(su));
            dl->Activity = static_cast<uint16_t>(GetVariance(sl));
          }
        }
      }

      // 4. Transform, the lower block first.
      if (has_lower) {
        if (keep) KeepResidual(inst, dl, xl);
        TransformBlock(inst, dl, xl, hvs);
      }
      if (keep) KeepResidual(inst, du, xu);
      TransformBlock(inst, du, xu, hvs);

      // 5. Luma activity, coded or not.
      if (p == 0) {
        if (has_lower) activity_sum += dl->Activity;
        activity_sum += du->Activity;
      }
    }
  }
  *activity += activity_sum;
  return intra_count;
}
