/*
 * Quantizes and dequantizes 8x8 coefficient blocks and writes and reads the quantizer header. Step
 * and reciprocal tables are worked out at compile time from the weight matrices and t_QS. On the
 * encoding side, level words are merged into a class map, ScanLength finds its last used entry,
 * and BuildQuantHeaderPayload reduces it to classes and packs it with the DC steps. On the
 * decoding side, ReadQuantzationMatrix unpacks that payload and stores steps and classes in the
 * instance. AC steps are in eighths, so a level l stands for about step * l / 8.
 */
#include "Lib/common/quant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant_steps.h"
#include "Lib/common/section_io.h"

using namespace zorl::quant;

// ---- Constant tables ----

constexpr int32_t t_QS[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

constexpr int16_t intra_quant[64] = {
    16, 14, 11, 11, 12, 16,  24,  41,   //
    14, 12, 11, 11, 12, 14,  20,  34,   //
    11, 11, 11, 12, 13, 16,  24,  40,   //
    11, 11, 12, 13, 16, 21,  31,  53,   //
    12, 12, 13, 16, 20, 29,  45,  78,   //
    16, 14, 16, 21, 29, 44,  71,  121,  //
    24, 20, 24, 31, 45, 71,  116, 197,  //
    41, 34, 40, 53, 78, 121, 197, 330,
};

constexpr int16_t intra_chroma[64] = {
    16, 14, 11, 11, 12, 16,  24,  41,   //
    14, 12, 11, 11, 12, 14,  20,  34,   //
    11, 11, 11, 12, 13, 16,  24,  40,   //
    11, 11, 12, 13, 16, 21,  31,  53,   //
    12, 12, 13, 16, 20, 29,  45,  78,   //
    16, 14, 16, 21, 29, 44,  71,  121,  //
    24, 20, 24, 31, 45, 71,  116, 197,  //
    41, 34, 40, 53, 78, 121, 197, 330,
};

// Entry 0, the DC position, weighs 8 and the rest 16. One macro feeds two separate arrays, so
// either can be changed without touching the other.
#define ZORL_FLAT_INTER_WEIGHTS                                                                   \
  {8,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,        \
   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,        \
   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}
constexpr int16_t inter_quant[64] = ZORL_FLAT_INTER_WEIGHTS;
constexpr int16_t inter_quantEx[64] = ZORL_FLAT_INTER_WEIGHTS;
#undef ZORL_FLAT_INTER_WEIGHTS

// Replaces the luma and inter weights at scale index 0 only; chroma keeps intra_chroma there.
constexpr int16_t quant_8[64] = {
    8,  8,  9,  10, 11, 12, 13, 16,  //
    8,  9,  10, 11, 12, 13, 16, 16,  //
    9,  10, 11, 12, 13, 16, 16, 16,  //
    10, 11, 12, 13, 16, 16, 16, 16,  //
    11, 12, 13, 16, 16, 16, 16, 16,  //
    12, 13, 16, 16, 16, 16, 16, 32,  //
    13, 16, 16, 16, 16, 16, 32, 48,  //
    16, 16, 16, 16, 16, 32, 48, 48,
};

// Maps a row-by-row position to its scan index: ZigZag[8] = 2 means the first element of the
// second row comes third in the scan.
constexpr int16_t ZigZag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

// ---- Derived tables ----

namespace {

struct DerivedQuantTables {
  int32_t izigzag[64];
  int32_t idiv_dq[64];
  int32_t idiv_q[64];
  uint16_t lqm[16][64];
  uint16_t cqm[16][64];
  uint16_t iqm[16][64];
  uint16_t ldqm[16][64];
  uint16_t cdqm[16][64];
  uint16_t idqm[16][64];
};

// Scale 4 with weight 16 gives step 64 and reciprocal 65536 / 64 = 1024. The product must not
// exceed 65535, or the stored step loses its high bits.
constexpr void BuildLevel(int32_t scale, const int16_t* weights, uint16_t* recips, uint16_t* steps) {
  for (int k = 0; k < 64; ++k) {
    const int32_t product = scale * weights[k];
    // A step of 1 would need the reciprocal 65536, which wraps to 0 in 16 bits; from 2 up the
    // largest is 32768.
    const int32_t step = product < 2 ? 2 : product;
    steps[k] = static_cast<uint16_t>(step);
    recips[k] = static_cast<uint16_t>(65536 / step);
  }
}

constexpr DerivedQuantTables BuildDerivedQuantTables() {
  DerivedQuantTables t{};
  // Inverts the permutation, giving the position for a scan index: izigzag[2] = 8.
  for (int r = 0; r < 64; ++r) t.izigzag[ZigZag[r]] = r;
  for (int i = 0; i < 64; ++i) {
    // Entry 0 is treated as a divisor of 1, which avoids a division by zero and makes a step of 0
    // act like 1.
    const int32_t d = i < 1 ? 1 : i;
    t.idiv_dq[i] = d;
    t.idiv_q[i] = 65536 / d;
  }
  for (int j = 0; j < 16; ++j) {
    BuildLevel(t_QS[j], j == 0 ? quant_8 : intra_quant, t.ldqm[j], t.lqm[j]);
    BuildLevel(t_QS[j], intra_chroma, t.cdqm[j], t.cqm[j]);
    // Inter blocks take the intra weights at index 14 and their own extra table at index 15.
    const int16_t* inter = j == 0 ? quant_8 : j == 14 ? intra_quant : j == 15 ? inter_quantEx : inter_quant;
    BuildLevel(t_QS[j], inter, t.idqm[j], t.iqm[j]);
  }
  return t;
}

constexpr DerivedQuantTables kDerived = BuildDerivedQuantTables();

// The largest step must keep its value in the unsigned 16-bit tables.
static_assert(kDerived.lqm[15][63] == 42240);

}  // namespace

// These references bind to compile-time data, so the tables are ready before any run-time
// initialisation.
const int32_t (&iZigZag)[64] = kDerived.izigzag;
const int32_t (&IDIV_DQ)[64] = kDerived.idiv_dq;
const int32_t (&IDIV_Q)[64] = kDerived.idiv_q;
const uint16_t (&LQM)[16][64] = kDerived.lqm;
const uint16_t (&CQM)[16][64] = kDerived.cqm;
const uint16_t (&IQM)[16][64] = kDerived.iqm;
// The three DQM tables hold the reciprocals, and LQM, CQM and IQM hold the steps. Swapping a pair
// would still compile, as the types are the same.
const uint16_t (&LDQM)[16][64] = kDerived.ldqm;
const uint16_t (&CDQM)[16][64] = kDerived.cdqm;
const uint16_t (&IDQM)[16][64] = kDerived.idqm;

// Builds nothing at run time: it returns the first of the 16 x 64 contiguous inter reciprocals.
const uint16_t* MakeQuantMatrixes() { return &IDQM[0][0]; }

void MakeSingleQuantMatrix(int32_t scale, const int16_t* weights, uint16_t* reciprocals, uint16_t* steps) {
  BuildLevel(scale, weights, reciprocals, steps);
}

// ---- Block kernels ----

namespace {

// The AC rule for one coefficient: the nearest multiple of step / 8 through
// the reciprocal, kept only when its reconstruction lies within half the
// coefficient's magnitude. Returns the sign-magnitude level word.
inline int16_t QuantizeAc(int32_t coeff, uint32_t step, uint32_t recip) {
  const int64_t m = std::abs(coeff);
  // With step 64 and reciprocal 1024, a coefficient of 100 is 12.5 steps of 8; adding 0x7fff
  // rather than 0x8000 rounds the half down to 12.
  const int64_t l = (int64_t{recip} * 8 * m + 0x7fff) >> 16;
  if (l == 0) return 0;
  const int64_t back = (int64_t{step} * l + 3) >> 3;
  const int64_t error = m - back < 0 ? back - m : m - back;
  // For step 64, a coefficient of 5 rounds to level 1 and comes back as 8; the error 3 exceeds 5
  // >> 1 = 2, so it is dropped. A coefficient of 6 has error 2 against 3 and is kept.
  if ((m >> 1) < error) return 0;
  // Bit 15 is the sign, so the magnitude must stay below 0x8000. The smallest step in the built-in
  // tables, 4 * 8 = 32, limits it to 8192 for 16-bit input. A coefficient of -6 at step 64 becomes
  // 0x8001.
  const uint32_t word = (coeff < 0 ? 0x8000u : 0u) | static_cast<uint32_t>(l);
  return static_cast<int16_t>(static_cast<uint16_t>(word));
}

inline int32_t DcReciprocal(int32_t step) {
  if (step >= 0 && step < 64) return IDIV_Q[step];
  return 65536 / (step < 1 ? 1 : step);
}

}  // namespace

// Levels keep the index of their coefficient, with no scan reordering. levels[0] is left
// untouched, so the DC level has to be written separately, and the result reports AC levels only.
int32_t C_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  int32_t any = 0;
  for (int i = 1; i < 64; ++i) {
    levels[i] = QuantizeAc(coeffs[i], steps[i], recips[i]);
    any |= levels[i];
  }
  return any != 0 ? 1 : 0;
}

