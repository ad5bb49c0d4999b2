// The row-count transforms the decoder picks from the dequantiser's count of
// rows: under every feature mask they give what the installed slots give on
// the whole block, and a kernel they have no twin for is called through its
// slot.
#include "Lib/common/inverse_by_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/idct_byte.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Platform/cpu_features.h"

namespace {

using zorl::platform::kCpuSSE;
using zorl::platform::kCpuSSE2;

// A coefficient block of `rows` rows (0: a DC alone) as the dequantiser
// leaves it: `whole` completed with zeros, `sparse` with garbage beyond the
// rows, which the forms must not read. Short blocks (count below 10) hold
// levels in the first nine scan positions only.
struct RowBlock {
  alignas(16) int16_t whole[64] = {};
  alignas(16) int16_t sparse[64];
  int rows = 0;
  int count = 1;
};

RowBlock MakeBlock(std::mt19937& rng, bool short_block, bool extreme) {
  RowBlock b;
  auto value = [&](int lo, int hi) { return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  b.count = short_block ? 1 + static_cast<int>(rng() % 9) : 10 + static_cast<int>(rng() % 55);
  b.whole[0] = extreme ? value(-32768, 32767) : value(-2048, 2047);
  const int density = 1 + static_cast<int>(rng() % 4);
  for (int i = 1; i < b.count; ++i) {
    if (rng() % density != 0) continue;
    const int p = iZigZag[i];
    b.whole[p] = extreme ? value(-32768, 32767) : value(-600, 600);
    if (b.whole[p] != 0) b.rows = std::max(b.rows, p / 8 + 1);
  }
  for (int i = 0; i < 64; ++i) {
    const bool read = b.rows == 0 ? i == 0 : i < 8 * b.rows;
    b.sparse[i] = read ? b.whole[i] : static_cast<int16_t>(rng());
  }
  return b;
}

TEST(InverseByRows, GiveWhatTheInstalledSlotsGiveUnderEveryMask) {
  CodecInitCPUDependentPointers();
  const unsigned saved = zorl::platform::CpuFeatures();
  for (unsigned mask : {0u, unsigned{kCpuSSE}, unsigned{kCpuSSE} | unsigned{kCpuSSE2}}) {
    if ((mask & saved) != mask) continue;
    zorl::ResetKernelDispatchForTest(mask);
    const InverseRowForms forms = CurrentInverseRowForms();
    std::mt19937 rng(mask + 1);
    for (int it = 0; it < 4000; ++it) {
      const int quant_index = static_cast<int>(rng() % 4);  // 0: the unweighted transform
      const RowBlock b = MakeBlock(rng, it % 3 == 0, it % 5 == 0);
      SCOPED_TRACE("mask " + std::to_string(mask) + " iteration " + std::to_string(it) + " rows " +
                   std::to_string(b.rows) + " count " + std::to_string(b.count));
      alignas(16) int16_t want[64], got[64];
      if (quant_index == 0) {
        IDCT_NoAntiGibbs(b.whole, want);
      } else if (b.count < 10) {
        IDCT_short(b.whole, want);
      } else {
        IDCT(b.whole, want);
      }
      InverseTransformByRows(forms, quant_index, b.count, b.rows, b.sparse, got);
      ASSERT_EQ(0, std::memcmp(want, got, sizeof want));

      uint8_t want_bytes[8 * 12], got_bytes[8 * 12];
      std::memset(want_bytes, 0xa5, sizeof want_bytes);
      std::memset(got_bytes, 0xa5, sizeof got_bytes);
      IDCT_BYTE(quant_index, b.whole, want_bytes, 12);
      InverseToBytesByRows(forms, b.rows, b.sparse, got_bytes, 12);
      ASSERT_EQ(0, std::memcmp(want_bytes, got_bytes, sizeof want_bytes));
    }
  }
  zorl::ResetKernelDispatchForTest(saved);
}

// A kernel of no known form: the block it was handed, each value plus one.
void MarkingKernel(const int16_t* coeffs, int16_t* out) {
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(coeffs[i] + 1);
}

TEST(InverseByRows, KernelWithoutTwinIsCalledThroughItsSlotOnTheCompletedBlock) {
  CodecInitCPUDependentPointers();
  IDCT_fn saved[3] = {IDCT, IDCT_short, IDCT_NoAntiGibbs};
  IDCT = IDCT_short = IDCT_NoAntiGibbs = &MarkingKernel;
  const InverseRowForms forms = CurrentInverseRowForms();
  std::mt19937 rng(5);
  for (int it = 0; it < 200; ++it) {
    const RowBlock b = MakeBlock(rng, it % 2 == 0, false);
    for (int quant_index : {0, 1}) {
      alignas(16) int16_t want[64], got[64];
      MarkingKernel(b.whole, want);
      InverseTransformByRows(forms, quant_index, b.count, b.rows, b.sparse, got);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << "iteration " << it;
    }
  }
  IDCT = saved[0];
  IDCT_short = saved[1];
  IDCT_NoAntiGibbs = saved[2];
}

}  // namespace
