// The PowerPC build's kernel selection on this machine: whatever the
// processor features (forced or reported) and whatever the AltiVec flag,
// every slot keeps its portable kernel, and the chroma DC calibration runs
// the portable transforms.
#include <gtest/gtest.h>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Platform/cpu_features.h"

namespace {

using namespace zorl::platform;

void ExpectEverySlotPortable(const char* when) {
  int changed = 0;
  for (int i = 0; i < zorl::kKernelSlotCount; ++i) {
    if (zorl::KernelSlotValue(i) != zorl::KernelSlotPortable(i)) {
      ADD_FAILURE() << when << ": slot " << zorl::KernelSlotName(i) << " holds a processor form";
      ++changed;
    }
  }
  EXPECT_EQ(changed, 0) << when;
  EXPECT_EQ(chroma_center_dct, 1024) << when;
}

TEST(PpcDispatch, EverySlotStaysPortableForEveryFeatureMask) {
  // As the environment's ZORL_CPU_FEATURES leaves the process.
  ZorlInitCommonProcessState();
  ExpectEverySlotPortable("first selection");
  const unsigned masks[] = {0u, kCpuSSE, kCpuSSE2, kCpuSSE3, kCpuSSE | kCpuSSE2, kCpuSSE | kCpuSSE2 | kCpuSSE3};
  for (int altivec : {0, 1}) {
    hasAltivec = altivec;
    for (unsigned mask : masks) {
      zorl::ResetKernelDispatchForTest(mask);
      ExpectEverySlotPortable(("mask " + std::to_string(mask) + " altivec " + std::to_string(altivec)).c_str());
    }
  }
  hasAltivec = 0;
}

}  // namespace
