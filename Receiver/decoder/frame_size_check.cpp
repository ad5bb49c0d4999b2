/*
 * Compares the picture size and slice layout a frame carries with the sizes in force and with the
 * decoder instances. A single picture that differs stores its size in W and H and stops the loop
 * at once. A sliced one first writes its header sizes into the shared SliceW and SliceH globals
 * and then looks for a disagreement; on one it either adopts the new size and stops the loop, or
 * blanks the frame's video and counts it. The slice sizes outlast the call, so the next frame
 * starts from them.
 */
#include "Receiver/decoder/frame_size_check.h"

#include <span>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

int* const kSliceW[kCodecSliceCount] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
int* const kSliceH[kCodecSliceCount] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};

// n stays 0, which counts as an absent slice, if RestoreSize stores nothing.
uint32_t StoredLength(const FrameType& frame, int i) {
  uint32_t n = 0;
  RestoreSize(std::span<const uint8_t>(frame.slices[i], kSliceAreaBytes), &n);
  return n;
}

// The codec header follows the four-byte length, hence the offset of 4.
bool ReadSliceHeader(const FrameType& frame, int i, int* w, int* h) {
  int32_t type = 0, flag = 0;
  return CodecReadHeader(std::span<const uint8_t>(frame.slices[i], kSliceAreaBytes).subspan(4), &type, w, h, &flag) != 0;
}

// A missing instance counts as size 0, so a slice that arrives without one shows up as a
// difference.
int Width(const _CodecInstanceStruct* inst) { return inst ? inst->Width : 0; }
int Height(const _CodecInstanceStruct* inst) { return inst ? inst->Height : 0; }

int StopForRestart() {
  EmergencyExit = 3;
  return 1;
}

int CheckSingle(FrameType& frame, int* badFrames) {
  *badFrames = 0;
  if (frame.videoBytes <= kAbsentSliceBytes) return 0;
  int w = 0, h = 0;
  if (!ReadSliceHeader(frame, 0, &w, &h)) return 0;
  // The instance height is compared too: a frame that matches W and H still restarts when pCI is
  // missing or was made for another height.
  if (w == W && h == H && H == Height(pCI)) return 0;
  PrintLogEcho("Switching video resolution, old=%dx%d, new %dx%d  videoLen=%d\n", int(W), int(H), w, h, frame.videoBytes);
  W = w;
  H = h;
  // Heights below 480 are doubled before the standard is chosen: 240 and 480 both lead to
  // CheckStandard(0), 288 and 576 to CheckStandard(1).
  const int lines = h >= 480 ? h : 2 * h;
  if (lines == 480) CheckStandard(0);
  if (lines == 576) CheckStandard(1);
  return StopForRestart();
}

