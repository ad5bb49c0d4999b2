// Runs a test under the portable forms and, when the processor has SSE2,
// under the SSE2 forms: the dispatching names follow the forced mask.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/cpu_features.h"

namespace zorl::test {

inline std::vector<unsigned> ScalerMasks() {
  std::vector<unsigned> masks = {0};
  if (platform::DetectCpuFeatures() & platform::kCpuSSE2) masks.push_back(platform::kCpuSSE2);
  return masks;
}

class ScalerMaskTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    saved_ = platform::CpuFeatures();
    platform::SetCpuFeaturesForTest(GetParam());
  }
  void TearDown() override { platform::SetCpuFeaturesForTest(saved_); }

 private:
  unsigned saved_ = 0;
};

inline std::string MaskName(const ::testing::TestParamInfo<unsigned>& info) {
  return info.param ? "sse2" : "portable";
}

}  // namespace zorl::test
