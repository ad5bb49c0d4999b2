#include "Lib/common/cpu_dispatch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/kernel_placeholder.h"
#include "Lib/common/kernel_slots.h"
#include "Platform/cpu_features.h"

namespace zorl {
namespace {

using platform::kCpuSSE;
using platform::kCpuSSE2;
using platform::kCpuSSE3;
using platform::kCpuAVX2;

// The 75 slots that may receive a processor form, as the kernel catalogue
// lists them (with the three prediction-seam smoothers and the three 4x4
// chroma half-pel fetches, whose SSE2 forms give the portable kernels'
// bytes): the SSE2 kernel's name, whether an SSE3 form exists, whether
// step 1 (SSE) installs an FSSE form, and whether decoder-only builds take it.
struct Row {
  const char* slot;
  const char* sse2;
  bool sse3;
  bool fsse;
  bool decoder;
};

const Row kRows[] = {
    {"Get16x16Block", "SSE2_Get16x16Block", true, true, true},
    {"Get16x8Block", "SSE2_Get16x8Block", true, true, true},
    {"Copy16x16NA", "SSE2_Copy16x16NA", true, false, true},
    {"GetInter16x16_x_y", "SSE2_GetInter16x16_x_y", true, false, true},
    {"GetInter16x16_y", "SSE2_GetInter16x16_y", true, false, true},
    {"GetInter16x16_x", "SSE2_GetInter16x16_x", true, false, true},
    {"GetInter16x16_x_y_E", "SSE2_GetInter16x16_x_y_E", true, false, false},
    {"GetInter16x16_y_E", "SSE2_GetInter16x16_y_E", true, false, false},
    {"GetInter16x16_x_E", "SSE2_GetInter16x16_x_E", true, false, false},
    {"Copy16x16NA_E", "SSE2_Copy16x16NA_E", true, false, false},
    {"GetInter16x8_x_y_E", "SSE2_GetInter16x8_x_y_E", true, false, false},
    {"GetInter16x8_y_E", "SSE2_GetInter16x8_y_E", true, false, false},
    {"GetInter16x8_x_E", "SSE2_GetInter16x8_x_E", true, false, false},
    {"Copy16x8NA_E", "SSE2_Copy16x8NA_E", true, false, false},
    {"FilterVert", "SSE2_FilterVert", false, false, true},
    {"FilterHoriz", "SSE2_FilterHoriz", false, false, true},
    {"FilterDemosquito", "SSE2_FilterDemosquito", false, false, true},
    {"FilterDemosquitoInPlace", "SSE2_FilterDemosquitoInPlace", false, false, true},
    {"Add8x8Residual", "SSE2_Add8x8Residual", false, false, true},
    {"MakeProgressive", "SSE2_MakeProgressive", false, false, true},
    {"Copy_pixels", "SSE2_Copy_pixels", false, false, true},
    {"SHORT2BYTE", "SSE2_SHORT2BYTE", false, false, true},
    {"IDCT", "SSE2_IEEE_idct", false, false, true},
    {"IDCT_short", "SSE2_IEEE_idct_short", false, false, true},
    {"IDCT_NoAntiGibbs", "SSE2_IEEE_IDCT_NoAntiGibbs", false, false, true},
    {"UYVYToYUV420", "SSE2_UYVYToYUV420", false, false, true},
    {"UYVYToYUV422", "SSE2_UYVYToYUV422", false, false, true},
    {"YUY2ToYUV422", "SSE2_YUY2ToYUV422", false, false, true},
    {"UYVYToYUV420S", "SSE2_UYVYToYUV420S", false, false, true},
    {"UYVYToYUV422S", "SSE2_UYVYToYUV422S", false, false, true},
    {"UYVYToYUV420_Quasi", "SSE2_UYVYToYUV420_Quasi", false, false, true},
    {"YUV420ToYUY2", "SSE2_YUV420ToYUY2", false, false, true},
    {"YUV420ToYUY2_Quasi", "SSE2_YUV420ToYUY2_Quasi", false, false, true},
    {"FDCT", "SSE2_IEEE_fdct", false, false, false},
    {"QuantData", "SSE2_AMD_QuantData", false, false, false},
    {"ApplyZeroMap", "SSE2_ApplyZeroMap", false, false, false},
    {"Get8x8Residual", "SSE2_Get8x8Residual", false, false, false},
    {"GetDC_Ajusted16x16", "SSE2_GetDC_Ajusted16x16", false, false, false},
    {"Get8x8in8x8Error", "SSE2_Get8x8in8x8Error", false, false, false},
    {"GetInterpolatedError", "SSE2_GetInterpolatedError", false, false, false},
    {"CheckBlockInterlaced", "SSE2_CheckBlockInterlaced", false, false, false},
    {"GetMSE64", "SSE2_GetMSE64", false, false, false},
    {"GetVariance", "SSE2_GetVariance", false, false, false},
    {"YUY2ToUYVY", "SSE2_YUY2ToUYVY", false, false, false},
    {"Block8x8Inter", "SSE2_Block8x8Inter", false, false, true},
    {"Copy8x8NA", "SSE2_Copy8x8NA", false, false, true},
    {"GetInter8x8_x_y", "SSE2_GetInter8x8_x_y", false, false, true},
    {"GetInter8x8_y", "SSE2_GetInter8x8_y", false, false, true},
    {"GetInter8x8_x", "SSE2_GetInter8x8_x", false, false, true},
    {"Copy8x8NA_E", "SSE2_Copy8x8NA_E", false, false, false},
    {"GetInter8x8_x_y_E", "SSE2_GetInter8x8_x_y_E", false, false, false},
    {"GetInter8x8_y_E", "SSE2_GetInter8x8_y_E", false, false, false},
    {"GetInter8x8_x_E", "SSE2_GetInter8x8_x_E", false, false, false},
    {"Copy8x4NA", "SSE2_Copy8x4NA", false, false, true},
    {"GetInter8x4_x_y", "SSE2_GetInter8x4_x_y", false, false, true},
    {"GetInter8x4_y", "SSE2_GetInter8x4_y", false, false, true},
    {"GetInter8x4_x", "SSE2_GetInter8x4_x", false, false, true},
    {"Get10x10Block", "SSE2_Get10x10Block", false, false, true},
    {"Get8x8Block", "SSE2_Get8x8Block", false, false, false},
    {"Get8x8toShort", "SSE2_Get8x8toShort", false, false, true},
    {"Copy64Short", "SSE2_Copy64Short", false, false, true},
    {"Clear64Short", "SSE2_Clear64Short", false, false, true},
    {"UYVYToYUV420_line", "SSE2_UYVYToYUV420_line", false, false, true},
    {"YUY2ToYUV420", "SSE2_YUY2ToYUV420", false, false, true},
    {"RGB32ToYUV422", "SSE2_RGB32ToYUV422", false, false, true},
    {"BMP24ToYUV422", "SSE2_BMP24ToYUV422", false, false, true},
    {"YUV422ToUYVY", "SSE2_YUV422ToUYVY", false, false, true},
    {"YUV422ToYUY2", "SSE2_YUV422ToYUY2", false, false, true},
    {"FilterHVS_dct2", "SSE2_FilterHVS_dct2", false, false, false},
    {"ProgressiveDiff", "SSE2_ProgressiveDiff", false, false, false},
    {"InterlaceDiff", "SSE2_InterlaceDiff", false, false, false},
    {"mFilterVertL", "SSE2_mFilterVertL", false, false, true},
    {"mFilterVertC", "SSE2_mFilterVertC", false, false, true},
    {"mFilterHorC", "SSE2_mFilterHorC", false, false, true},
    {"GetInter4x4_x", "SSE2_GetInter4x4_x", false, false, true},
    {"GetInter4x4_y", "SSE2_GetInter4x4_y", false, false, true},
    {"GetInter4x4_x_y", "SSE2_GetInter4x4_x_y", false, false, true},
};

// Slots whose portable kernel is not named C_<slot>.
const std::map<std::string, std::string> kPortableNames = {
    {"IDCT", "C_IEEE_IDCT"},
    {"IDCT_short", "C_IEEE_IDCT_short"},
    {"IDCT_NoAntiGibbs", "C_IEEE_IDCT_NoAntiGibbs"},
    {"FDCT", "C_IEEE_FDCT"},
    {"FilterODCT", "C_FilterCrossBorderLDCTChannel"},
    {"PostfilterDithering", "C_PostfilterDitheringHor"},
    {"Put10x10BlockNC", "C_Put10x10Block"},
    {"memset_kyr", "C_memset"},
};

std::string PortableName(const std::string& slot) {
  auto it = kPortableNames.find(slot);
  return it != kPortableNames.end() ? it->second : "C_" + slot;
}

bool Written(const std::string& name) {
  int count = 0;
  const ProcessorForm* forms = ProcessorForms(&count);
  for (int i = 0; i < count; ++i) {
    if (name == forms[i].name) return forms[i].written;
  }
  return false;
}

// Expected kernel name of a changeable slot after dispatch, from the
// catalogue's statement of the resulting state. A form that is not written
// yet is never installed: the slot keeps what the earlier steps gave it.
std::string ExpectedKernel(const Row& r, unsigned mask, bool decoder_only) {
  const bool sse = mask & kCpuSSE, sse2 = mask & kCpuSSE2, sse3 = mask & kCpuSSE3;
  std::vector<std::string> candidates;
  if (decoder_only) {
    if (sse2 && r.decoder) candidates.push_back(r.sse2);
  } else {
    if (sse2) {
      candidates.push_back(r.sse2);
      // The step-2 form of the quantiser stays when the step-4 one is missing.
      if (std::string(r.slot) == "QuantData") candidates.push_back("SSE2_QuantData");
    }
    if (sse3 && r.sse3) candidates.push_back(std::string("SSE3_") + r.slot);
  }
  if (sse && r.fsse) candidates.push_back(std::string("FSSE_") + r.slot);
  for (const std::string& c : candidates) {
    if (Written(c)) return c;
  }
  return PortableName(r.slot);
}

std::map<std::string, std::string> SlotTable() {
  std::map<std::string, std::string> table;
  for (int i = 0; i < kKernelSlotCount; ++i) {
    const KernelInfo* info = FindKernel(KernelSlotValue(i));
    table[KernelSlotName(i)] = info ? info->name : "<unknown kernel>";
  }
  return table;
}

TEST(KernelSlots, ListHasEveryOperationOnce) {
  ASSERT_EQ(kKernelSlotCount, 166);
  std::set<std::string> names;
  for (int i = 0; i < kKernelSlotCount; ++i) names.insert(KernelSlotName(i));
  EXPECT_EQ(names.size(), 166u);
  for (const Row& r : kRows) EXPECT_TRUE(names.count(r.slot)) << r.slot;
  EXPECT_EQ(std::size(kRows), 77u);
}

TEST(KernelSlots, StartWithTheirPortableKernels) {
  const auto table = SlotTable();
  for (const auto& [slot, kernel] : table) EXPECT_EQ(kernel, PortableName(slot)) << slot;
}

struct MaskCase {
  const char* label;
  unsigned mask;
};

const MaskCase kMasks[] = {
    {"none", 0},
    {"sse", kCpuSSE},
    {"sse+sse3", kCpuSSE | kCpuSSE3},
    {"sse2", kCpuSSE2},
    {"sse+sse2", kCpuSSE | kCpuSSE2},
    {"all", kCpuSSE | kCpuSSE2 | kCpuSSE3},
};

TEST(KernelDispatch, InstallsExactlyTheCatalogueKernelsForEachMask) {
  std::set<std::string> changeable;
  for (const Row& r : kRows) changeable.insert(r.slot);
  for (const MaskCase& m : kMasks) {
    SCOPED_TRACE(m.label);
    ResetKernelDispatchForTest(m.mask);
    const auto table = SlotTable();
    for (const Row& r : kRows) {
      EXPECT_EQ(table.at(r.slot), ExpectedKernel(r, m.mask, kDecoderOnlyDispatch)) << r.slot;
    }
    for (const auto& [slot, kernel] : table) {
      if (!changeable.count(slot)) {
        EXPECT_EQ(kernel, PortableName(slot)) << slot;
      }
    }
    // No intermediate form survives on an SSE2 processor where the SSE2
    // form exists.
    if (m.mask & kCpuSSE2) {
      for (const Row& r : kRows) {
        if (!Written(r.sse2) || (kDecoderOnlyDispatch && !r.decoder)) continue;
        EXPECT_NE(table.at(r.slot).rfind("SSE3_", 0), 0u) << r.slot;
        EXPECT_NE(table.at(r.slot).rfind("FSSE_", 0), 0u) << r.slot;
      }
    }
    // Nothing installed is a placeholder of a missing processor form.
    for (const auto& [slot, kernel] : table) {
      if (kernel.rfind("C_", 0) == 0) continue;
      EXPECT_TRUE(Written(kernel)) << slot << " holds " << kernel;
    }
    // A second initialisation leaves every slot as the first left it.
    CodecInitCPUDependentPointers();
    ZorlInitCompressorProcessState();
    EXPECT_EQ(SlotTable(), table);
  }
}

// The block kernels' SSE2 forms, written and installed: every build takes
// them on SSE2 except the four the decoder-only builds leave portable.
TEST(KernelDispatch, BlockKernelFormsFollowTheInstallTable) {
  struct Form {
    const char* slot;
    bool in_decoder;
  };
  const Form kForms[] = {
      {"Copy8x8NA", true},      {"GetInter8x8_x", true},  {"GetInter8x8_y", true},   {"GetInter8x8_x_y", true},
      {"Copy8x4NA", true},      {"GetInter8x4_x", true},  {"GetInter8x4_y", true},   {"GetInter8x4_x_y", true},
      {"Block8x8Inter", true},  {"Get10x10Block", true},  {"Get8x8toShort", true},   {"Add8x8Residual", true},
      {"Copy64Short", true},    {"Clear64Short", true},   {"MakeProgressive", true}, {"Copy_pixels", true},
      {"Get8x8Residual", false}, {"InterlaceDiff", false}, {"ProgressiveDiff", false}, {"Get8x8Block", false},
      {"GetInter4x4_x", true},  {"GetInter4x4_y", true},  {"GetInter4x4_x_y", true},
  };
  for (const MaskCase& m : kMasks) {
    SCOPED_TRACE(m.label);
    ResetKernelDispatchForTest(m.mask);
    const auto table = SlotTable();
    for (const Form& f : kForms) {
      const bool installed = (m.mask & kCpuSSE2) && (f.in_decoder || !kDecoderOnlyDispatch);
      EXPECT_EQ(table.at(f.slot), installed ? std::string("SSE2_") + f.slot : "C_" + std::string(f.slot)) << f.slot;
    }
    // The 4x4 chroma copy has no processor form.
    EXPECT_EQ(table.at("Copy4x4NA"), "C_Copy4x4NA");
  }
}

// The deblocking forms go into every build on SSE2; the quantisation forms
// only into the full build, where the quantiser ends with the form of the
// second SSE2 step.
TEST(KernelDispatch, DeblockingAndQuantisationFormsFollowTheInstallTable) {
  struct Form {
    const char* slot;
    const char* form;
    bool in_decoder;
  };
  const Form kForms[] = {
      {"FilterVert", "SSE2_FilterVert", true},
      {"FilterHoriz", "SSE2_FilterHoriz", true},
      {"FilterDemosquito", "SSE2_FilterDemosquito", true},
      {"FilterDemosquitoInPlace", "SSE2_FilterDemosquitoInPlace", true},
      {"QuantData", "SSE2_AMD_QuantData", false},
      {"ApplyZeroMap", "SSE2_ApplyZeroMap", false},
      {"FilterHVS_dct2", "SSE2_FilterHVS_dct2", false},
  };
  for (const MaskCase& m : kMasks) {
    SCOPED_TRACE(m.label);
    ResetKernelDispatchForTest(m.mask);
    const auto table = SlotTable();
    for (const Form& f : kForms) {
      const bool installed = (m.mask & kCpuSSE2) && (f.in_decoder || !kDecoderOnlyDispatch);
      EXPECT_EQ(table.at(f.slot), installed ? std::string(f.form) : PortableName(f.slot)) << f.slot;
    }
  }
}

// AVX2 puts its forms over the SSE2 ones in nine encoder slots and the
// mosquito and edge filters' four slots of the full build, only on a processor that has it;
// every other slot, and every slot elsewhere, holds what the mask without
// AVX2 gives.
TEST(KernelDispatch, Avx2FormsGoOverTheSse2OnesWhereTheProcessorHasThem) {
  const bool has = (platform::DetectCpuFeatures() & kCpuAVX2) != 0;
  const std::map<std::string, std::string> avx2_slots = {
      {"Copy16x16NA_E", "AVX2_Copy16x16NA_E"},     {"Copy16x8NA_E", "AVX2_Copy16x8NA_E"},
      {"GetInter16x16_x_E", "AVX2_GetInter16x16_x_E"}, {"GetInterpolatedError", "AVX2_GetInterpolatedError"},
      {"QuantData", "AVX2_QuantData"},             {"GetVariance", "AVX2_GetVariance"},
      {"FilterDemosquito", "AVX2_FilterDemosquito"}, {"FilterDemosquitoInPlace", "AVX2_FilterDemosquitoInPlace"},
      {"FilterVert", "AVX2_FilterVert"},           {"FilterHoriz", "AVX2_FilterHoriz"},
      {"FDCT", "AVX2_IEEE_fdct"},                  {"Get8x8toShort", "AVX2_Get8x8toShort"},
      {"Get8x8Residual", "AVX2_Get8x8Residual"}};
  for (unsigned base : {0u, unsigned{kCpuSSE | kCpuSSE2 | kCpuSSE3}, unsigned{kCpuSSE2}}) {
    SCOPED_TRACE(base);
    ResetKernelDispatchForTest(base);
    const auto without = SlotTable();
    ResetKernelDispatchForTest(base | kCpuAVX2);
    const auto with = SlotTable();
    for (const auto& [slot, kernel] : with) {
      if (has && !kDecoderOnlyDispatch && avx2_slots.count(slot)) {
        EXPECT_EQ(kernel, avx2_slots.at(slot)) << slot;
      } else {
        EXPECT_EQ(kernel, without.at(slot)) << slot;
      }
    }
  }
  ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2 | kCpuSSE3);
  // The search's tables follow the slots.
  ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2 | kCpuSSE3 | kCpuAVX2);
  EXPECT_EQ(getErrBlock16x16[2], GetInter16x16_x_E);
  EXPECT_EQ(getErrBlock16x16[3], Copy16x16NA_E);
  EXPECT_EQ(getErrBlock16x8[3], Copy16x8NA_E);
  ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2 | kCpuSSE3);
}

