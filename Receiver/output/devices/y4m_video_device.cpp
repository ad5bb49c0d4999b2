/*
 * Writes the pictures an output thread would show to a YUV4MPEG2 file, with one text line per
 * picture in a companion .ticks file. WaitForSync paces the thread by the clock, and
 * SendFrame2Device converts the slot SlotFrame[0] to planar form in frame_ and appends it. The
 * first picture fixes size and chroma format through WriteHeader; later slots are cropped or
 * padded to that size.
 */
#include "Receiver/output/devices/y4m_video_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/carbon/application_event_loop.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

std::string Y4MRate(float fps) {
  struct Known {
    float fps;
    const char* text;
  };
  static constexpr Known kRates[] = {{23.976025f, "24000:1001"}, {24.0f, "24:1"},        {25.0f, "25:1"},
                                     {29.97f, "30000:1001"},     {30.0f, "30:1"},        {50.0f, "50:1"},
                                     {59.94f, "60000:1001"},     {60.0f, "60:1"}};
  for (const auto& k : kRates)
    if (std::fabs(k.fps - fps) < 0.001f) return k.text;
  // Other rates become thousandths: 12.5 gives 12500:1000.
  return std::to_string(int(std::lround(fps * 1000))) + ":1000";
}

CY4MVideoDevice::CY4MVideoDevice(std::string path, std::shared_ptr<OutputClock> clock, bool packed422)
    : path_(std::move(path)), clock_(std::move(clock)), packed422_(packed422) {}

CY4MVideoDevice::~CY4MVideoDevice() {
  // The base destructor's Close would reach only the base's CloseDevice.
  Close();
}

int CY4MVideoDevice::OpenDevice() {
  EnterLock();
  if (file_ == nullptr) {
    file_ = std::fopen(path_.c_str(), "wb");
    ticks_ = file_ ? std::fopen((path_ + ".ticks").c_str(), "w") : nullptr;
    headerWritten_ = false;
    failed_ = false;
    tickIndex_ = 0;
  }
  bool ok = file_ != nullptr && ticks_ != nullptr;
  LeaveLock();
  if (!ok) {
    StdOutPrint("Video output file %s cannot be written\n", path_.c_str());
    // One of the two files may have opened; closing it resets file_ to null, so a later OpenDevice
    // starts afresh.
    CloseDevice();
    return 1;
  }
  return 0;
}

int CY4MVideoDevice::DevInitRes() {
  // Planar output leaves Direct422Mode as it was.
  if (packed422_) Direct422Mode = 2;
  return 0;
}

int CY4MVideoDevice::CloseDevice() {
  EnterLock();
  if (file_) std::fclose(file_);
  if (ticks_) std::fclose(ticks_);
  // Null pointers make a repeated close harmless and let SendFrame2Device skip its work.
  file_ = ticks_ = nullptr;
  LeaveLock();
  return 0;
}

int CY4MVideoDevice::WaitForSync() {
  // Init's single send of the blank head is no tick.
  if (!ThreadRunning) return 0;
  int64_t index;
  float rate;
  EnterLock();
  index = tickIndex_++;
  rate = OutputFps;
  LeaveLock();
  // Waits outside Lock, since a tick may be a long way off. The result is not needed: a quit
  // merely ends the wait early.
  clock_->WaitForTick(index, rate, [this] { return QuitThread.load() != 0; });
  return 0;
}

// Called with Lock held, before the first picture. It settles the geometry that SendFrame2Device
// uses for the rest of the file.
bool CY4MVideoDevice::WriteHeader() {
  frameW_ = iW;
  frameH_ = iH;
  // A 720-line source with this setting gets a file frame of at least 1920x1080; the part the slot
  // does not cover stays black.
  if (Fix1080i == 1 && SourceHeight == 720) {
    frameW_ = std::max(frameW_, 1920);
    frameH_ = std::max(frameH_, 1080);
  }
  is422_ = (Direct422Mode != 0 || ColorSpace == 1) ? 1 : 0;
  // Two bytes per pixel is exactly what 4:2:2 needs, and 4:2:0 uses three quarters of it.
  frame_.assign(size_t(frameW_) * frameH_ * 2, 0);
  std::fprintf(file_, "YUV4MPEG2 W%d H%d F%s Ip A1:1 %s\n", frameW_, frameH_, Y4MRate(OutputFps).c_str(),
               is422_ ? "C422" : "C420mpeg2");
  headerWritten_ = true;
  return !std::ferror(file_);
}

