// A video device for tests: ticks come from a stepped clock, and every
// picture sent is recorded (its first luma byte, size, stream time and
// whether the tick repeated it). Pictures are told apart by their luma
// value. Harvest() takes the queued pictures off without output, so the
// conversions can be watched picture by picture.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/devices/output_clock.h"
#include "Receiver/output/video/video_output_component.h"

namespace zorl::test {

struct SentPicture {
  int luma;
  int width, height;
  uint32_t time;
  int repeatTick;
};

class TestVideoDevice : public receiver::CVideoOutputComponent {
 public:
  TestVideoDevice() : clock(std::make_shared<receiver::SteppedOutputClock>()) {}
  ~TestVideoDevice() override { Close(); }

  int OpenDevice() override { return 0; }
  int CloseDevice() override { return 0; }
  int CanScale(int, int) override { return canScale; }
  int WaitForSync() override {
    if (!ThreadRunning) return 0;
    clock->WaitForTick(ticks_++, OutputFps, [this] { return QuitThread.load() != 0; });
    return 0;
  }
  int SendFrame2Device() override {
    EnterLock();
    if (ThreadRunning && SlotFrame[0] != nullptr) {
      sent_.push_back({SlotFrame[0][0], SlotWidth[0], SlotHeight[0], SlotTime[0], RepeatTick});
    }
    LeaveLock();
    return 0;
  }

  std::vector<SentPicture> Sent() {
    EnterLock();
    auto copy = sent_;
    LeaveLock();
    return copy;
  }
  // The queued pictures, taken off the queue.
  std::vector<SentPicture> Harvest() {
    EnterLock();
    std::vector<SentPicture> queued;
    for (int n = 0; n < Frames_Ready; ++n)
      queued.push_back({SlotFrame[n][0], SlotWidth[n], SlotHeight[n], SlotTime[n], SlotRepeat[n]});
    Frames_Ready = 0;
    LeaveLock();
    return queued;
  }
  int Queued() {
    EnterLock();
    int n = Frames_Ready;
    LeaveLock();
    return n;
  }

  std::shared_ptr<receiver::SteppedOutputClock> clock;
  int canScale = 0;

 private:
  int64_t ticks_ = 0;
  std::vector<SentPicture> sent_;
};

// A planar picture of one luma value (chroma 128).
struct TestPicture {
  TestPicture(int w, int h, int is422, int luma)
      : w(w), h(h), y(size_t(w) * h, uint8_t(luma)), u(size_t(w / 2) * (is422 ? h : h / 2), 128), v(u) {}
  int w, h;
  std::vector<uint8_t> y, u, v;
};

// Output settings of a plain PAL run: 720 x 576 at 25 frames per second.
inline void PlainPalSettings() {
  using namespace receiver;
  InputStandard = 3;
  OutputStandard = 1;
  OutputAuto = 0;
  Fix1080i = 0;
  Fix720p = 0;
  AddVideoBuffer = 0;
  AV_SyncAdjust = 0;
  PAL2NTSC = NTSC2PAL = 0;
}

}  // namespace zorl::test
