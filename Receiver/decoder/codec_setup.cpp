/*
 * Builds and releases the decoder instances, each living in its own zeroed memory block. InitCodec
 * holds MemoryMux while CreateAll reads the global size settings, makes the slices in order and
 * then links them. CreateSlice leaves a partly built slice in its slot on failure, and InitCodec
 * clears every slot afterwards. CloseCodec empties the slots through the same ReleaseSlice.
 */
#include "Receiver/decoder/codec_setup.h"

#include <atomic>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/zeroed_block.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/config/config_globals.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

_CodecInstanceStruct* pCI = nullptr;
_CodecInstanceStruct *pCI1 = nullptr, *pCI2 = nullptr, *pCI3 = nullptr, *pCI4 = nullptr, *pCI5 = nullptr,
                     *pCI6 = nullptr, *pCI7 = nullptr;
void* pMemoryBlock = nullptr;
void *pMemoryBlock1 = nullptr, *pMemoryBlock2 = nullptr, *pMemoryBlock3 = nullptr, *pMemoryBlock4 = nullptr,
     *pMemoryBlock5 = nullptr, *pMemoryBlock6 = nullptr, *pMemoryBlock7 = nullptr;

namespace {

// These tables hold the addresses of the named globals, so a write through an index changes the
// global that other code reads.
_CodecInstanceStruct** const kInstances[kCodecSliceCount] = {&pCI, &pCI1, &pCI2, &pCI3, &pCI4, &pCI5, &pCI6, &pCI7};
void** const kBlocks[kCodecSliceCount] = {&pMemoryBlock,  &pMemoryBlock1, &pMemoryBlock2, &pMemoryBlock3,
                                          &pMemoryBlock4, &pMemoryBlock5, &pMemoryBlock6, &pMemoryBlock7};
int* const kSliceW[kCodecSliceCount] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
int* const kSliceH[kCodecSliceCount] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};

std::atomic<int> g_failSlice{-1};

// Only the block is freed, as the instance was created from that block's pool. Both pointers are
// cleared together so that no instance pointer outlives its memory. It also runs on slots that are
// already empty.
void ReleaseSlice(int i) {
  CodecFreeZeroedBlock(*kBlocks[i]);
  *kBlocks[i] = nullptr;
  *kInstances[i] = nullptr;
}

// One instance for slice i of w x h. False (message printed) when the size
// is refused or the block cannot be had or made into a decoder.
bool CreateSlice(int i, int w, int h) {
  // Sides below 16, zero and negative ones included, are raised to 16 before the upper limit is
  // tested.
  if (w <= 16) w = 16;
  if (h <= 16) h = 16;
  ReleaseSlice(i);
  if (w > kMaxCodecSide || h > kMaxCodecSide) {
    StdOutPrint("Codec picture size refused: %dx%d (at most %dx%d)\n", w, h, kMaxCodecSide, kMaxCodecSide);
    return false;
  }
  const int32_t size = CodecGetDecompressorMemory(w, h, ColorSpace);
  void* block = nullptr;
  // A size of zero or less, or a slice picked by the test hook, leaves block null and takes the
  // allocation-error path.
  if (size > 0 && g_failSlice.load() != i) block = CodecAllocZeroedBlock(static_cast<size_t>(size));
  if (!block) {
    StdOutPrint("Codec Memory Allocation error (size=%dMB), %dx%d\n", size / 1048576, w, h);
    return false;
  }
  *kBlocks[i] = block;
  CodecInitZeroedMemory(block, size);  // fresh zero pages: no clearing
  _CodecInstanceStruct* inst = CodecCreateInstance(CodecPoolOf(block), ColorSpace);
  // The block is already in its slot, so the failure returns from here on need not free it. The
  // instance enters its slot only once the decoder is set up.
  if (!inst) {
    StdOutPrint("Codec instance could not be created in its block (size=%dMB), %dx%d\n", size / 1048576, w, h);
    return false;
  }
  inst->FrameRate = static_cast<float>(FPS);
  inst->Threads = 0;
  if (!CodecInitDecompressor(inst, w, h)) {
    StdOutPrint("Codec decoder could not be set up in its block (size=%dMB), %dx%d\n", size / 1048576, w, h);
    return false;
  }
  inst->VideoOutFormat = -1;
  *kInstances[i] = inst;
  StdOutPrint("CodecInitDecompressor ...%dx%d...Enable2Slice=%d MultipleCPU=%d\n", w, h, int(Enable2Slice), inst->Threads);
  return true;
}

// Both instances must exist, so CreateAll links only after all its slices have been made.
void Link(int a, int b) {
  (*kInstances[a])->NextSlice = *kInstances[b];
  (*kInstances[b])->PrevSlice = *kInstances[a];
}

