// Init: the output format, the slots, and the output thread's start.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/output/video/conversion_state.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

// Runs under the lock and after OpenDevice, as CanScale asks the device. Later blocks override
// earlier ones, so their order matters.
void CVideoOutputComponent::ChooseOutputFormat() {
  const int width = SourceWidth, height = SourceHeight;
  const bool uhd = width >= 3840 || height >= 2160;
  OutputFps = PALOutput ? 25.0f : 29.97f;
  // 720-line formats run at double rate, 50 or 59.94.
  if (height == 720) OutputFps *= 2;
  if (width == 3840 || height == 2160) Fix1080i = Fix720p = 0;

  int candW, candH;
  if (CanScale(width, height)) {
    candW = width;
    candH = height;
  } else if (height <= 576 && height != 540 && width < 1280) {
    // Without device scaling the size snaps to a standard one: a 704x480 source, held as 486
    // lines, becomes 720x486.
    candW = 720;
    candH = PALOutput ? 576 : 486;
  } else if (width == 4096 && height == 2160) {
    candW = 4096;
    candH = 2160;
  } else if (height == 2160 || width == 3840) {
    candW = 3840;
    candH = 2160;
  } else if (height == 720) {
    candW = 1280;
    candH = 720;
  } else {
    candW = 1920;
    candH = 1080;
  }

  float rate = FrameRateOfStandard(InputStandard);
  // Must come before the output standard changes OutputFps, since codes 0 and 1 copy it here. A
  // 720-line PAL source with code 1 gets 50, not the 25 of the table.
  InputFps = (InputStandard == 2 || InputStandard >= 4) && rate > 0 ? rate : OutputFps;
  if (float out = FrameRateOfStandard(OutputStandard); out > 0) OutputFps = out;

  if (Fix1080i == 1) {
    candW = 1920;
    candH = 1080;
    // Folds the higher rates into the two interlaced frame rates: 5, 7 and 8 become 0 (29.97), 6
    // becomes 1 (25).
    if (OutputStandard == 5 || OutputStandard == 7 || OutputStandard == 8) OutputStandard = 0;
    if (OutputStandard == 6) OutputStandard = 1;
    if (OutputStandard == 1) OutputFps = 25.0f;
    if (OutputStandard == 0) OutputFps = 29.97f;
  }

  if (OutputStandard == 1) {
    iW = 720;
    iH = 576;
    OutputFps = 25.0f;
  } else if (OutputStandard == 0) {
    iW = 720;
    iH = 486;
    OutputFps = 29.97f;
  } else if (Fix720p == 1) {
    iW = 1280;
    iH = 720;
    if (OutputStandard == 2) OutputFps = 24.0f;
  } else {
    iW = candW;
    iH = candH;
  }

  PAL2NTSC = InputStandard == 1 && OutputStandard == 0;
  NTSC2PAL = InputStandard == 0 && OutputStandard == 1;
  // Has to follow the two assignments above, or FrameOut would send UHD pictures to the standard
  // converters.
  if (uhd) {
    PAL2NTSC = NTSC2PAL = 0;
    OutputAuto = 1;
    Fix1080i = Fix720p = 0;
  }
  if (PAL2NTSC) {
    PALOutput = 0;
    OutputFps = iH == 720 ? 59.94f : 29.97f;
  }
  if (NTSC2PAL) {
    PALOutput = 1;
    OutputFps = iH == 720 ? 50.0f : 25.0f;
  }
  PrintLogEcho("Transcoder Status : OutputAuto=%d NTSC2PAL=%d PAL2NTSC=%d Fix1080i=%d Fix720p=%d \n", OutputAuto,
               NTSC2PAL, PAL2NTSC, Fix1080i, Fix720p);
  VideoMaxFramesInBuffer = GetProfInt("VideoMaxFramesInBuffer", kDefaultVideoDepth);
  DevicePitch = SourceWidth;
}

void CVideoOutputComponent::SizeSlots() {
  // Takes the larger of output and source on each axis: a 720x576 source with 1920x1080 output
  // needs 1920x1080 slots.
  mW = std::max(iW, SourceWidth);
  mH = std::max(iH + VANC_lines, SourceHeight);
  // 720-line pictures woven into 1080-line frames land in a slot whatever
  // output size the standard chose.
  if (Fix1080i == 1 && SourceHeight == 720) {
    mW = std::max(mW, 1920);
    mH = std::max(mH, 1080);
  }
  // Rebuilt and scaled pictures are at most the output size; copied ones at
  // most the source size: both are covered above.
}

