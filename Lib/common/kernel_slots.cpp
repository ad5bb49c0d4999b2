/*
 * Defines the process-wide kernel slots and the tables that let code look kernels up by index or
 * by pointer. The list in kernel_slots.def is expanded several times under different ZORL_SLOT
 * definitions, giving the slot variables, the name table and the switch cases, so their indices
 * agree with the KernelSlotIndex enum. Kernels marked pending get a placeholder that prints its
 * name and aborts when called.
 */
#include "Lib/common/kernel_slots.h"

#include <cstdio>
#include <cstdlib>

#include "Lib/common/kernel_placeholder.h"

void ZorlKernelMissing(const char* kernel_name) {
  std::fprintf(stderr, "codec kernel %s is not available in this build\n", kernel_name);
  std::abort();
}

// A slot's initial value: its portable kernel, or the placeholder named after
// it while that kernel is missing.
#define ZORL_PORTABLE_READY(slot, portable) (&portable)
// The kernel's name is a template argument, so each missing kernel gets its own function, which
// FindKernel can map back to that name.
#define ZORL_PORTABLE_PENDING(slot, portable) \
  (&zorl::PlaceholderKernel<slot##_fnt>::template Call<#portable>)
// Encoder-side kernels exist only in the builds that carry the encoder.
#if defined(ZORL_DECODER_ONLY)
#define ZORL_PORTABLE_ENCODER(slot, portable) ZORL_PORTABLE_PENDING(slot, portable)
#define ZORL_IS_PLACEHOLDER_ENCODER true
#else
#define ZORL_PORTABLE_ENCODER(slot, portable) ZORL_PORTABLE_READY(slot, portable)
#define ZORL_IS_PLACEHOLDER_ENCODER false
#endif

#define ZORL_SLOT(state, slot, portable, ret, params) slot##_fn slot = ZORL_PORTABLE_##state(slot, portable);
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT

namespace zorl {
namespace {

struct SlotEntry {
  const char* name;
  AnyKernel portable;
};

const SlotEntry kSlots[] = {
#define ZORL_SLOT(state, slot, portable, ret, params) {#slot, AsAnyKernel(ZORL_PORTABLE_##state(slot, portable))},
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
};
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kKernelSlotCount);

#define ZORL_X86_READY(slot, kernel) (&kernel)
#define ZORL_X86_PENDING(slot, kernel) (&zorl::PlaceholderKernel<slot##_fnt>::template Call<#kernel>)

// Portable kernels come first, then the processor forms; placeholders are listed too, so a slot
// still holding one can be recognised.
const KernelInfo kKernels[] = {
#define ZORL_IS_PLACEHOLDER_READY false
#define ZORL_IS_PLACEHOLDER_PENDING true
#define ZORL_SLOT(state, slot, portable, ret, params) \
  {AsAnyKernel(ZORL_PORTABLE_##state(slot, portable)), #portable, ZORL_IS_PLACEHOLDER_##state},
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
#define ZORL_X86_KERNEL(state, slot, kernel, group) \
  {AsAnyKernel(ZORL_X86_##state(slot, kernel)), #kernel, ZORL_IS_PLACEHOLDER_##state},
#include "Lib/x86/kernels_x86.def"
#undef ZORL_X86_KERNEL
};

}  // namespace

const char* KernelSlotName(int index) {
  return index >= 0 && index < kKernelSlotCount ? kSlots[index].name : nullptr;
}

AnyKernel KernelSlotPortable(int index) {
  return index >= 0 && index < kKernelSlotCount ? kSlots[index].portable : nullptr;
}

// Slots are separate variables of different types, so a switch maps the index; it reads the
// pointer installed now, not the initial one.
AnyKernel KernelSlotValue(int index) {
  switch (index) {
#define ZORL_SLOT(state, slot, portable, ret, params) \
  case kSlot_##slot:                                  \
    return AsAnyKernel(::slot);
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
    default:
      return nullptr;
  }
}

// The cast back cannot check fn, so it must have the slot's own signature. An index out of range
// changes nothing.
void SetKernelSlot(int index, AnyKernel fn) {
  switch (index) {
#define ZORL_SLOT(state, slot, portable, ret, params) \
  case kSlot_##slot:                                  \
    ::slot = reinterpret_cast<slot##_fn>(fn);         \
    break;
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
    default:
      break;
  }
}

const KernelInfo* FindKernel(AnyKernel fn) {
  for (const KernelInfo& k : kKernels) {
    if (k.fn == fn) return &k;
  }
  return nullptr;
}

}  // namespace zorl
