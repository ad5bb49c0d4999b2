/*
 * Zeroes DCT coefficients whose magnitude falls below a threshold for their position, and measures
 * the spatial error of coefficient blocks. FilterHVS_dct2_Preset scales a base table by the
 * instance's quantiser and stores the result in the instance, where C_FilterHVS_dct2 reads it, so
 * the preset must run first and again after a quantiser change. C_FilterHVS takes its table and
 * multiplier from the caller instead. Both leave coefficient 0 alone. AdaptiveMatix_Init fills the
 * process-wide DCT_step_Error under a mutex.
 */
#include "Lib/encoder/visual_filters.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"

const int16_t VisualThreshold2[64] = {
    0,  2,  4,  5,  6,  7,  8,  10,  //
    2,  4,  5,  6,  7,  8,  10, 12,  //
    4,  5,  6,  7,  8,  10, 12, 16,  //
    5,  6,  7,  8,  10, 12, 16, 16,  //
    6,  7,  8,  10, 12, 16, 16, 16,  //
    7,  8,  10, 12, 16, 16, 16, 24,  //
    8,  10, 12, 16, 16, 16, 24, 32,  //
    10, 12, 16, 16, 16, 24, 32, 32,
};

const int16_t VisualThreshold[64] = {
    0,  4,  9,   8,   13,  27,  58,  64,   //
    4,  4,  7,   7,   11,  21,  45,  99,   //
    9,  7,  8,   10,  16,  29,  59,  125,  //
    8,  7,  10,  16,  26,  47,  89,  177,  //
    13, 11, 16,  26,  45,  79,  145, 275,  //
    27, 21, 29,  47,  79,  138, 246, 448,  //
    58, 45, 59,  89,  145, 246, 427, 751,  //
    64, 99, 125, 177, 275, 448, 751, 751,
};

const int16_t PerceptualWeight[64] = {
    1000, 333, 250, 125, 41, 25, 19, 16,  //
    333,  250, 71,  52,  38, 17, 16, 18,  //
    250,  76,  62,  41,  25, 17, 14, 17,  //
    125,  58,  45,  34,  19, 11, 12, 16,  //
    55,   45,  27,  17,  14, 9,  9,  12,  //
    41,   28,  18,  15,  12, 9,  8,  10,  //
    20,   15,  12,  11,  9,  8,  8,  9,   //
    13,   10,  10,  10,  8,  10, 9,  10,
};

int16_t DCT_step_Error[64] = {};

namespace {

// Quantisers up to this one zero nothing; above it the thresholds grow by
// one base table per step, up to kMaxThresholdScale steps.
constexpr int32_t kFirstFilteredQuant = 12;
constexpr int32_t kMaxThresholdScale = 90;
constexpr int32_t kThresholdCap = 8096;

std::mutex g_step_error_lock;

}  // namespace

void FilterHVS_dct2_Preset(_CodecInstanceStruct* inst) {
  const int32_t q = inst->Quantizer;
  int32_t a = q > kFirstFilteredQuant ? q - kFirstFilteredQuant : 0;
  if (a > kMaxThresholdScale) a = kMaxThresholdScale;
  for (int i = 0; i < 64; ++i) {
    // With q = 20, a is 8, so the last position gets 8 * 32 = 256 and position 1 gets 16. The
    // largest product, 90 * 32 = 2880, fits int16_t.
    const int32_t t = a * VisualThreshold2[i];
    inst->VisualThresholds[i] = static_cast<int16_t>(t >= kThresholdCap ? kThresholdCap : t);
  }
}

void C_FilterHVS_dct2(const _CodecInstanceStruct* inst, int16_t* coeffs) {
  const int16_t* t = inst->VisualThresholds;
  // Coefficients are compared at eight times their value, so a threshold of 256 zeroes magnitudes
  // up to 31 and keeps 32.
  for (int i = 1; i < 64; ++i)
    if (std::abs(8 * static_cast<int32_t>(coeffs[i])) < t[i]) coeffs[i] = 0;
}

void C_FilterHVS(int16_t* coeffs, const int16_t* thresholds, int32_t factor) {
  for (int i = 1; i < 64; ++i) {
    // The product is taken in 64 bits because factor is an unrestricted int32_t. A factor of 4 on
    // threshold 751 gives 3004, which zeroes magnitudes up to 375; a factor of zero or less zeroes
    // nothing.
    const int64_t limit = static_cast<int64_t>(factor) * thresholds[i];
    if (std::abs(8 * static_cast<int32_t>(coeffs[i])) < limit) coeffs[i] = 0;
  }
}

void FilterHVS_dct(int16_t* coeffs, int32_t factor) { FilterHVS(coeffs, VisualThreshold, factor); }

void FilterExp_dct(int16_t* coeffs) {
  for (int i = 8; i < 64; ++i) {
    if (coeffs[i] > 0) coeffs[i] = 1;
    if (coeffs[i] < 0) coeffs[i] = -32767;  // 0x8001: magnitude 1 under bit 15
  }
}

int32_t ErrorHVS_dct(const int16_t* coeffs, const int16_t* samples) {
  alignas(16) int16_t in[64];
  alignas(16) int16_t out[64];
  // The copy leaves the caller's coefficients untouched and hands IDCT a 16-byte aligned block.
  for (int i = 0; i < 64; ++i) in[i] = coeffs[i];
  IDCT(in, out);
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(out[i] - samples[i]);
  return sum;
}

void AdaptiveMatix_Init() {
  // Built once per process; the lock keeps two first callers from writing it
  // at the same time.
  std::lock_guard<std::mutex> hold(g_step_error_lock);
  // Entry 0 serves as the mark only if it comes out non-zero: with weight 1000 and truncation, its
  // summed error must be at least 32.
  if (DCT_step_Error[0] != 0) return;
  int16_t table[64];
  for (int i = 0; i < 64; ++i) {
    alignas(16) int16_t coeffs[64];
    alignas(16) int16_t out[64];
    memset_kyr(coeffs, 0, sizeof coeffs);
    // One coefficient is set per pass, so entry i measures position i alone.
    coeffs[i] = 100;
    IDCT(coeffs, out);
    int32_t s = 0;
    for (int k = 0; k < 64; ++k) s += std::abs(static_cast<int32_t>(out[k]));
    // A sum of 800 at position 7, weight 16, gives 800 / 4 = 200.
    table[i] = static_cast<int16_t>(static_cast<int32_t>(s / std::sqrt(static_cast<double>(PerceptualWeight[i]))));
  }
  // Entry 0 last: it is the built mark.
  for (int i = 63; i >= 0; --i) DCT_step_Error[i] = table[i];
}

int32_t AdaptiveMatix_Create() { return 0; }
