// Copying one ring entry out to the decoder. An entry whose counts lie
// beyond its areas, or whose slice lengths lie beyond their slice areas, is
// dropped instead: copying it would read past the entry.
#include <cstring>
#include <span>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr int32_t kSlicePrefixBytes = 4;
// The length in the prefix doesn't count the prefix itself, and HandOutFrame copies both, so the
// longest accepted slice ends exactly at the end of its area.
constexpr int32_t kMaxSliceFrameBytes = kSliceAreaBytes - kSlicePrefixBytes;  // 276476
constexpr int32_t kMaxSlicedVideoBytes = 1105920;

// Rounds the slice setting down to a layout of 8, 4 or 2 slices: 5 gives 4, 3 gives 2, and 1 still
// gives 2. Zero means the picture lies unsliced in the first slice area.
int SlicesCopied(int sliceCount) {
  if (sliceCount == 0) return 0;
  if (sliceCount >= 8) return 8;
  return sliceCount >= 4 ? 4 : 2;
}

uint32_t SliceLength(const FrameType& e, int s) {
  uint32_t n = 0;
  RestoreSize(std::span<const uint8_t>(e.slices[s], kSlicePrefixBytes), &n);
  return n;
}

// Must pass before anything is copied, since the counts and slice prefixes in the entry become
// memcpy lengths.
bool EntryFits(const FrameType& e, const FrameType& out, int slices) {
  if (e.captionBytes < 0 || e.captionBytes >= kCaptionAreaBytes) return false;
  if (e.vancWords < 0 || e.vancWords >= kVancAreaWords) return false;
  if (e.audioBytes < 0 || e.audioBytes >= kPcmAreaBytes) return false;
  if (e.videoBytes < 0) return false;
  if (slices == 0) return e.videoBytes < kSliceAreaBytes;
  // With 8 slices the total isn't limited here; the per-slice check below bounds what gets copied.
  if (slices != 8 && e.videoBytes >= kMaxSlicedVideoBytes) return false;
  for (int s = 0; s < slices; ++s)
    if (SliceLength(e, s) > uint32_t(kMaxSliceFrameBytes)) return false;
  // Appended after what out already holds.
  return out.audioBytes + e.audioBytes <= kPcmAreaBytes && out.captionBytes + e.captionBytes <= kCaptionAreaBytes &&
         out.vancWords + e.vancWords <= kVancAreaWords;
}

// Count and read index move together under DTHRAED, the lock the frame-stack thread holds when it
// adds an entry. The check keeps the count from going below zero.
void LeaveRing() {
  EnterCriticalSection(&DTHRAED);
  if (stackFramesAvailable > 0) {
    --stackFramesAvailable;
    stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
  }
  LeaveCriticalSection(&DTHRAED);
}

}  // namespace

// Sound, captions and VANC are appended to what out already holds, while time stamps and picture
// are overwritten. On kHeld neither out nor the ring has changed.
HandOutResult HandOutFrame(FrameType* out, int32_t reserve) {
  prebuffer_start = 0;
  // After the end of a recording every frame left in the ring goes out,
  // however few packets remain behind it.
  bool ended = EndOfVideoFile != 0;
  if (stackFramesAvailable <= 0 || FrameStack == nullptr) return HandOutResult::kHeld;
  if (!ended) {
    int32_t buffered = ThreadedIndex;
    // The test for zero still holds the frame back when reserve is 0.
    if (buffered == 0 || buffered < reserve) return HandOutResult::kHeld;
  }
  const FrameType& e = FrameStack[stackReadIndex];
  int slices = SlicesCopied(Enable2Slice);
  if (!EntryFits(e, *out, slices)) {
    StdOutPrint("Frame memory overflow!\n");
    // ReadFrame_NonBlock goes round again with the same out after a drop, so the counts start from
    // zero. The entry has to leave the ring too, or the next round would meet it again.
    out->audioBytes = 0;
    out->captionBytes = 0;
    out->vancWords = 0;
    LeaveRing();
    return HandOutResult::kDropped;
  }
  out->audioTimeStamp = e.audioTimeStamp;
  out->videoTimeStamp = e.videoTimeStamp;
  out->ancTimeStamp = e.ancTimeStamp;
  out->sliceCount = e.sliceCount;
  std::memcpy(out->pcm + out->audioBytes, e.pcm, size_t(e.audioBytes));
  std::memcpy(out->captions + out->captionBytes, e.captions, size_t(e.captionBytes));
  std::memcpy(out->vanc + out->vancWords, e.vanc, size_t(e.vancWords) * sizeof(uint32_t));
  if (slices != 0) {
    for (int s = 0; s < slices; ++s)
      std::memcpy(out->slices[s], e.slices[s], size_t(kSlicePrefixBytes) + SliceLength(e, s));
  } else {
    std::memcpy(out->slices[0], e.slices[0], size_t(e.videoBytes));
  }
  // The counts are raised only after the copies, because the old values were the offsets to append
  // at.
  out->audioBytes += e.audioBytes;
  out->captionBytes += e.captionBytes;
  out->vancWords += e.vancWords;
  out->videoBytes = e.videoBytes;
  // The slot is released after the last read from e; once released, the frame-stack thread may
  // fill it again. During a stop the entry stays in the ring.
  if (m_bQuit == 0) LeaveRing();
  // The frame-stack thread waits on this event while the ring is full, so it can notice the freed
  // slot.
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  return HandOutResult::kGiven;
}

}  // namespace zorl::receiver