// Quantizes just the first ten AC coefficients of the scan and, unlike C_QuantData, stores them in
// scan order.
int32_t C_QuantDataShort(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  // This also wipes levels[0], so a DC level must be stored after this call, not before.
  std::memset(levels, 0, 64 * sizeof(int16_t));
  int32_t any = 0;
  for (int k = 1; k <= 10; ++k) {
    const int p = iZigZag[k];
    levels[k] = QuantizeAc(coeffs[p], steps[p], recips[p]);
    any |= levels[k];
  }
  return any != 0 ? 1 : 0;
}

// ORs level words over many blocks, so the map must start at zero. An entry stays 0 only if that
// level was 0 in every block, and its low 15 bits are at most 1 only if no magnitude exceeded 1.
// BuildQuantHeaderPayload relies on both.
void C_ApplyZeroMap(const int16_t* levels, int16_t* classMap) {
  for (int i = 0; i < 64; ++i) classMap[i] = static_cast<int16_t>(classMap[i] | levels[i]);
}

int32_t DivRoundClipI(int32_t value, int32_t step) {
  if (value == 0) return 0;
  // Widened before negating, because the magnitude of INT32_MIN does not fit 32 bits.
  const int64_t m = value < 0 ? -int64_t{value} : int64_t{value};
  // Rounds to nearest on the magnitude, halves down: 100 by step 8 is (100 * 8192 + 0x7fff) >> 16
  // = 12, and -100 gives -12.
  const int32_t q = static_cast<int32_t>((m * DcReciprocal(step) + 0x7fff) >> 16);
  return value < 0 ? -q : q;
}

