// The chosen picture to the video output component; a frame slot reserved
// for this pass is always either queued with a picture or given back.
#include <algorithm>

#include "Lib/common/kernel_slots.h"
#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/slice_threads.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Transport/emergency_exit.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

// A planar picture (4:2:2 when VideoBufferColorSpace is 1) into a packed
// slot of the component; false when none could be reserved.
bool PackIntoSlot(PassPicture& pic) {
  CVideoOutputComponent* video = VideoSubsystem;
  uint8_t* slot = ReserveFrameSlot();
  if (slot == nullptr) return false;
  const int w = pic.width, h = pic.height;
  const bool is422 = VideoBufferColorSpace != 0;
  if (video->Direct422Mode == 2) {
    (is422 ? YUV422ToUYVY : YUV420ToUYVY)(pic.Y, pic.U, pic.V, slot, w, h, w, h, 2 * w);
  } else {
    (is422 ? YUV422ToYUY2 : YUV420ToYUY2)(pic.Y, pic.U, pic.V, slot, w, h, w, h, 2 * w);
  }
  pic.slot = slot;
  pic.Y = slot;
  pic.U = pic.V = nullptr;
  return true;
}

}  // namespace

bool OutputPicture(DecoderRun& run, PassPicture& pic) {
  const bool hasVideo = Temp.videoBytes != 0;
  bool output = false;
  if (!hasVideo) {
    output = pic.banner && !run.latency.ignoreFrame;
  } else if (run.latency.ignoreFrame) {
    run.latency.ignoredFrames += 1;
  } else {
    run.latency.ignoredFrames /= 2;
    output = true;
  }
  CVideoOutputComponent* video = VideoSubsystem;
  const bool single = Enable2Slice <= 1;
  if (output && single && pCI == nullptr) {
    // No decoder instance: the run cannot go on. The shutdown must not run
    // on this thread (it waits for this thread to end), so the thread
    // leaves and asks for it.
    StdOutPrint("No decoder instance for the picture; the run ends\n");
    ReturnFrameSlot(pic);
    MarkRunFailed();
    int32_t none = 0;
    EmergencyExit.compare_exchange_strong(none, 1);
    return false;
  }
  // A sliced picture is withheld once a stop code is raised or held, except
  // the end of the recording: the last picture goes out as a single one does.
  if (output && !single && (StopsSlices(EmergencyExit.load()) || SavedEmergencyExit != 0)) output = false;
  if (!output || video == nullptr || pic.Y == nullptr) {
    ReturnFrameSlot(pic);
    return true;
  }
  // A component that takes packed pictures gets them in its own slot; a
  // planar one copies the picture into a slot itself.
  if (pic.slot == nullptr) PackIntoSlot(pic);
  const int vancWords = std::clamp<int32_t>(Temp.vancWords, 0, kVancAreaWords);
  const int width = single ? pic.width : int(W);
  const int height = single ? pic.height : int(H);
  video->FrameOut(pic.Y, pic.U, pic.V, width, height, Temp.videoTimeStamp, vancWords,
                  reinterpret_cast<const int*>(Temp.vanc));
  pic.slot = nullptr;
  return true;
}

}  // namespace zorl::receiver
