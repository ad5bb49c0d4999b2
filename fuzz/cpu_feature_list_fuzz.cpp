// The feature override comes from the environment: any text must parse to a
// known mask or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/cpu_features.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto mask = zorl::platform::ParseCpuFeatureList(text)) {
    constexpr uint32_t kKnown = zorl::platform::kCpuSSE | zorl::platform::kCpuSSE2 | zorl::platform::kCpuSSE3 |
                                zorl::platform::kCpuAVX2;
    if (*mask & ~kKnown) std::abort();
  }
  return 0;
}