TEST(KernelDispatch, TablesFollowTheSlots) {
  ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2 | kCpuSSE3);
  EXPECT_EQ(getBlock8x8[0], GetInter8x8_x_y);
  EXPECT_EQ(getBlock8x8[1], GetInter8x8_y);
  EXPECT_EQ(getBlock8x8[2], GetInter8x8_x);
  EXPECT_EQ(getBlock8x8[3], Copy8x8NA);
  EXPECT_EQ(getBlock8x4[3], Copy8x4NA);
  EXPECT_EQ(getBlock4x4[0], GetInter4x4_x_y);
  EXPECT_EQ(getBlock4x4[3], Copy4x4NA);
  EXPECT_EQ(getBlock16x16[3], Copy16x16NA);
  EXPECT_EQ(getErrBlock16x16[0], GetInter16x16_x_y_E);
  EXPECT_EQ(getErrBlock16x8[1], GetInter16x8_y_E);
  EXPECT_EQ(getErrBlock8x8[2], GetInter8x8_x_E);
  // Entry 3 of the 8x8 table is the full-pel copy whatever the processor.
  const KernelInfo* copy = FindKernel(AsAnyKernel(getBlock8x8[3]));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(std::string(copy->name).find("Copy8x8NA"), std::string::npos);
}

TEST(KernelDispatch, ChromaCenterDefaultsToThePortableTransformsValue) {
  ResetKernelDispatchForTest(0);
  EXPECT_EQ(chroma_center_dct, 1024);
}

TEST(KernelDispatch, ConcurrentInitialisationsAgree) {
  // Each test runs in a process of its own, so this is the first dispatch.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      if (i % 2) {
        ZorlInitCompressorProcessState();
      } else {
        ZorlInitCommonProcessState();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(getBlock8x8[3], Copy8x8NA);
  EXPECT_EQ(getErrBlock16x8[3], Copy16x8NA_E);
}

TEST(KernelPlaceholder, AbortsWithTheKernelName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((PlaceholderKernel<int(int, const char*)>::Call<"SSE2_Example_kernel">(1, nullptr)),
               "SSE2_Example_kernel");
  // The registry marks placeholders so the dispatch can tell them apart.
  const KernelInfo* info = FindKernel(KernelSlotPortable(kSlot_IDCT));
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "C_IEEE_IDCT");
}

}  // namespace
}  // namespace zorl
