// Which transforms the dispatch installs with SSE2 in each build, and the
// chroma DC reference it calibrates through them.
#include <gtest/gtest.h>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/fdct.h"
#include "Lib/common/idct.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/transforms_sse2.h"
#include "Platform/cpu_features.h"

namespace {

using zorl::AsAnyKernel;
using zorl::KernelSlotValue;

TEST(TransformDispatch, Sse2FormsInstalledAndChromaCentreCalibrated) {
  CodecInitCPUDependentPointers();
  const unsigned saved = zorl::platform::CpuFeatures();
  zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE | zorl::platform::kCpuSSE2);

  EXPECT_EQ(KernelSlotValue(zorl::kSlot_IDCT), AsAnyKernel(&SSE2_IEEE_idct));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_IDCT_short), AsAnyKernel(&SSE2_IEEE_idct_short));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_IDCT_NoAntiGibbs), AsAnyKernel(&SSE2_IEEE_IDCT_NoAntiGibbs));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_SHORT2BYTE), AsAnyKernel(&SSE2_SHORT2BYTE));
  // The forward transform is the encoder's: decoder-only builds keep the
  // portable one and calibrate with it.
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_FDCT),
            zorl::kDecoderOnlyDispatch ? AsAnyKernel(&C_IEEE_FDCT) : AsAnyKernel(&SSE2_IEEE_fdct));
  EXPECT_EQ(chroma_center_dct, 1024);

  // Without SSE2 the portable kernels stay and give the same reference.
  zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE);
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_FDCT), AsAnyKernel(&C_IEEE_FDCT));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_IDCT), AsAnyKernel(&C_IEEE_IDCT));
  EXPECT_EQ(chroma_center_dct, 1024);

  zorl::ResetKernelDispatchForTest(saved);
}

}  // namespace
