// Reports what this build of the codec library does on this machine: the
// processor features in force and the kernel installed in every slot.
#include <cstdio>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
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

  // Processor forms that are not written yet are never installed; their
  // slots keep the portable kernel until they are.
  int count = 0;
  const ProcessorForm* forms = ProcessorForms(&count);
  int missing = 0;
  for (int i = 0; i < count; ++i) missing += !forms[i].written;
  std::printf("\nprocessor forms not written yet (%d of %d):\n", missing, count);
  for (int i = 0; i < count; ++i) {
    if (!forms[i].written) std::printf("  %-36s for %s\n", forms[i].name, forms[i].slot);
  }
  return 0;
}
