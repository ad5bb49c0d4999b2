// The codec's kernel slots.
//
// Every operation whose speed depends on the processor is called through a
// process-wide function pointer named after the operation. Each slot starts
// out holding its portable kernel (C_...); the processor dispatch may point it
// at a faster kernel of the same contract. Callers always call the slot.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;
struct BlockMotionRecord;
struct BlockDescriptor;
struct SectionReader;
struct SectionBuffer;

// For each slot: <slot>_fnt, the kernel's function type; <slot>_fn, the
// pointer type; the slot itself; and, once written, its portable kernel.
#define ZORL_SLOT(state, slot, portable, ret, params) \
  using slot##_fnt = ret params;                      \
  using slot##_fn = slot##_fnt*;                      \
  extern slot##_fn slot;                              \
  ZORL_DECLARE_PORTABLE_##state(slot, portable)
#define ZORL_DECLARE_PORTABLE_READY(slot, portable) slot##_fnt portable;
#define ZORL_DECLARE_PORTABLE_PENDING(slot, portable)
#if defined(ZORL_DECODER_ONLY)
#define ZORL_DECLARE_PORTABLE_ENCODER(slot, portable)
#else
#define ZORL_DECLARE_PORTABLE_ENCODER(slot, portable) slot##_fnt portable;
#endif
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
#undef ZORL_DECLARE_PORTABLE_READY
#undef ZORL_DECLARE_PORTABLE_PENDING
#undef ZORL_DECLARE_PORTABLE_ENCODER

// Processor forms that have been written are declared with their slot's type.
#define ZORL_X86_KERNEL(state, slot, kernel, group) ZORL_DECLARE_X86_##state(slot, kernel)
#define ZORL_DECLARE_X86_READY(slot, kernel) slot##_fnt kernel;
#define ZORL_DECLARE_X86_PENDING(slot, kernel)
#include "Lib/x86/kernels_x86.def"
#undef ZORL_X86_KERNEL
#undef ZORL_DECLARE_X86_READY
#undef ZORL_DECLARE_X86_PENDING

namespace zorl {

enum KernelSlotIndex : int {
#define ZORL_SLOT(state, slot, portable, ret, params) kSlot_##slot,
#include "Lib/common/kernel_slots.def"
#undef ZORL_SLOT
  kKernelSlotCount
};

// A kernel pointer with its type erased, for tables and introspection.
using AnyKernel = void (*)();

struct KernelInfo {
  AnyKernel fn;
  const char* name;
  bool placeholder;
};

// Slot by index: its name, current value and portable kernel.
const char* KernelSlotName(int index);
AnyKernel KernelSlotValue(int index);
AnyKernel KernelSlotPortable(int index);
void SetKernelSlot(int index, AnyKernel fn);

// Every kernel the library knows (portable kernels and processor forms),
// with placeholders marked. Returns null for an unknown pointer.
const KernelInfo* FindKernel(AnyKernel fn);

template <typename F>
AnyKernel AsAnyKernel(F* fn) {
  return reinterpret_cast<AnyKernel>(fn);
}

}  // namespace zorl
