/*
 * Fades quiet detail in overlapping 8x8 windows and lets busy areas pass. Init fills the
 * instance's gain table and per-coefficient offsets; the channel filter then runs interior
 * windows, which lie wholly inside the plane, and border windows, which clamp their coordinates,
 * both through FilterWindow. Gains are looked up by adding logarithms: the window's activity gives
 * an index and each coefficient's noise power an offset. Weighted results gather in the instance's
 * single work plane before conversion to bytes, so one instance cannot filter two planes at the
 * same time.
 */
#include "Lib/encoder/cross_border_prefilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/memory_pool.h"
#include "Lib/filters/lapped_windows.h"  // CrossBorder8x8, the window weights

namespace {

constexpr int32_t kLumaSteps[64] = {
    3,  3,  4,  8,  24, 40,  51,  61,   //
    3,  4,  14, 19, 26, 58,  60,  55,   //
    4,  13, 16, 24, 40, 57,  69,  56,   //
    8,  17, 22, 29, 51, 87,  80,  62,   //
    18, 22, 37, 56, 68, 109, 103, 77,   //
    24, 35, 55, 64, 81, 104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 103,  //
    72, 92, 95, 98, 112, 100, 101, 99,
};

constexpr int32_t kChromaSteps[64] = {
    4,  12, 4,  8,  24, 40,  51,  61,   //
    11, 12, 14, 19, 26, 58,  60,  55,   //
    14, 13, 16, 24, 40, 57,  69,  56,   //
    14, 17, 22, 29, 51, 87,  80,  62,   //
    18, 22, 37, 56, 68, 109, 103, 77,   //
    24, 35, 55, 64, 81, 104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 103,  //
    72, 92, 95, 98, 112, 100, 101, 99,
};

// The largest step, 121, squares to 14641, so every entry fits int16_t; a step above 181 would
// not.
constexpr std::array<int16_t, 64> Squares(const int32_t (&steps)[64]) {
  std::array<int16_t, 64> out{};
  for (int k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(steps[k] * steps[k]);
  return out;
}

inline uint8_t ClipByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Filters one window in place: samples in, weighted-ready samples out.
// interior selects the activity measure of the window's position.
void FilterWindow(int16_t* block, bool interior, const int16_t* offsets, const int16_t* table, float h) {
  int32_t S = 0, W = 0, Q = 0;
  for (int k = 0; k < 64; ++k) {
    const int32_t p = block[k];
    S += p;
    W += CrossBorder8x8[k] * p;
    Q += CrossBorder8x8[k] * p * p;
  }
  int32_t A;
  if (interior) {
    A = (S * S) / 4096 + (32 * Q - S * W) / 10368;
  } else {
    const int32_t m = (S + 32) >> 6;
    int32_t dev = 0;
    for (int k = 0; k < 64; ++k) {
      const int32_t d = m - block[k];
      dev += CrossBorder8x8[k] * d * d;
    }
    A = (dev + 162) / 324;
  }
  const float h2 = h * h;
  const double E = std::trunc(static_cast<double>(h2 * static_cast<float>(A)));
  // About 166.67 index steps cover a factor of ten in E, and the + 1 puts E = 0 at index 0. E =
  // 249999 gives 899.66 + 0.5, so L = 900 and the window stays as read; the caller still adds it,
  // since normalisation counts its weight.
  const auto L = static_cast<int32_t>(std::trunc(std::log10(E + 1.0) * 166.6667 + 0.5));
  if (L >= kCrossBorderPassIndex) return;

  alignas(16) int16_t coeffs[64];
  FDCT(block, coeffs);
  for (int k = 1; k < 64; ++k) {
    const int32_t idx = std::clamp(L + offsets[k], 0, kCrossBorderGainEntries - 1);
    const int32_t g = table[idx];
    // Computes coefficient * g / 16384 with rounding: times 8 and >> 16 keeps one extra bit for
    // the final + 1 and >> 1. With g = 8192, 5 stays 5 and then becomes (5 + 1) >> 1 = 3; g =
    // 16384 changes nothing.
    coeffs[k] = static_cast<int16_t>(((((coeffs[k] * 8) * g) >> 16) + 1) >> 1);
  }
  IDCT_NoAntiGibbs(coeffs, block);
}

inline void AddWeighted(int16_t& acc, int k, int16_t v) {
  const auto product = static_cast<int16_t>(CrossBorder8x8[k] * v);
  acc = static_cast<int16_t>(acc + product);
}

// First multiple of 6, at least 6, that is not below n - 6.
int32_t LastCore(int32_t n) {
  const int32_t t = std::max(n - 6, 6);
  // n = 20 gives t = 14 and returns 18; n = 12 returns 6. The filter's core loops stop at this
  // same value, so the border window continues the grid without a gap.
  return (t + 5) / 6 * 6;
}

}  // namespace

const std::array<int16_t, 64> PerceptualWeight2 = Squares(kLumaSteps);
const std::array<int16_t, 64> PerceptualWeight_chroma2 = Squares(kChromaSteps);

void C_FCBLDCT_inner6x6(const uint8_t* src, int16_t* acc, const int16_t* offsets, const int16_t* table,
                        int32_t width, float h) {
  alignas(16) int16_t block[64];
  const uint8_t* s = src - width - 1;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) block[8 * r + c] = s[static_cast<int64_t>(r) * width + c];
  }
  FilterWindow(block, true, offsets, table, h);
  int16_t* a = acc - width - 1;
  for (int r = 0; r < 8; ++r) {
    int16_t* line = a + static_cast<int64_t>(r) * width;
    for (int c = 0; c < 8; ++c) AddWeighted(line[c], 8 * r + c, block[8 * r + c]);
  }
}