int CY4MVideoDevice::SendFrame2Device() {
  EnterLock();
  if (!ThreadRunning || file_ == nullptr || failed_ || SlotFrame[0] == nullptr) {
    LeaveLock();
    return 0;
  }
  if (!headerWritten_ && !WriteHeader()) failed_ = true;
  // Chroma planes have half the width, and half the height too in 4:2:0: a 1920x1080 picture has
  // planes of 960x540.
  const int fw = frameW_, fh = frameH_, cw = fw / 2, ch = is422_ ? fh : fh / 2;
  uint8_t* y = frame_.data();
  uint8_t* u = y + size_t(fw) * fh;
  uint8_t* v = u + size_t(cw) * ch;
  // Luma 16 and chroma 128 are video black, so whatever the slot leaves uncovered shows as a black
  // border.
  std::memset(y, 16, size_t(fw) * fh);
  std::memset(u, 128, size_t(cw) * ch * 2);
  // The width is made even because two neighbouring pixels share one chroma pair; the smaller size
  // wins, so a bigger slot is cropped.
  const int sw = std::min(SlotWidth[0], fw) & ~1, sh = std::min(SlotHeight[0], fh);
  const uint8_t* slot = SlotFrame[0];
  if (Direct422Mode) {
    // UYVY, pitch DevicePitch.
    for (int r = 0; r < sh; ++r) {
      const uint8_t* line = slot + size_t(r) * DevicePitch;
      // Each group of four bytes carries two pixels: x = 1 reads bytes 4 to 7 and fills luma
      // columns 2 and 3 and chroma column 1.
      for (int x = 0; x < sw / 2; ++x) {
        u[size_t(r) * cw + x] = line[4 * x];
        y[size_t(r) * fw + 2 * x] = line[4 * x + 1];
        v[size_t(r) * cw + x] = line[4 * x + 2];
        y[size_t(r) * fw + 2 * x + 1] = line[4 * x + 3];
      }
    }
  } else {
    // Planar: Y of pitch SlotWidth, U at LumaSize, V at LumaSize + ChromaSize / 2.
    const int pitch = SlotWidth[0], cpitch = SlotWidth[0] / 2;
    const int slotChroma = ColorSpace == 1 ? sh : sh / 2;
    const uint8_t* su = slot + LumaSize;
    const uint8_t* sv = su + ChromaSize / 2;
    for (int r = 0; r < sh; ++r) std::memcpy(y + size_t(r) * fw, slot + size_t(r) * pitch, size_t(sw));
    // Slot and file may differ in chroma height, so the smaller one bounds the copy and the
    // remaining rows keep 128.
    for (int r = 0; r < std::min(slotChroma, ch); ++r) {
      std::memcpy(u + size_t(r) * cw, su + size_t(r) * cpitch, size_t(sw / 2));
      std::memcpy(v + size_t(r) * cw, sv + size_t(r) * cpitch, size_t(sw / 2));
    }
  }
  {
    // A quit during start-up ends the process at once, with this thread
    // already writing: the end waits for the picture and its tick line,
    // and both are flushed, so the files end whole.
    platform::QuitEndHold hold;
    std::fputs("FRAME\n", file_);
    // The length leaves out the unused tail of frame_: 1920x1080 in 4:2:0 writes 2073600 + 1036800
    // = 3110400 bytes.
    std::fwrite(frame_.data(), 1, size_t(fw) * fh + 2 * size_t(cw) * ch, file_);
    std::fprintf(ticks_, "%lld %.6f %d\n", static_cast<long long>(FramesSent), OutputTime, RepeatTick);
    std::fflush(file_);
    std::fflush(ticks_);
  }
  // Stream error flags are sticky, so one test after the flushes covers the writes above.
  if (std::ferror(file_) || std::ferror(ticks_)) {
    StdOutPrint("Video output file %s: write failed\n", path_.c_str());
    // Later pictures are skipped until the device is closed and opened again, which clears the
    // flag.
    failed_ = true;
  }
  ++framesWritten_;
  LeaveLock();
  return 0;
}

int64_t CY4MVideoDevice::FramesWritten() {
  EnterLock();
  int64_t n = framesWritten_;
  LeaveLock();
  return n;
}

}  // namespace zorl::receiver
