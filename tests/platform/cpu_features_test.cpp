#include "Platform/cpu_features.h"

#include <gtest/gtest.h>

namespace zorl::platform {
namespace {

TEST(CpuFeatureList, ParsesKnownNamesAndRejectsOthers) {
  struct Case {
    const char* text;
    std::optional<unsigned> mask;
  } cases[] = {
      {"none", 0u},
      {"sse", kCpuSSE},
      {"sse2", kCpuSSE2},
      {"sse,sse3", kCpuSSE | kCpuSSE3},
      {" sse , sse2 ,sse3 ", kCpuSSE | kCpuSSE2 | kCpuSSE3},
      {"sse2,sse2", kCpuSSE2},
      {"avx2", kCpuAVX2},
      {"sse,sse2,sse3,avx2", kCpuSSE | kCpuSSE2 | kCpuSSE3 | kCpuAVX2},
      {"", std::nullopt},
      {"avx", std::nullopt},
      {"AVX2", std::nullopt},
      {"sse,", std::nullopt},
      {"none,sse", std::nullopt},
      {"SSE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCpuFeatureList(c.text), c.mask) << "\"" << c.text << "\"";
  }
}

TEST(CpuFeatureList, OverrideFromEnvironmentWins) {
  // The runner registers this program with ZORL_CPU_FEATURES=sse3 set.
  EXPECT_EQ(CpuFeatures(), static_cast<unsigned>(kCpuSSE3));
  SetCpuFeaturesForTest(kCpuSSE2);
  EXPECT_EQ(CpuFeatures(), static_cast<unsigned>(kCpuSSE2));
}

// A mask naming AVX2 keeps it only where the processor has it, so that no
// override or test installs forms that stop on an illegal instruction.
TEST(CpuFeatureList, Avx2OnlyWhereTheProcessorHasIt) {
  const bool has = (DetectCpuFeatures() & kCpuAVX2) != 0;
  SetCpuFeaturesForTest(kCpuSSE2 | kCpuAVX2);
  EXPECT_EQ(CpuFeatures(), has ? (kCpuSSE2 | kCpuAVX2) : static_cast<unsigned>(kCpuSSE2));
  SetCpuFeaturesForTest(kCpuAVX2);
  EXPECT_EQ(CpuFeatures(), has ? static_cast<unsigned>(kCpuAVX2) : 0u);
}

// AVX2 is reported with what every processor that has it has: AVX2 came
// after SSE3 (cpuid leaf 1, ECX bit 0).
TEST(CpuFeatureList, Avx2ComesWithSse3) {
  const unsigned m = DetectCpuFeatures();
  if (m & kCpuAVX2) {
    EXPECT_TRUE(m & kCpuSSE3);
  }
}

TEST(CpuFeatureList, Sse2ImpliesSseOnX86_64) {
  // Every x86-64 processor has SSE and SSE2; cpuid must report both.
  const unsigned m = DetectCpuFeatures();
  EXPECT_TRUE(m & kCpuSSE);
  EXPECT_TRUE(m & kCpuSSE2);
}

}  // namespace
}  // namespace zorl::platform
