// The harness itself: it checks every written form and passes, and it
// fails (or stops with the form's name) when a slot holds a wrong form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

bool HasSSE2() { return (platform::CpuFeatures() & platform::DetectCpuFeatures() & kCpuSSE2) != 0; }

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

Options Quiet(const std::string& function = "") {
  Options o;
  o.seed = 20240517;
  o.function = function;
  return o;
}

TEST(Checkasm, ChecksEveryWrittenBlockFormAndPasses) {
  if (!HasSSE2()) GTEST_SKIP() << "the processor (or ZORL_CPU_FEATURES) offers no SSE2";
  const Result r = checkasm::Run(Quiet());
  EXPECT_EQ(r.failed, 0) << testing::PrintToString(r.failures);
  for (const char* slot :
       {"Copy8x8NA", "GetInter8x8_x", "GetInter8x8_y", "GetInter8x8_x_y", "Copy8x4NA", "GetInter8x4_x",
        "GetInter8x4_y", "GetInter8x4_x_y", "Block8x8Inter", "Get10x10Block", "Get8x8toShort", "Get8x8Residual",
        "Add8x8Residual", "Copy64Short", "Clear64Short", "MakeProgressive", "InterlaceDiff", "ProgressiveDiff",
        "Copy_pixels"}) {
    const std::string pair = std::string(slot) + " (SSE2_" + slot + ")";
    EXPECT_TRUE(Contains(r.checked_names, pair)) << pair;
  }
  for (const char* pair :
       {"FilterVert (SSE2_FilterVert)", "FilterHoriz (SSE2_FilterHoriz)", "FilterDemosquito (SSE2_FilterDemosquito)",
        "FilterDemosquitoInPlace (SSE2_FilterDemosquitoInPlace)",
        "QuantData (SSE2_AMD_QuantData)", "QuantData (SSE2_QuantData)", "ApplyZeroMap (SSE2_ApplyZeroMap)",
        "FilterHVS_dct2 (SSE2_FilterHVS_dct2)"}) {
    EXPECT_TRUE(Contains(r.checked_names, pair)) << pair;
  }
  // The forms whose portable twins are still missing are reported as
  // skipped; once a twin exists the form is checked instead.
  for (const char* slot :
       {"GetDC_Ajusted16x16", "Get8x8in8x8Error", "GetInterpolatedError", "CheckBlockInterlaced", "GetMSE64",
        "GetVariance"}) {
    const std::string pair = std::string(slot) + " (SSE2_" + slot + ")";
    int index = -1;
    for (int i = 0; i < kKernelSlotCount; ++i) {
      if (std::strcmp(KernelSlotName(i), slot) == 0) index = i;
    }
    ASSERT_GE(index, 0) << slot;
    const bool twin_missing = FindKernel(KernelSlotPortable(index))->placeholder;
    EXPECT_TRUE(Contains(twin_missing ? r.skipped_names : r.checked_names, pair)) << pair;
  }
}

// Every form of the 16x16 and 16x8 motion kernels is reached through the
// slot table: the SSE fetches under sse alone, the SSE3 forms under
// sse+sse3 (the only mask that leaves them installed), the SSE2 forms with
// sse2.
TEST(Checkasm, ChecksEveryMotionFormUnderItsMask) {
  if (!HasSSE2()) GTEST_SKIP() << "no SSE2";
  const bool sse3 = (platform::CpuFeatures() & platform::DetectCpuFeatures() & platform::kCpuSSE3) != 0;
  // Only the 16-wide slots: the whole table is the test above's business.
  const Result r = checkasm::Run(Quiet("*16x*"));
  EXPECT_EQ(r.failed, 0) << testing::PrintToString(r.failures);
  for (const char* slot : {"Get16x16Block", "Get16x8Block"}) {
    EXPECT_TRUE(Contains(r.checked_names, std::string(slot) + " (FSSE_" + slot + ")")) << slot;
  }
  for (const char* slot :
       {"Get16x16Block", "Get16x8Block", "GetInter16x16_x_y", "GetInter16x16_y", "GetInter16x16_x", "Copy16x16NA",
        "GetInter16x16_x_y_E", "GetInter16x16_y_E", "GetInter16x16_x_E", "Copy16x16NA_E", "GetInter16x8_x_y_E",
        "GetInter16x8_y_E", "GetInter16x8_x_E", "Copy16x8NA_E"}) {
    EXPECT_TRUE(Contains(r.checked_names, std::string(slot) + " (SSE2_" + slot + ")")) << slot;
    EXPECT_EQ(Contains(r.checked_names, std::string(slot) + " (SSE3_" + slot + ")"), sse3) << slot;
  }
}

TEST(Checkasm, FunctionFilterSelectsOnePair) {
  if (!HasSSE2()) GTEST_SKIP() << "no SSE2";
  const Result r = checkasm::Run(Quiet("Copy64Short"));
  EXPECT_EQ(r.checked_names, std::vector<std::string>{"Copy64Short (SSE2_Copy64Short)"});
  EXPECT_EQ(r.failed, 0);
}

// Deliberately wrong forms.

// The four-sample mean instead of two rounded-up means.
void FourSampleMean(const uint8_t* src, uint8_t* dst, int32_t sp, int32_t dp) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* s = src + y * sp + x;
      dst[y * dp + x] = static_cast<uint8_t>((s[-sp - 1] + s[-sp] + s[-1] + s[0] + 2) >> 2);
    }
  }
}