int CheckSliced(FrameType& frame, int* badFrames) {
  const int n = Enable2Slice;
  int oldW[kCodecSliceCount], oldH[kCodecSliceCount];
  uint32_t length[kCodecSliceCount];
  // The sizes are copied before the next loop overwrites the globals; the tests below need both
  // the old and the new values.
  for (int i = 0; i < kCodecSliceCount; ++i) {
    oldW[i] = *kSliceW[i];
    oldH[i] = *kSliceH[i];
    length[i] = StoredLength(frame, i);
  }
  int headersRead = 0;
  for (int i = 0; i < kCodecSliceCount; ++i) {
    if (length[i] <= kAbsentSliceBytes) continue;
    int w = 0, h = 0;
    // A slice with an unreadable header keeps the size already stored, which may be the one just
    // passed on by its predecessor.
    if (!ReadSliceHeader(frame, i, &w, &h)) continue;
    *kSliceW[i] = w;
    *kSliceH[i] = h;
    ++headersRead;
    // Slices 1 to 3 default to their predecessor's size.
    if (i < 3) {
      *kSliceW[i + 1] = w;
      *kSliceH[i + 1] = h;
    }
  }
  const int candidateW = oldW[0];
  int candidateH = 0;
  // The sum uses the heights stored before this frame. When only the height changes, the first
  // such frame can still match H and be skipped; the next one then sums the new heights and
  // restarts.
  for (int i = 0; i < n && i < kCodecSliceCount; ++i) candidateH += oldH[i];
  // Slice heights can add up to more than the picture: four of 272 give 1088, taken as 1080, and
  // four of 192 give 768, taken as 720.
  if (n <= 4) {
    if (candidateH >= 720 && candidateH < 1080) candidateH = 720;
    else if (candidateH >= 1080 && candidateH < 2160) candidateH = 1080;
  }
  (void)candidateW;

  // Any nonzero code means a disagreement. Later tests overwrite earlier ones, so the logged value
  // names the last test that hit.
  int code = 0;
  if (headersRead >= 2 && (oldW[0] != W || Width(pCI) != SliceW0 || oldW[1] != SliceW1 ||
                           (n > 2 && oldW[2] != SliceW2) || (n > 3 && oldW[3] != SliceW3))) {
    code = 1;
  }
  if ((Width(pCI) != SliceW0 || Height(pCI) != SliceH0) && length[0] > kAbsentSliceBytes) code = 20;
  for (int i = 1; i < n && i < kCodecSliceCount; ++i) {
    const _CodecInstanceStruct* inst = SliceInstance(i);
    // Slice 7 is compared by width only; a different height there raises no code.
    const bool differs = i == 7 ? Width(inst) != *kSliceW[i]
                                : Width(inst) != *kSliceW[i] || Height(inst) != *kSliceH[i];
    if (differs && length[i] > kAbsentSliceBytes) code = 20 + i;
  }
  if (GetProfInt("Enable2Slice", 0) != n) code = 3;
  if (code == 0) {
    *badFrames = 0;
    return 0;
  }
  PrintLogEcho("Need restart on resoltion or slice change: need_restart=%d\n", code);
  PrintLogEcho("Slices data [%3d %3d %3d %3d :: %3d %3d %3d %3d]", length[0], length[1], length[2], length[3],
               length[4], length[5], length[6], length[7]);
  PrintLogEcho("SliceW0=%d,SliceW1=%d,SliceW2=%d,SliceW3=%d\n", SliceW0, SliceW1, SliceW2, SliceW3);
  if (n == 8) PrintLogEcho("SliceW4=%d,SliceW5=%d,SliceW6=%d,SliceW7=%d\n", SliceW4, SliceW5, SliceW6, SliceW7);
  PrintLogEcho("SliceH0=%d,SliceH1=%d,SliceH2=%d,SliceH3=%d\n", SliceH0, SliceH1, SliceH2, SliceH3);
  if (n == 8) PrintLogEcho("SliceH4=%d,SliceH5=%d,SliceH6=%d,SliceH7=%d\n", SliceH4, SliceH5, SliceH6, SliceH7);
  PrintLogEcho("W0=%d,W1=%d,W2=%d,W3=%d\n", oldW[0], oldW[1], oldW[2], oldW[3]);
  if (n == 8) PrintLogEcho("W4=%d,W5=%d,W6=%d,W7=%d\n", oldW[4], oldW[5], oldW[6], oldW[7]);
  PrintLogEcho("H0=%d,H1=%d,H2=%d,H3=%d\n", oldH[0], oldH[1], oldH[2], oldH[3]);
  if (n == 8) PrintLogEcho("H4=%d,H5=%d,H6=%d,H7=%d\n", oldH[4], oldH[5], oldH[6], oldH[7]);

  // A changed size restarts at once. With the size unchanged, counts 0 to 4 skip the frame, and
  // the sixth disagreement in a row restarts.
  if (W != SliceW0 || H != candidateH || *badFrames >= kMaxBadFrames) {
    PrintLogEcho("Before ADJ newW=%d,newH=%d\n", int(W), int(H));
    W = SliceW0;
    H = candidateH;
    PrintLogEcho("After ADJ newW=%d,newH=%d\n", int(W), int(H));
    return StopForRestart();
  }
  ++*badFrames;
  // With no video bytes the later steps treat the pass as one without a picture.
  frame.videoBytes = 0;
  PrintLogEcho("Possible bad frame? skipping newW=%d,newH=%d\n", int(W), int(H));
  if (n == 4) {
    PrintLogEcho("PCI: W0=%d,W1=%d,W2=%d,W3=%d\n", Width(pCI), Width(pCI1), Width(pCI2), Width(pCI3));
    PrintLogEcho("PCI: H0=%d,H1=%d,H2=%d,H3=%d\n", Height(pCI), Height(pCI1), Height(pCI2), Height(pCI3));
  }
  return 0;
}

}  // namespace

int CheckFramePictureSize(FrameType& frame, int* badFrames) {
  return Enable2Slice == 0 ? CheckSingle(frame, badFrames) : CheckSliced(frame, badFrames);
}

}  // namespace zorl::receiver