int CVideoOutputComponent::Init(int width, int height, int pal, int colorSpace) {
  EnterLock();
  SourceWidth = width;
  SourceHeight = height == 480 ? 486 : height;
  PALOutput = pal;
  ColorSpace = colorSpace;
  VANC_lines = 0;
  CaptionCount = 0;
  DeviceLatencyFrames = 1;
  LeaveLock();
  QuitThread = 1;
  // Ends an earlier session first; its slots are freed, so the loop below allocates them at the
  // new size. The lock is released before this because Close waits for the output thread.
  Close();
  if (OpenDevice() != 0) return 1;

  EnterLock();
  ChooseOutputFormat();
  LeaveLock();
  if (DevInitRes() == -1) {
    PrintLogEcho("ERROR: DevInitRes() failed\n");
    return -1;
  }
  EnterLock();
  // Two bytes per pixel: 1920 pixels give a pitch of 3840. ChooseOutputFormat sets the plain
  // width, so this must come after it.
  if (Direct422Mode) DevicePitch = 2 * SourceWidth;
  PrintLogEcho(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
  PrintLogEcho("CVideoOutputComponent::Init  %dx%d ColorSpace=%d\n", SourceWidth, SourceHeight, int(ColorSpace));
  PrintLogEcho("CVideoOutputComponent::iW iH  %dx%d DevicePitch=%d\n", iW, iH, DevicePitch);
  PrintLogEcho("CVideoOutputComponent::fps  %2.2f org %2.2f\n", double(OutputFps), double(InputFps));
  PrintLogEcho("CVideoOutputComponent::VideoMaxFramesInBuffer  %d\n", VideoMaxFramesInBuffer);
  PrintLogEcho("CVideoOutputComponent::AutoFields  %d\n", AutoFields);
  if (AddVideoBuffer != 0) {
    // Depth 4 with 20 added stops at 17. A negative addition passes here and is raised to at least
    // 1 by the clamp below.
    VideoMaxFramesInBuffer = std::min(VideoMaxFramesInBuffer + AddVideoBuffer, kMaxAddedVideoDepth);
    PrintLogEcho("VideoMaxFramesInBuffer increased to %d\n", VideoMaxFramesInBuffer);
  }
  // The queue holds at most 19 pictures: slot 19 keeps the last one output.
  VideoMaxFramesInBuffer = std::clamp(VideoMaxFramesInBuffer, 1, kVideoSlots - 1);

  SizeSlots();
  PrintLogEcho("CVideoOutputComponent::mW mH  %dx%d\n", mW, mH);
  PrintLogEcho("CVideoOutputComponent::VANC_lines %d\n", VANC_lines);
  LumaSize = mW * mH;
  ChromaSize = (Direct422Mode || ColorSpace == 1) ? LumaSize : LumaSize / 2;
  SingleImageSize = LumaSize + ChromaSize;
  PrintLogEcho("CVideoOutputComponent:: single image size= %d Bytes\n", SingleImageSize);

  // Slot pictures start on a 16-byte boundary 4096 bytes into their block;
  // 16 more bytes leave room for a full last row of the SIMD kernels.
  for (int n = 0; n < kVideoSlots; ++n) {
    if (SlotBlock[n] != nullptr) continue;
    const size_t block = size_t(SingleImageSize) + SlotExtraBytes + 4096 + 16;
    SlotBlock[n] = static_cast<uint8_t*>(std::malloc(block));
    // Rounding down moves the start back by up to 15 bytes, so the picture begins 4081 to 4096
    // bytes into the block and at least 16 bytes remain behind it.
    SlotFrame[n] = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(SlotBlock[n]) + 4096) & ~uintptr_t{15});
    // The picture is blanked; the bytes around it are defined too.
    std::memset(SlotBlock[n], 0, size_t(SlotFrame[n] - SlotBlock[n]));
    BlankSlot(n);
    std::memset(SlotFrame[n] + SingleImageSize, 0, block - size_t(SlotFrame[n] - SlotBlock[n]) - SingleImageSize);
    SlotWidth[n] = iW;
    SlotHeight[n] = iH;
    SlotFilling[n] = 0;
    SlotRepeat[n] = 1;
    SlotSide[n] = static_cast<uint8_t*>(std::calloc(kSlotSideBytes, 1));
  }
  Conv->Reset(*this);
  Prebuffering = 1;
  Frames_Ready = 0;
  UnderflowReported = 0;
  SetEvent(SlotFreedEvent);
  // Set only after the slots exist, since FrameOut and GetEmptyFramePtr go by this flag.
  IsOpen = 1;
  PublishQueue();
  LeaveLock();

  FieldToggle ^= 1;
  // The first sync and send run on the caller's thread, before the output thread exists.
  WaitForSync();
  SendFrame2Device();

  QuitThread = 0;
  ThreadRunning = 1;  // set before the start so Close always waits for it
  OutputThread = CreateThread(nullptr, 0, MainVideoOutThread, this, 0, nullptr);
  EnterLock();
  FieldToggle = 0;
  TailTime = 0;
  LeaveLock();
  return 0;
}

