// Reports what this build of the codec library does on this machine: the
// processor features in force, the kernel installed in every slot and the
// count of processor forms that no slot receives.
#include <cstdio>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/unslotted_forms.h"
#include "Platform/cpu_features.h"

int main() {
  using namespace zorl;
  const unsigned mask = platform::CpuFeatures();
  std::printf("processor features: %s%s%s%s%s\n", mask ? "" : "none", (mask & platform::kCpuSSE) ? "sse " : "",
              (mask & platform::kCpuSSE2) ? "sse2 " : "", (mask & platform::kCpuSSE3) ? "sse3 " : "",
              (mask & platform::kCpuAVX2) ? "avx2" : "");
  ZorlInitCompressorProcessState();
  for (int i = 0; i < kKernelSlotCount; ++i) {
    const KernelInfo* k = FindKernel(KernelSlotValue(i));
    std::printf("%-28s %s\n", KernelSlotName(i), k ? k->name : "?");
  }
  std::printf("%d slots; chroma_center_dct = %d\n", kKernelSlotCount, chroma_center_dct);

  // The forms no slot receives are called directly, or by nothing; each is
  // checked against its portable twin by checkasm_full.
  int count = 0;
  x86::UnslottedForms(&count);
  std::printf("processor forms no slot receives: %d\n", count);
  return 0;
}
