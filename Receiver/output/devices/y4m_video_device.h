// A video output device that writes what a display would show: at every
// output tick (repeats included) the picture in slot 0 becomes one frame of
// a YUV4MPEG2 file, and a side list records each tick with the video clock
// (OutputTime) and whether the tick repeated a picture.
//
// Frames are the output size (1920 x 1080 when 720-line pictures are woven
// into 1080-line frames); a smaller slot picture sits at the top left on
// black. Planar slots give C420 or C422 frames as the colour space says;
// with packed 4:2:2 (Direct422Mode 2, the decoder writing UYVY into the
// slots) the frames are C422.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Receiver/output/devices/output_clock.h"
#include "Receiver/output/video/video_output_component.h"

namespace zorl::receiver {

class CY4MVideoDevice : public CVideoOutputComponent {
 public:
  // path: the .y4m file; the tick list goes to path + ".ticks". packed422
  // makes the device ask for UYVY slots (Direct422Mode 2).
  CY4MVideoDevice(std::string path, std::shared_ptr<OutputClock> clock, bool packed422 = false);
  ~CY4MVideoDevice() override;

  int OpenDevice() override;
  int DevInitRes() override;
  int CloseDevice() override;
  int WaitForSync() override;
  int SendFrame2Device() override;

  // Frames written so far (under the component's lock).
  int64_t FramesWritten();

 private:
  bool WriteHeader();
  std::string path_;
  std::shared_ptr<OutputClock> clock_;
  bool packed422_;
  FILE* file_ = nullptr;
  FILE* ticks_ = nullptr;
  bool headerWritten_ = false;
  bool failed_ = false;
  int frameW_ = 0, frameH_ = 0, is422_ = 0;
  int64_t tickIndex_ = 0;
  int64_t framesWritten_ = 0;
  std::vector<uint8_t> frame_;
};

// Y4M frame-rate text ("30000:1001") of an output rate.
std::string Y4MRate(float fps);

}  // namespace zorl::receiver
