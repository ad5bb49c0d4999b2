// The receiver's decoder instances: one for a single picture, or one per
// slice (2, 4 or 8), each in a memory block of its own, the slices of one
// picture linked into chains. Created once at start-up, released at
// shutdown; a new size or slice layout takes a restart of the process.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

namespace zorl::receiver {

constexpr int kCodecSliceCount = 8;
// The largest side a decoder instance is made for; larger settings are
// refused before any size is computed.
constexpr int kMaxCodecSide = 4096;

// Instances of slices 0 to 7 (pCI alone for a single picture) and their
// memory blocks. Guarded by MemoryMux.
extern _CodecInstanceStruct* pCI;
extern _CodecInstanceStruct *pCI1, *pCI2, *pCI3, *pCI4, *pCI5, *pCI6, *pCI7;
extern void* pMemoryBlock;
extern void *pMemoryBlock1, *pMemoryBlock2, *pMemoryBlock3, *pMemoryBlock4, *pMemoryBlock5, *pMemoryBlock6,
    *pMemoryBlock7;

// The instance of slice i (0..7), null when it does not exist.
_CodecInstanceStruct* SliceInstance(int i);

// Creates the instances for W, H, Enable2Slice, ColorSpace, FPS and the
// slice sizes (settling the eight-slice heights first). Returns 0, or 1 (the
// run-failed exit status) when a size is refused or a block cannot be
// allocated or initialised: the message is printed, every block made so far
// is released, and start-up ends the run with that status.
int InitCodec();
// Releases every block; returns 0.
int CloseCodec();
// Before each decode: nothing is converted into an output layout (-1 single
// picture, -2 sliced).
void CodecSetZeroFlags(_CodecInstanceStruct* inst);

// Test hook: the allocation of the block of slice `slice` fails (-1: none).
void FailCodecBlockAllocationForTest(int slice);

}  // namespace zorl::receiver