int32_t DivRoundClip(int32_t value, int32_t step) { return DivRoundClipI(value, step); }

int32_t GetFinalError() { return 0; }

// ---- Frame-level pieces ----

QuantDcSteps OptimalDcSteps(int32_t quantizer, int32_t frame_type) {
  // Quantizer 31 gives g = 21, luma step 11 and inter step 23.
  int32_t g = static_cast<int32_t>(std::floor(quantizer / 1.5 + 0.5));
  if (g < 2) g = 2;
  int32_t luma = static_cast<int32_t>(std::floor(0.5 * g + 0.5));
  int32_t inter = static_cast<int32_t>(std::floor(1.1 * g + 0.5));
  const int32_t chroma = frame_type == kFrameI ? 8 : 16;
  // Above quantizer 4 both steps are at least 8: quantizer 5 gives g = 3, whose 2 and 3 are both
  // raised to 8. The later cap of 46 also keeps them within the header's single bytes.
  if (quantizer > 4) {
    if (luma < 8) luma = 8;
    if (inter < 8) inter = 8;
  }
  if (luma > 46) luma = 46;
  if (inter > 46) inter = 46;
  return QuantDcSteps{static_cast<uint16_t>(luma), static_cast<uint16_t>(chroma), static_cast<uint16_t>(inter)};
}

// Returns the last non-zero index plus one, so zeros before it still count; an all-zero map gives
// 0.
int32_t ScanLength(const int16_t* class_map) {
  for (int i = 63; i >= 0; --i) {
    if (class_map[i] != 0) return i + 1;
  }
  return 0;
}

