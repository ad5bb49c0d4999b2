// Reports what this build of the codec library does on this machine: the
// processor features in force and the kernel installed in every slot.
#include <cstdio>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/unslotted_forms.h"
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
  // slots keep the portable kernel until they are. The count covers the
  // forms that no slot receives as well.
  int count = 0;
  const ProcessorForm* forms = ProcessorForms(&count);
  int unslotted_count = 0;
  const x86::UnslottedForm* unslotted = x86::UnslottedForms(&unslotted_count);
  int missing = 0;
  for (int i = 0; i < count; ++i) missing += !forms[i].written;
  for (int i = 0; i < unslotted_count; ++i) missing += !unslotted[i].written;
  std::printf("\nprocessor forms not written yet (%d of %d):\n", missing, count + unslotted_count);
  for (int i = 0; i < count; ++i) {
    if (!forms[i].written) std::printf("  %-36s for %s\n", forms[i].name, forms[i].slot);
  }
  for (int i = 0; i < unslotted_count; ++i) {
    if (!unslotted[i].written) std::printf("  %-36s no slot (%s)\n", unslotted[i].name, unslotted[i].tool);
  }
  return 0;
}