void C_FCBLDCT_outer6x6(const uint8_t* src, int16_t* acc, const int16_t* offsets, const int16_t* table,
                        int32_t width, int32_t rows, float h, int32_t x, int32_t y, int32_t mode) {
  const bool rowLow = mode == 0 || mode == 4;
  const bool rowHigh = mode == 1 || mode == 4;
  const bool colLow = mode == 2 || mode == 4;
  const bool colHigh = mode == 3 || mode == 4;
  // Remembers where each window sample was read, so that its filtered value is added back there.
  // Clamping can repeat a position: at x = 0, window columns 0 and 1 both map to plane column 0,
  // which collects both weights.
  int64_t at[64];
  alignas(16) int16_t block[64];
  for (int r = 0; r < 8; ++r) {
    int32_t pr = y - 1 + r;
    if (rowLow) pr = std::max(pr, 0);
    if (rowHigh) pr = std::min(pr, rows - 1);
    // The caller keeps every unclamped coordinate inside the plane; this
    // keeps a mistaken call inside it too.
    pr = std::clamp(pr, 0, rows - 1);
    for (int c = 0; c < 8; ++c) {
      int32_t pc = x - 1 + c;
      if (colLow) pc = std::max(pc, 0);
      if (colHigh) pc = std::min(pc, width - 1);
      pc = std::clamp(pc, 0, width - 1);
      at[8 * r + c] = static_cast<int64_t>(pr) * width + pc;
      block[8 * r + c] = src[at[8 * r + c]];
    }
  }
  FilterWindow(block, false, offsets, table, h);
  for (int k = 0; k < 64; ++k) AddWeighted(acc[at[k]], k, block[k]);
}

void C_FCBLDCT_Convert(const int16_t* acc, uint8_t* dst, int32_t count, int32_t factor, int32_t bias) {
  for (int32_t i = 0; i < count; ++i) dst[i] = ClipByte((factor * bias + 2 * acc[i] * factor) >> 16);
}

void C_FilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t rows,
                                    int32_t width, int32_t strength, int32_t chroma) {
  if (rows <= 0 || width <= 0) return;
  const int64_t samples = static_cast<int64_t>(rows) * width;
  int16_t* acc = inst != nullptr ? inst->FilterCrossBorderLDCTChannel_tmp : nullptr;
  const int16_t* table = inst != nullptr ? inst->FilterCrossBorderLDCTChannel_table : nullptr;
  // Too small for the core grid, larger than the work plane, or no tables:
  // the plane passes unfiltered.
  if (rows < 7 || width < 7 || acc == nullptr || table == nullptr ||
      samples > inst->FilterCrossBorderLDCTChannel_size) {
    std::memmove(dst, src, static_cast<size_t>(samples));
    return;
  }
  // Below 2 a busy window's scaled activity leaves the 32-bit range.
  strength = std::max(strength, 2);
  // A larger strength gives a smaller h, hence a lower activity index and smaller gains: 4 gives h
  // = 91, 34 gives h = 13.
  const float h = 455.0f / static_cast<float>(strength + 1);
  const int16_t* offsets = chroma != 0 ? inst->PerceptualWeight_chroma3 : inst->PerceptualWeight3;
  std::memset(acc, 0, static_cast<size_t>(samples) * sizeof(int16_t));

  const int32_t xR = LastCore(width);
  const int32_t yB = LastCore(rows);

  // With width 20, cores at x = 6 and 12 are interior, as 12 + 6 is still inside the plane, while
  // xR = 18 needs clamping. A width or height of 12 or less leaves these loops empty.
  for (int32_t y = 6; y < rows - 6; y += 6) {
    for (int32_t x = 6; x < width - 6; x += 6) {
      const int64_t o = static_cast<int64_t>(y) * width + x;
      C_FCBLDCT_inner6x6(src + o, acc + o, offsets, table, width, h);
    }
  }
  // Border windows; they only add into the work plane, so order is free.
  C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, 0, 0, 4);
  for (int32_t x = 6; x < width - 6; x += 6) C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, x, 0, 0);
  C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, xR, 0, 4);
  C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, 0, yB, 4);
  for (int32_t x = 6; x < width - 6; x += 6) C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, x, yB, 1);
  C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, xR, yB, 4);
  if (rows - 6 > 6) {
    for (int32_t y = 6; y < rows - 6; y += 6) {
      C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, 0, y, 2);
      C_FCBLDCT_outer6x6(src, acc, offsets, table, width, rows, h, xR, y, 3);
    }
  }

  // Normalisation: a sample that collected k * 9 units of weight is divided
  // by k * 9 with rounding. Past the right and bottom edges the last core
  // folds nx and ny window columns and rows onto the last column and row.
  const int32_t nx = xR + 7 - width;
  // LastCore keeps nx and ny between 1 and 6, so factor never divides by zero: 18 samples give 12
  // + 7 - 18 = 1, and 19 give 18 + 7 - 19 = 6.
  const int32_t ny = yB + 7 - rows;
  // The 18 is twice 9 because Convert doubles acc, and the bias of 9 * k adds half a step. For k =
  // 1 the factor is 3640, and acc = 900 gives (32760 + 6552000) >> 16 = 100.
  const auto factor = [](int32_t k) { return 65536 / (18 * k); };
  for (int32_t r = 0; r < rows - 1; ++r) {
    const int64_t o = static_cast<int64_t>(r) * width;
    C_FCBLDCT_Convert(acc + o, dst + o, width - 1, factor(1), 9);
    C_FCBLDCT_Convert(acc + o + width - 1, dst + o + width - 1, 1, factor(nx), 9 * nx);
  }
  const int64_t last = static_cast<int64_t>(rows - 1) * width;
  C_FCBLDCT_Convert(acc + last, dst + last, width - 1, factor(ny), 9 * ny);
  // The corner gathers weight folded in both directions, which neither edge factor matches, so it
  // is copied.
  dst[samples - 1] = src[samples - 1];
}