// Scales base by a ratio of activity to weight and returns it in units of 1/8192, the unit
// NearestScale expects. Activity 100, weight 100 and base 8 give 8 * 300 / 300 = 8, returned as
// 65536, which selects index 1.
int32_t QuantStepForActivity(int32_t activity, int32_t weight, int32_t base) {
  const int64_t v = activity, a = weight, b = base;
  int64_t numerator, denominator;
  if (v <= 81) {
    numerator = b * (15 * v + 10 * a + 10);
    denominator = 17 * a + 10 * v;
  } else {
    numerator = b * (a + 2 * v);
    denominator = v + 2 * a;
  }
  // A zero weight with a zero activity has no quotient; take the ratio over a
  // denominator of 1, the coarsest step the numerator allows.
  if (denominator == 0) denominator = 1;
  // The products are 64-bit because the factor 8192 soon exceeds 32 bits. Adding half the
  // denominator less one rounds halves down.
  return static_cast<int32_t>((numerator * 8192 + (denominator >> 1) - 1) / denominator);
}

namespace {

// Index of the scale nearest to step (the lower on a tie), 0 for a step of 0
// or less.
int32_t NearestScale(int32_t step) {
  int32_t index = 0;
  if (step > 0) {
    int64_t best = -1;
    for (int j = 0; j < 16; ++j) {
      // Scales are brought to the 1/8192 unit of step. A step of 49152 is 6, equally far from 4
      // and 8, and gets index 0.
      const int64_t d = std::llabs(int64_t{t_QS[j]} * 8192 - step);
      if (best < 0 || d < best) {  // strict: on a tie the lower index stays
        best = d;
        index = j;
      }
    }
  }
  return index;
}

int32_t RaisedForCoarseIntra(int32_t index, int32_t quantizer, int32_t frame_type) {
  return index == 0 && quantizer > 15 && frame_type == kFrameI ? 1 : index;
}

}  // namespace

int32_t QuantIndexForStep(int32_t step, int32_t quantizer, int32_t frame_type) {
  return RaisedForCoarseIntra(NearestScale(step), quantizer, frame_type);
}

// Gives the same index as QuantIndexForStep, but first tries the one left in *nearest by the
// previous call. A negative *nearest means no guess; otherwise it must be at most 15. It stores
// the index before RaisedForCoarseIntra, so the raise does not disturb the next guess.
int32_t QuantIndexForStepFrom(int32_t step, int32_t quantizer, int32_t frame_type, int32_t* nearest) {
  const int32_t j = *nearest;
  if (step > 0 && j >= 0) {
    const auto distance = [step](int32_t k) { return std::llabs(int64_t{t_QS[k]} * 8192 - step); };
    const int64_t d = distance(j);
    // Since t_QS ascends, an index that beats both neighbours is nearest overall. The lower
    // neighbour must be strictly farther, the upper may tie, which matches the tie rule of
    // NearestScale.
    if ((j == 0 || distance(j - 1) > d) && (j == 15 || distance(j + 1) >= d))
      return RaisedForCoarseIntra(j, quantizer, frame_type);
  }
  *nearest = NearestScale(step);
  return RaisedForCoarseIntra(*nearest, quantizer, frame_type);
}

// Layout: n, three DC steps, the count of simple entries, then class bits. With n = 0 only the
// length byte is used. class_map entries 1 to n - 1 are overwritten with their classes, so the
// merged levels are lost.
int32_t BuildQuantHeaderPayload(int32_t n, const QuantDcSteps& dc, int16_t* class_map,
                                uint8_t (&payload)[kQuantHeaderMaxPayload]) {
  if (n < 0 || n > 64) return -1;
  std::memset(payload, 0, sizeof(payload));
  payload[0] = static_cast<uint8_t>(n);
  int32_t used = 1;
  if (n > 0) {
    payload[1] = static_cast<uint8_t>(dc.intra_luma);
    payload[2] = static_cast<uint8_t>(dc.intra_chroma);
    payload[3] = static_cast<uint8_t>(dc.inter);
    int32_t simple = 0;
    for (int k = 1; k < n; ++k) {
      // Dropping the sign bit makes a merged 0x8001, magnitudes of 1 with either sign, count as
      // class 1.
      const int16_t v = static_cast<int16_t>(class_map[k] & 0x7fff);
      if (v == 0 || v == 1) {
        class_map[k] = v;
        ++simple;
      } else {
        class_map[k] = -1;
      }
    }
    payload[4] = static_cast<uint8_t>(simple);
    used = 5;
    // With no simple entry the bits are left out, and the parser's default of -1 restores the
    // classes. Otherwise class 0 is coded as 0, class 1 as 11 and class -1 as 10, at most 126
    // bits.
    if (simple != 0) {
      SectionBuffer w = MakeSectionBuffer(std::span<uint8_t>(payload + 5, kQuantHeaderMaxPayload - 5));
      for (int k = 1; k < n; ++k) {
        if (class_map[k] == 0) {
          SectionPutBit(&w, 0);
        } else {
          SectionPutBit(&w, 1);
          SectionPutBit(&w, class_map[k] == 1 ? 1 : 0);
        }
      }
      used += SectionUsedBytes(&w);
    }
  }
  // Rounded up to an even size; the pad byte is zero from the initial memset.
  return used + (used & 1);
}