// One byte too many on each row.
void CopyNineWide(const uint8_t* src, uint8_t* dst, int32_t sp, int32_t dp) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) dst[y * dp + x] = src[y * sp + x];
    dst[y * dp + 8] = 0x5A;
  }
}

// The sum wraps instead of saturating.
void AddWrapping(uint8_t* plane, const int16_t* res, int32_t pitch) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) plane[y * pitch + x] = static_cast<uint8_t>(plane[y * pitch + x] + res[8 * y + x]);
  }
}

// Whole four-byte words: more than count bytes when count is not a
// multiple of 4.
void CopyWords(uint8_t* dst, const uint8_t* src, int32_t count) {
  if (count > 0) std::memmove(dst, src, static_cast<size_t>((count + 3) / 4 * 4));
}

// The rows of the lower block swapped.
void ProgressiveDiffSwapped(int16_t* out, const int16_t* a, const int16_t* b) {
  SSE2_ProgressiveDiff(out, b, a);
}

// The single rounded four-sample mean in place of the cascade.
int32_t FourSampleMeanError(const uint8_t* ref, const uint8_t* cur, int32_t rp, int32_t cp) {
  int32_t sum = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = ref + y * rp + x;
      sum += std::abs(cur[y * cp + x] - ((s[-rp - 1] + s[-rp] + s[-1] + s[0] + 2) >> 2));
    }
  }
  return sum;
}

// A fetch that leaves the last row out.
void FetchFifteenRows(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  for (int y = 0; y < 15; ++y) std::memcpy(dst + 16 * y, plane + y * pitch, 16);
}

struct WrongForm {
  const char* name;
  int slot;
  AnyKernel form;
};

class WrongForms : public testing::TestWithParam<WrongForm> {};

TEST_P(WrongForms, AreReportedAsFailures) {
  if (!HasSSE2()) GTEST_SKIP() << "no SSE2";
  const WrongForm& w = GetParam();
  Options o = Quiet(w.name);
  o.after_dispatch = [&](unsigned mask) {
    if (mask & kCpuSSE2) SetKernelSlot(w.slot, w.form);
  };
  const Result r = checkasm::Run(o);
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].rfind(w.name, 0), 0u) << r.failures[0];
  // The dispatch is left as the run found it.
  EXPECT_NE(KernelSlotValue(w.slot), w.form);
}

INSTANTIATE_TEST_SUITE_P(
    Checkasm, WrongForms,
    testing::Values(WrongForm{"GetInter8x8_x_y", kSlot_GetInter8x8_x_y, AsAnyKernel(&FourSampleMean)},
                    WrongForm{"Copy8x8NA", kSlot_Copy8x8NA, AsAnyKernel(&CopyNineWide)},
                    WrongForm{"Add8x8Residual", kSlot_Add8x8Residual, AsAnyKernel(&AddWrapping)},
                    WrongForm{"Copy_pixels", kSlot_Copy_pixels, AsAnyKernel(&CopyWords)},
                    WrongForm{"ProgressiveDiff", kSlot_ProgressiveDiff, AsAnyKernel(&ProgressiveDiffSwapped)},
                    WrongForm{"GetInter16x16_x_y_E", kSlot_GetInter16x16_x_y_E, AsAnyKernel(&FourSampleMeanError)},
                    WrongForm{"Get16x16Block", kSlot_Get16x16Block, AsAnyKernel(&FetchFifteenRows)}),
    [](const testing::TestParamInfo<WrongForm>& info) { return std::string(info.param.name); });

// Reads 16 bytes where 8 are documented: the guard page after the source
// stops the run, and the harness names the form it was checking.
void OverreadingHalfX(const uint8_t* src, uint8_t* dst, int32_t sp, int32_t dp) {
  for (int y = 0; y < 8; ++y) {
    uint8_t row[17];
    std::memcpy(row, src + y * sp - 1, 17);
    for (int x = 0; x < 8; ++x) dst[y * dp + x] = static_cast<uint8_t>((row[x] + row[x + 1] + 1) >> 1);
  }
}

TEST(CheckasmDeathTest, ReadBeyondTheFootprintStopsWithTheFormsName) {
  if (!HasSSE2()) GTEST_SKIP() << "no SSE2";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Options o = Quiet("GetInter8x8_x");
  o.after_dispatch = [](unsigned mask) {
    if (mask & kCpuSSE2) SetKernelSlot(kSlot_GetInter8x8_x, AsAnyKernel(&OverreadingHalfX));
  };
  EXPECT_DEATH(checkasm::Run(o), "crashed while checking GetInter8x8_x");
}

// A 16x8 matching error that reads row 8 of the reference.
int32_t NineRowError(const uint8_t* ref, const uint8_t* cur, int32_t rp, int32_t cp) {
  int32_t sum = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 16; ++x) {
      const volatile uint8_t* s = ref + y * rp + x;  // the read of row 8 stays
      const int v = *s;
      if (y < 8) sum += std::abs(cur[y * cp + x] - v);
    }
  }
  return sum;
}

TEST(CheckasmDeathTest, A16x8ErrorReadingRow8StopsWithTheFormsName) {
  if (!HasSSE2()) GTEST_SKIP() << "no SSE2";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Options o = Quiet("Copy16x8NA_E");
  o.after_dispatch = [](unsigned mask) {
    if (mask & kCpuSSE2) SetKernelSlot(kSlot_Copy16x8NA_E, AsAnyKernel(&NineRowError));
  };
  EXPECT_DEATH(checkasm::Run(o), "crashed while checking Copy16x8NA_E");
}

}  // namespace
}  // namespace zorl::checkasm