// The eight-slice heights: the last band covers the rest of the picture,
// or the layout becomes uniform when that rest is too small. Returns the
// height of slice 4.
int SettleEightSliceHeights(bool twoPictures) {
  if (twoPictures || SliceH7 < 1) SliceH7 = SliceH3;
  // Rounds the rest up to a multiple of 16: H = 2160 with SliceH0 = 272 leaves 256, which stays
  // 256.
  if (H > 1080) SliceH7 = ((H - 7 * SliceH0 + 15) / 16) * 16;
  if (SliceH7 <= 15) {
    // Uniform layout: H = 1080 gives seven bands of 128, and the remaining 184 lines round up to
    // 192. The slice height globals are overwritten.
    const int h = (H / 128) * 16;
    for (int i = 0; i < 7; ++i) *kSliceH[i] = h;
    SliceH7 = ((H - 7 * h + 15) / 16) * 16;
    return h;
  }
  return SliceH4;
}

bool CreateAll() {
  LCD_PRINT_2("Starting codec ...%dx%d...", int(W), int(H));
  StdOutPrint("Starting codec ...%dx%d...Enable2Slice=%d n", int(W), int(H), int(Enable2Slice));
  if (Enable2Slice == 0) {
    if (!CreateSlice(0, W, H)) return false;
    StdOutPrint("\nDecoder initialized, picture size=%dx%d\n", int(W), int(H));
    return true;
  }
  // Eight slices at 1920x1080 count as two pictures of four slices; 3840x2160 is one picture of
  // eight.
  const bool twoPictures = Enable2Slice > 7 && !(H == 2160 || (W != 1920 && W != 1280));
  // The eight-slice heights are settled before any slice is made, so that
  // slices 0 to 3 are made at the heights the slice threads expect of them.
  const int h4 = Enable2Slice > 7 ? SettleEightSliceHeights(twoPictures) : 0;
  if (!CreateSlice(0, SliceW0, SliceH0) || !CreateSlice(1, SliceW1, SliceH1)) return false;
  if (Enable2Slice > 3 && (!CreateSlice(2, SliceW2, SliceH2) || !CreateSlice(3, SliceW3, SliceH3))) return false;
  if (Enable2Slice > 7) {
    const int h = h4;
    if (!CreateSlice(4, SliceW4, h) || !CreateSlice(5, SliceW5, SliceH5) || !CreateSlice(6, SliceW6, SliceH6) ||
        !CreateSlice(7, SliceW7, SliceH7)) {
      return false;
    }
  }
  Link(0, 1);
  if (Enable2Slice > 3) {
    Link(1, 2);
    Link(2, 3);
  }
  if (Enable2Slice > 7) {
    // Leaving out this link keeps 0 to 3 and 4 to 7 as separate chains, one for each picture.
    if (!twoPictures) Link(3, 4);
    Link(4, 5);
    Link(5, 6);
    Link(6, 7);
  }
  StdOutPrint("\nDecoder initialized, %d Slices. Picture size=%dx%d  3DMode=%d\n", int(Enable2Slice), int(W), int(H),
              twoPictures ? 1 : 0);
  return true;
}

}  // namespace

// An index outside 0 to 7 gives null instead of reading past the table. No lock is taken here.
_CodecInstanceStruct* SliceInstance(int i) {
  return i >= 0 && i < kCodecSliceCount ? *kInstances[i] : nullptr;
}

int InitCodec() {
  EnterCriticalSection(&MemoryMux);
  const bool made = CreateAll();
  // Every later step expects the whole layout: a run without it ends.
  if (!made) {
    // Covers all eight slots, since creation can stop at any slice.
    for (int i = 0; i < kCodecSliceCount; ++i) ReleaseSlice(i);
  }
  LeaveCriticalSection(&MemoryMux);
  return made ? 0 : 1;
}

int CloseCodec() {
  EnterCriticalSection(&MemoryMux);
  // Slice 0 is made first in every layout, so a null block here means there is nothing to release,
  // as after a failed InitCodec or an earlier close.
  if (pMemoryBlock) {
    StdOutPrint("Close video codec...\n");
    ReleaseSlice(0);
    for (int i = 1; i < kCodecSliceCount; ++i) ReleaseSlice(i);
    StdOutPrint("video codec closed...\n");
  }
  LeaveCriticalSection(&MemoryMux);
  return 0;
}

void CodecSetZeroFlags(_CodecInstanceStruct* inst) { inst->VideoOutFormat = Enable2Slice == 0 ? -1 : -2; }

// Takes effect at the next creation of that slice and stays set until another value is stored.
void FailCodecBlockAllocationForTest(int slice) { g_failSlice.store(slice); }

}  // namespace zorl::receiver