// Works on local copies and stores results only at the end, so a false return leaves n, dc and
// class_map unchanged. A length of 0 keeps the steps passed in through dc. class_map[0] is not
// written, and entries from the length up become -1.
bool ParseQuantHeaderPayload(std::span<const uint8_t> payload, int32_t* n, QuantDcSteps* dc, int16_t* class_map) {
  if (payload.empty()) return false;
  const int32_t len = payload[0];
  if (len > 64) return false;
  int16_t classes[64];
  for (int16_t& c : classes) c = -1;
  QuantDcSteps steps = *dc;
  if (len > 0) {
    if (payload.size() < 5) return false;
    steps = QuantDcSteps{payload[1], payload[2], payload[3]};
    if (payload[4] != 0 && len > 1) {
      SectionReader r = MakeSectionReader(payload.subspan(5));
      for (int k = 1; k < len; ++k) {
        if (SectionGetBit(&r) == 0) {
          classes[k] = 0;
        } else {
          classes[k] = SectionGetBit(&r) != 0 ? 1 : -1;
        }
      }
      if (SectionReadOverrun(&r)) return false;
    }
  }
  *n = len;
  *dc = steps;
  for (int k = 1; k < 64; ++k) class_map[k] = classes[k];
  return true;
}

// ---- Instance operations ----


void DequantizeBlock(_CodecInstanceStruct* inst, int32_t count, const int16_t* levels, int16_t* output,
                     int32_t quant_index, int32_t plane, int32_t intra) {
  Clear64Short(output);
  // Too large a count yields an all-zero block. The DC level, by contrast, is used even when count
  // is 0.
  if (count > 64) return;
  output[0] = DequantizeDc(inst, levels[0], plane, intra);
  if (quant_index < 0 || quant_index > 15) return;
  const uint16_t* steps = RowsFor(quant_index, plane, intra).steps;
  for (int i = 1; i < count; ++i) {
    const int32_t c = levels[i];
    if (c == 0) continue;
    // Levels arrive in scan order, while steps and output are indexed by position in the block.
    const int p = iZigZag[i];
    output[p] = DequantizeAc(c, steps[p]);
  }
}

// Entry count tells how many rows the first count scan positions touch, never less than 1. Scan
// indexes 0 to 3 lie at positions 0, 1, 8 and 16, so entry 3 is 2 and entry 4 is 3.
const std::array<uint8_t, 65>& RowsReachedByCount() {
  static const std::array<uint8_t, 65> table = [] {
    std::array<uint8_t, 65> t{};
    int32_t rows = 1;
    for (int count = 0; count <= 64; ++count) {
      t[count] = static_cast<uint8_t>(rows);
      // Updated after the store, because entry count covers positions 0 to count - 1 only.
      if (count < 64) rows = std::max(rows, iZigZag[count] / 8 + 1);
    }
    return t;
  }();
  return table;
}

