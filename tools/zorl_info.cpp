// Reports what this build of the codec library does on this machine: the
// processor features in force and the kernel installed in every slot.
#include <cstdio>

#include "Lib/cpu_dispatch.h"
#include "Lib/kernel_slots.h"
#include "Platform/cpu_features.h"

int main() {
  using namespace zorl;
  const unsigned mask = platform::CpuFeatures();
  std::printf("processor features: %s%s%s%s\n", mask ? "" : "none", (mask & platform::kCpuSSE) ? "sse " : "",
              (mask & platform::kCpuSSE2) ? "sse2 " : "", (mask & platform::kCpuSSE3) ? "sse3" : "");
  ZorlInitCompressorProcessState();
  int written = 0;
  for (int i = 0; i < kKernelSlotCount; ++i) {
    const KernelInfo* k = FindKernel(KernelSlotValue(i));
    const bool ready = k && !k->placeholder;
    written += ready;
    std::printf("%-28s %-36s %s\n", KernelSlotName(i), k ? k->name : "?", ready ? "" : "(not written yet)");
  }
  std::printf("%d of %d slots hold a written kernel; chroma_center_dct = %d\n", written, kKernelSlotCount,
              chroma_center_dct);
  return 0;
}