void CVideoOutputComponent::VideoOutThread() {
  EnterLock();
  FramesSent = 0;
  LeaveLock();
  StdOutPrint("Video out thread started\n");
  ThreadRunning = 1;
  PoolAlloc();
  while (!QuitThread) {
    EnterLock();
    // Renewed until the first tick counts a frame, so the start time is taken just before the
    // first sync wait.
    if (FramesSent == 0) OutputStartTime = int32_t(timeGetTime());
    FieldToggle ^= 1;
    LeaveLock();
    if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
    WaitForSync();
    // Close may have begun during the wait; leaving here avoids another send.
    if (QuitThread) break;
    OutputTick();
  }
  PoolRelease();
  EnterLock();
  Prebuffering = 1;
  Frames_Ready = 0;
  PublishQueue();
  LeaveLock();
  QuitThread = 0;
  StdOutPrint("Video-out thread completed\n");
  // Must stay the last access to the component: once Close sees 0 it closes the device and frees
  // the slots.
  ThreadRunning = 0;
}

// Sends slot 0 once and then retires it to slot 19. The send runs between two locked sections, so
// the decoder can keep queueing meanwhile.
void CVideoOutputComponent::OutputTick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  EnterLock();
  const double p = 1.0 / OutputFps;
  OutputTime += p;
  TailTime = std::max(TailTime, OutputTime);
  FramesSent += 1;
  bool repeatTick = false;
  const int last = kVideoSlots - 1;
  // The head has no picture to show, so the last one sent is swapped in from slot 19 by pointer.
  if (SlotRepeat[0] || SlotFilling[0] || Frames_Ready <= 0) {
    std::swap(SlotFrame[0], SlotFrame[last]);
    std::swap(SlotSide[0], SlotSide[last]);
    std::swap(SlotRepeat[0], SlotRepeat[last]);
    std::swap(SlotFilling[0], SlotFilling[last]);
    std::swap(SlotWidth[0], SlotWidth[last]);
    std::swap(SlotHeight[0], SlotHeight[last]);
    std::swap(SlotTime[0], SlotTime[last]);
    SlotFilling[last] = 0;
    SlotRepeat[last] = 1;
    if (Frames_Ready <= 0) {
      repeatTick = true;
      TailTime += p;
      Prebuffering = 1;
      // Makes the repeat a queue of one, so a picture arriving during the send goes to slot 1 and
      // not into the slot being sent. TakeHeadOff below brings the count down again and returns
      // the repeat to slot 19.
      Frames_Ready = 1;
    }
  }
  const bool skip = SkipRepeatSend && (repeatTick || SlotRepeat[0] || SlotFilling[0]);
  RepeatTick = repeatTick;
  LeaveLock();
  if (!QuitThread && !skip) SendFrame2Device();

  EnterLock();
  UnderflowStep();
  // While prebuffering, a queued head stays and is sent again. At depth 4 it is held with 2 ready;
  // with 3, UnderflowStep has just ended prebuffering and it is taken off in this same tick.
  if ((!Prebuffering || repeatTick) && Frames_Ready > 0 && !SlotFilling[0]) TakeHeadOff();
  PublishQueue();
  LeaveLock();
}

}  // namespace zorl::receiver