// Like DequantizeBlock, but zeroes the levels it consumes and clears only the rows it can reach.
// Returns the rows up to the last AC value, or 0 if there is none. Callers may rely only on the
// returned rows, and at least the first; rows below may hold old data. Levels at or past count are
// not cleared, so count must cover every non-zero one.
int32_t DequantizeBlockRows(_CodecInstanceStruct* inst, int32_t count, int16_t* levels, int16_t* output,
                            int32_t quant_index, int32_t plane, int32_t intra) {
  if (count > 64) {
    std::memset(output, 0, 8 * sizeof(int16_t));
    std::memset(levels, 0, 64 * sizeof(int16_t));
    return 0;
  }
  if (count < 1) count = 1;
  // Every row a level can land in is cleared first, so that no level needs
  // a test of its row.
  const int32_t reach = RowsReachedByCount()[count];
  for (int r = 0; r < reach; ++r) std::memset(output + 8 * r, 0, 8 * sizeof(int16_t));
  output[0] = DequantizeDc(inst, levels[0], plane, intra);
  // Zeroing as it reads leaves the level buffer ready for the next block without a full clear.
  levels[0] = 0;
  if (quant_index < 0 || quant_index > 15) {
    // No AC steps: the levels are consumed unused.
    for (int i = 1; i < count; ++i) levels[i] = 0;
    return 0;
  }
  const uint16_t* steps = RowsFor(quant_index, plane, intra).steps;
  int32_t rows = 0;
  for (int i = 1; i < count; ++i) {
    const int32_t c = levels[i];
    if (c == 0) continue;
    levels[i] = 0;
    const int p = iZigZag[i];
    output[p] = DequantizeAc(c, steps[p]);
    rows = std::max(rows, (p >> 3) + 1);
  }
  return rows;
}

// Returns the bytes consumed, or -1. The section opens with a little-endian word: the low 15 bits
// give the payload size through DeprocessACSize, and bit 15 marks a raw payload.
int32_t ReadQuantzationMatrix(_CodecInstanceStruct* inst, int32_t* n, std::span<const uint8_t> section) {
  if (section.size() < 2) return -1;
  const uint32_t word = section[0] | (uint32_t{section[1]} << 8);
  const int32_t bytes = DeprocessACSize(static_cast<int32_t>(word & 0x7fff));
  const int32_t available = static_cast<int32_t>(section.size() > 0x7fffffff ? 0x7fffffff : section.size());

  int32_t consumed;
  std::span<const uint8_t> payload;
  // A payload of our own encoder is at most kQuantHeaderMaxPayload bytes; a
  // longer one is decoded into a pool block, as the format allows.
  uint8_t local[kQuantHeaderMaxPayload + kDecodedPayloadSlack];
  uint8_t* block = nullptr;
  if (word & 0x8000) {
    consumed = bytes + 2;
    if (consumed > available) return -1;
    payload = section.subspan(2, bytes);
  } else {
    const int32_t need = bytes + kDecodedPayloadSlack;
    uint8_t* out = local;
    if (need > static_cast<int32_t>(sizeof(local))) {
      if (inst->Pool == nullptr) return -1;
      block = static_cast<uint8_t*>(CodecAlloc(inst->Pool, need));
      if (block == nullptr) return -1;
      out = block;
    }
    // Gives the length byte a defined value even if decoding writes nothing.
    out[0] = 0;
    consumed = ArithmDecode(section.data(), available, out, ByteModelOf(inst->ByteModels, 1), inst->KeepModels);
    // The overrun shows only after decoding, so the pool block must be released on this path too.
    if (consumed > available) {
      if (block != nullptr) CodecFree(inst->Pool, block);
      return -1;
    }
    payload = std::span<const uint8_t>(out, bytes);
  }

  // Starts from the current steps, which survive when the payload's length is 0. Entry 0 of each
  // matrix is the DC step.
  QuantDcSteps dc{inst->IntraQuantMatrix[0], inst->IntraChromaQuantMatrix[0], inst->InterQuantMatrix[0]};
  int32_t len = 0;
  const bool ok = ParseQuantHeaderPayload(payload, &len, &dc, inst->CoefficientClassMap);
  // Released only after parsing, since payload points into the block.
  if (block != nullptr) CodecFree(inst->Pool, block);
  if (!ok) return -1;
  *n = len;
  inst->IntraQuantMatrix[0] = dc.intra_luma;
  inst->IntraChromaQuantMatrix[0] = dc.intra_chroma;
  inst->InterQuantMatrix[0] = dc.inter;
  return consumed;
}

// Meant for a map of merged levels: after parsing a header shorter than 64, entry 63 is -1 and
// this returns 64.
int32_t CountLumaLen(_CodecInstanceStruct* inst) { return ScanLength(inst->CoefficientClassMap); }