int32_t InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst, int32_t a, int32_t b) {
  if (inst == nullptr) return 0;
  // Releasing first avoids leaking the old buffers, and if a later step fails the instance is left
  // unset, which makes the filter copy its planes.
  ReleaseFilterCrossBorderLDCTChannel(inst);
  const int64_t samples = static_cast<int64_t>(a) * b;
  if (a <= 0 || b <= 0 || 2 * samples > INT32_MAX) return 0;
  auto* plane = static_cast<int16_t*>(CodecAlloc(inst->Pool, static_cast<int32_t>(2 * samples)));
  auto* table = static_cast<int16_t*>(CodecAlloc(inst->Pool, 2 * kCrossBorderGainEntries));
  if (plane == nullptr || table == nullptr) {
    if (plane != nullptr) CodecFree(inst->Pool, plane);
    if (table != nullptr) CodecFree(inst->Pool, table);
    return 0;
  }
  for (int32_t i = 0; i < kCrossBorderGainEntries; ++i) {
    const double x = std::pow(10.0, (i - 200) * 0.006);
    // The gain is x / (x + 1000), with x growing tenfold per 166.67 entries: entry 700 has x =
    // 1000 and holds 8192, one half.
    table[i] = static_cast<int16_t>(std::trunc(16384.0 * x / (x + 1000.0) + 0.5));
  }
  const double top = std::log10(1000.0);
  for (int k = 0; k < 64; ++k) {
    // The offset places a coefficient at gain one half when E + 1 in FilterWindow equals its noise
    // power. Step 40 has power 1600 and offset 166; E = 1599 gives L = 534, and entry 534 + 166 =
    // 700 holds 8192.
    inst->PerceptualWeight3[k] =
        static_cast<int16_t>(std::trunc((top - std::log10(static_cast<double>(PerceptualWeight2[k]))) * 166.6667 + 200.5));
    inst->PerceptualWeight_chroma3[k] = static_cast<int16_t>(
        std::trunc((top - std::log10(static_cast<double>(PerceptualWeight_chroma2[k]))) * 166.6667 + 200.5));
  }
  inst->FilterCrossBorderLDCTChannel_tmp = plane;
  inst->FilterCrossBorderLDCTChannel_size = samples;
  inst->FilterCrossBorderLDCTChannel_table = table;
  return 1;
}

void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return;
  if (inst->FilterCrossBorderLDCTChannel_tmp != nullptr) CodecFree(inst->Pool, inst->FilterCrossBorderLDCTChannel_tmp);
  if (inst->FilterCrossBorderLDCTChannel_table != nullptr) {
    CodecFree(inst->Pool, inst->FilterCrossBorderLDCTChannel_table);
  }
  inst->FilterCrossBorderLDCTChannel_tmp = nullptr;
  inst->FilterCrossBorderLDCTChannel_size = 0;
  inst->FilterCrossBorderLDCTChannel_table = nullptr;
}
