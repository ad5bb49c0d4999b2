// Decoding a sliced picture: the eight slice threads decode their slices
// in parallel into the destination, the decoder thread waits for all of
// them, then the chained instances rotate their pictures together.
#include "Lib/decoder/decompress_frame.h"
#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/slice_threads.h"
#include "Receiver/decoder/standby_picture.h"
#include "Receiver/output/video/video_output_component.h"
#include "Receiver/decoder/decoder_thread.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

uint8_t* ReserveFrameSlot() {
  CVideoOutputComponent* video = VideoSubsystem;
  if (video == nullptr) return nullptr;
  video->EnterLock();
  const bool packed = video->Direct422Mode != 0 && video->iW == W && video->IsOpen;
  const size_t vanc = size_t(video->VANC_lines) * size_t(video->mW) * 2;
  video->LeaveLock();
  if (!packed) return nullptr;
  uint8_t* slot = video->GetEmptyFramePtr();
  return slot ? slot + vanc : nullptr;
}

void ReturnFrameSlot(PassPicture& pic) {
  if (pic.slot == nullptr) return;
  if (CVideoOutputComponent* video = VideoSubsystem) video->ReturnEmptyFramePtr(pic.slot);
  pic.slot = nullptr;
}

namespace {

// The end of a recording, raised while the last picture's slices decode,
// sets the done events early: slice i is waited for until it has really
// finished this picture. False when another stop code, the shutdown or the
// thread's end cuts the wait short.
bool WaitForSliceOfLastPicture(int i, uint32_t picture) {
  while (DecodeSliceFinished[i].load() != picture) {
    if (EmergencyExit.load() != kSlicesEndOfRecording || TerminateMainDecoder.load() != 0 ||
        DecodeSliceThread[i].load() == nullptr) {
      return false;
    }
    // The early set stays until reset; the slice's own set after it is
    // seen by the next wait or by the number above.
    if (WaitForSingleObject(DecodeSliceDone[i].load(), 10) == WAIT_OBJECT_0) ResetEvent(DecodeSliceDone[i].load());
  }
  return true;
}

}  // namespace

bool DecodeSlicedPicture(DecoderRun& run, PassPicture& pic) {
  const size_t luma = size_t(W) * size_t(H);
  pic.width = W;
  pic.height = H;
  pic.slot = ReserveFrameSlot();
  int packedMode = 0;
  if (pic.slot != nullptr) {
    CVideoOutputComponent* video = VideoSubsystem;
    video->EnterLock();
    packedMode = video->Direct422Mode;
    DecodeSliceDevicePitch = video->DevicePitch;
    DecodeSliceVancLines = video->VANC_lines;
    video->LeaveLock();
    pic.Y = pic.slot;
    pic.U = pic.V = nullptr;
  } else {
    pic.Y = IntelVideoBufferT;
    pic.U = pic.Y ? pic.Y + luma : nullptr;
    pic.V = pic.U ? pic.U + (ColorSpace != 0 ? luma / 2 : luma / 4) : nullptr;
  }
  if (pic.Y == nullptr) return true;

  EnterCriticalSection(&MemoryMux);
  DecodeSliceY = pic.Y;
  DecodeSliceU = pic.U;
  DecodeSliceV = pic.V;
  DecodeSlice_is_direct_422 = packedMode;
  const uint32_t picture = DecodeSlicePicture.load() + 1;
  DecodeSlicePicture.store(picture);
  for (int i = 0; i < kSliceThreadCount; ++i) ResetEvent(DecodeSliceDone[i].load());
  for (int i = 0; i < kSliceThreadCount; ++i) SetEvent(DecodeSlice[i].load());
  ReleaseDecoderMutex(run);
  for (int i = 0; i < kSliceThreadCount; ++i) {
    WaitForSingleObject(DecodeSliceDone[i].load(), INFINITE);
    // A stop code, or the shutdown setting the done events to end this
    // wait: the slices still running finish on their own. The end of the
    // recording lets the last picture finish.
    if ((EmergencyExit.load() != 0 || TerminateMainDecoder.load() != 0) && !WaitForSliceOfLastPicture(i, picture)) {
      LeaveCriticalSection(&MemoryMux);
      TakeDecoderMutex(run);
      ReturnFrameSlot(pic);
      return false;
    }
  }
  // MemoryMux is released before DecoderMutex is taken again: taking
  // DecoderMutex while holding MemoryMux would invert the order in which
  // every other path takes the two.
  LeaveCriticalSection(&MemoryMux);
  TakeDecoderMutex(run);
  for (int i = 0; i < kCodecSliceCount; ++i) {
    const bool inLayout = i < 2 || (i < 4 && Enable2Slice > 3) || Enable2Slice > 7;
    if (_CodecInstanceStruct* inst = SliceInstance(i); inst != nullptr && inLayout) CodecSwapFramesDecoder(inst);
  }
  return true;
}

}  // namespace zorl::receiver
