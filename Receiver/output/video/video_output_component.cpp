/*
 * Takes pictures from the caller into a slot queue and lets callers reserve, insert or drop frames
 * and shut the queue down. The first Frames_Ready slots are the queue, slot 0 going out next,
 * while slot 19 keeps the last picture sent so that it can be repeated. Slots advance by rotating
 * pointers and their fields, so no pixels are copied. FrameOut picks the conversion for each
 * picture; GetEmptyFramePtr blocks in WaitForRoom until SlotFreedEvent is signalled by
 * UnderflowStep, ReturnEmptyFramePtr or Close. Queue changes are made under Lock and then mirrored
 * by PublishQueue.
 */
#include "Receiver/output/video/video_output_component.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/output/video/conversion_state.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

int PAL2NTSC = 0;
int NTSC2PAL = 0;

float FrameRateOfStandard(int code) {
  switch (code) {
    case 0: return 29.97f;
    case 1: return 25.0f;
    case 2: return 23.976025f;
    case 4: return 24.0f;
    case 5: return 30.0f;
    case 6: return 50.0f;
    case 7: return 59.94f;
    case 8: return 60.0f;
    // Code 3 ends here too. ChooseOutputFormat takes 0 as no rate and keeps the one it already
    // has.
    default: return 0.0f;
  }
}

CVideoOutputComponent::CVideoOutputComponent() : Conv(std::make_unique<ConversionState>()) {
  InitializeCriticalSection(&Lock);
  SlotFreedEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  SetClosedDefaults();
}

// Close has to run while Lock and the event still exist. At this point virtual calls reach the
// base CloseDevice, so a device subclass must call Close in its own destructor.
CVideoOutputComponent::~CVideoOutputComponent() {
  Close();
  DeleteCriticalSection(&Lock);
  CloseHandle(SlotFreedEvent);
}

void CVideoOutputComponent::SetClosedDefaults() {
  // A component that no device initialises is still read by the decoder
  // thread, the slice output and the recording playback: give it the
  // stream's own geometry and rate, an empty queue of the configured depth
  // and a clock at 0.
  float fps = float(FPS);
  // Written as a negation so that a NaN falls back to the standard's rate as well as 0 or less.
  if (!(fps > 0)) fps = isPAL ? 25.0f : 29.97f;
  InputFps = OutputFps = fps;
  VideoMaxFramesInBuffer = GetProfInt("VideoMaxFramesInBuffer", kDefaultVideoDepth);
  Frames_Ready = 0;
  TailTime = 0;
  OutputTime = 0;
  FramesSent = 0;
  DeviceLatencyFrames = 1;
  iW = mW = SourceWidth = W;
  iH = mH = SourceHeight = H;
  ColorSpace = (Enable2Slice <= 0 || receiver::ColorSpace != 0) ? 1 : 0;
  LumaSize = W * H;
  // 4:2:2 has as many chroma bytes as luma, 4:2:0 half: 720x576 gives 414720 luma and 207360
  // chroma bytes.
  ChromaSize = ColorSpace == 1 ? LumaSize : LumaSize / 2;
  SingleImageSize = LumaSize + ChromaSize;
  VANC_lines = 0;
  DevicePitch = W;
  PALOutput = isPAL;
}

int CVideoOutputComponent::OpenDevice() { return 1; }
int CVideoOutputComponent::DevInitRes() { return 0; }
int CVideoOutputComponent::CloseDevice() { return 1; }
int CVideoOutputComponent::WaitForSync() { return 0; }
int CVideoOutputComponent::SendFrame2Device() { return 0; }
int CVideoOutputComponent::CanScale(int, int) { return 0; }
int CVideoOutputComponent::CanDoTestPattern(int) { return 0; }
int CVideoOutputComponent::DoTestPattern(int) { return 0; }
void CVideoOutputComponent::PoolAlloc() {}
void CVideoOutputComponent::PoolRelease() {}

void CVideoOutputComponent::BlankSlot(int n) {
  if (SlotFrame[n] == nullptr) return;
  if (Direct422Mode) {
    std::memset(SlotFrame[n], 128, size_t(SingleImageSize));
  } else {
    // Planar black is luma 0 with both chroma planes at the neutral 128.
    std::memset(SlotFrame[n], 0, size_t(LumaSize));
    std::memset(SlotFrame[n] + LumaSize, 128, size_t(ChromaSize));
  }
}

void CVideoOutputComponent::CleanupVideo() {
  EnterLock();
  PrintLogEcho("CleanupVideo frames!\n");
  for (int n = 0; n < kVideoSlots; ++n) BlankSlot(n);
  LeaveLock();
}

// Bytes beyond the 1024 the buffer holds are dropped, and the result is 0 all the same.
int CVideoOutputComponent::FeedLine21(const char* bytes, int count) {
  EnterLock();
  for (int i = 0; i < count && CaptionCount < kCaptionBufferBytes; ++i) CaptionBuffer[CaptionCount++] = uint8_t(bytes[i]);
  LeaveLock();
  return 0;
}

// Lengthens the queue by one repeat without touching pixels: the slot is only flagged, and
// OutputTick shows the last picture in its place. Returns 0 when closed or at full depth.
int CVideoOutputComponent::VideoInsertDrop() {
  EnterLock();
  if (!IsOpen || Frames_Ready >= VideoMaxFramesInBuffer || Frames_Ready >= kVideoSlots - 1) {
    LeaveLock();
    return 0;
  }
  int n = Frames_Ready;
  if (n > 0) {
    SlotWidth[n] = SlotWidth[n - 1];
    SlotHeight[n] = SlotHeight[n - 1];
    SlotFilling[n] = SlotFilling[n - 1];
    SlotRepeat[n] = SlotRepeat[n - 1];
    SlotTime[n] = SlotTime[n - 1];
  }
  // The slot still has the VANC list of an earlier picture; a zero count keeps those words from
  // going out again.
  VancList(SlotSide[n])[0] = 0;
  SlotRepeat[n] = 1;
  TailTime += 1.0 / OutputFps;
  Frames_Ready += 1;
  PublishQueue();
  LeaveLock();
  return 1;
}

// Stores the current values at once, so readers need not wait for the next queue change. The
// targets must stay valid until they are replaced or the component is gone.
void CVideoOutputComponent::PublishQueueTo(std::atomic<int32_t>* framesReady, std::atomic<int32_t>* depth) {
  EnterLock();
  PublishedFramesReady = framesReady;
  PublishedDepth = depth;
  PublishQueue();
  LeaveLock();
}

void CVideoOutputComponent::PublishQueue() {
  if (PublishedFramesReady) PublishedFramesReady->store(Frames_Ready);
  if (PublishedDepth) PublishedDepth->store(VideoMaxFramesInBuffer);
}

// Needs the lock and a k below Frames_Ready. With k = 0 the picture just sent lands in slot 19,
// where OutputTick finds it for repeats. SlotBlock is not rotated, so after a move SlotBlock[n]
// and SlotFrame[n] may belong to different allocations.
void CVideoOutputComponent::MoveSlotToEnd(int k) {
  uint8_t* frame = SlotFrame[k];
  uint8_t* side = SlotSide[k];
  int32_t width = SlotWidth[k], height = SlotHeight[k], repeat = SlotRepeat[k];
  uint32_t time = SlotTime[k];
  for (int n = k; n < kVideoSlots - 1; ++n) {
    SlotFrame[n] = SlotFrame[n + 1];
    SlotWidth[n] = SlotWidth[n + 1];
    SlotHeight[n] = SlotHeight[n + 1];
    SlotFilling[n] = SlotFilling[n + 1];
    SlotRepeat[n] = SlotRepeat[n + 1];
    SlotSide[n] = SlotSide[n + 1];
    SlotTime[n] = SlotTime[n + 1];
  }
  SlotFrame[kVideoSlots - 1] = frame;
  SlotSide[kVideoSlots - 1] = side;
  SlotWidth[kVideoSlots - 1] = width;
  SlotHeight[kVideoSlots - 1] = height;
  SlotRepeat[kVideoSlots - 1] = repeat;
  SlotTime[kVideoSlots - 1] = time;
  SlotFilling[kVideoSlots - 1] = 0;
  Frames_Ready -= 1;
}

void CVideoOutputComponent::TakeHeadOff() { MoveSlotToEnd(0); }

// Works with hysteresis: a dry queue starts prebuffering, which ends only when the queue is nearly
// full again. At depth 4 that takes max(2, 3) = 3 pictures. UnderflowReported limits the message,
// the jitter increase and the rebuffer request to one per dry spell.
void CVideoOutputComponent::UnderflowStep() {
  if (Frames_Ready <= 0) Prebuffering = 1;
  if (Prebuffering) {
    if (!UnderflowReported) {
      StdOutPrint("VIDEO UNDERFLOW!\n");
      if (AUTOJITTER && !AUTOJITTER_DELAYED) {
        int jitter = ++NETWORK_JITTER2;
        StdOutPrint("------------------------ New Max JITTER2 NETWORK_JITTER2=%d-------------------------\n", jitter);
      }
      NeedRebuffer = 1;
    }
    if (Frames_Ready >= std::max(2, VideoMaxFramesInBuffer - 1)) {
      Prebuffering = 0;
      UnderflowReported = 0;
    } else {
      UnderflowReported = 1;
    }
  } else {
    UnderflowReported = 0;
  }
  if (Frames_Ready < VideoMaxFramesInBuffer - 1) SetEvent(SlotFreedEvent);
}

// Counts one output period as sent, then removes the head only if the queue is at full depth and
// not prebuffering. A result of 0 can therefore still mean that the clocks moved.
int CVideoOutputComponent::VideoDropFrame() {
  EnterLock();
  if (!IsOpen || Frames_Ready <= 0 || SlotFilling[0]) {
    LeaveLock();
    return 0;
  }
  OutputTime += 1.0 / OutputFps;
  TailTime = std::max(TailTime, OutputTime);
  FramesSent += 1;
  UnderflowStep();
  int dropped = 0;
  if (!Prebuffering && Frames_Ready >= VideoMaxFramesInBuffer) {
    TakeHeadOff();
    dropped = 1;
  }
  int after = Frames_Ready;
  PublishQueue();
  LeaveLock();
  StdOutPrint(">>> Drop frame requested: Frames_Ready after=%d\n", after);
  return dropped;
}

// The lock is released before waiting, or the output thread could not free a slot. True is only a
// snapshot, so the caller must check again under the lock.
bool CVideoOutputComponent::WaitForRoom(int needed) {
  for (;;) {
    EnterLock();
    bool open = IsOpen != 0;
    bool room = Frames_Ready + needed <= VideoMaxFramesInBuffer && Frames_Ready + needed <= kVideoSlots - 1;
    LeaveLock();
    if (!open || QuitThread) return false;
    if (room) return true;
    if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
    WaitForSingleObject(SlotFreedEvent, INFINITE);
  }
}

uint8_t* CVideoOutputComponent::GetEmptyFramePtr() {
  for (;;) {
    // Room for this slot and one more, as the queue needs one slot free.
    if (!WaitForRoom(2)) return nullptr;
    EnterLock();
    if (IsOpen && Frames_Ready + 1 < VideoMaxFramesInBuffer) {
      int n = Frames_Ready;
      SlotRepeat[n] = 0;
      // Marks the picture as incomplete, so OutputTick shows the last one instead if this slot
      // reaches the head too early.
      SlotFilling[n] = 1;
      Frames_Ready += 1;
      PublishQueue();
      uint8_t* frame = SlotFrame[n];
      LeaveLock();
      return frame;
    }
    LeaveLock();
  }
}

void CVideoOutputComponent::ReturnEmptyFramePtr(uint8_t* frame) {
  EnterLock();
  // Searches by address because the slot's index drops whenever a head is taken off after the
  // reservation.
  for (int k = Frames_Ready - 1; k >= 0; --k) {
    if (!SlotFilling[k] || SlotFrame[k] == nullptr || frame < SlotFrame[k] ||
        frame >= SlotFrame[k] + SingleImageSize) {
      continue;
    }
    // The reserved slot moves to the end of the queue's slots, the later
    // ones close up behind it.
    MoveSlotToEnd(k);
    SlotRepeat[kVideoSlots - 1] = 0;
    PublishQueue();
    break;
  }
  LeaveLock();
  SetEvent(SlotFreedEvent);
}

void CVideoOutputComponent::FreeSlots() {
  for (int n = 0; n < kVideoSlots; ++n) {
    std::free(SlotBlock[n]);
    std::free(SlotSide[n]);
    // Init allocates only where the block is null, so clearing it lets the next Init size the
    // slots anew.
    SlotBlock[n] = nullptr;
    SlotFrame[n] = nullptr;
    SlotSide[n] = nullptr;
  }
  // Side buffers move with the slots, blocks stay: free by what is held.
}

// Must not be called on the output thread or with Lock held: it waits for that thread, which needs
// Lock to finish.
int CVideoOutputComponent::Close() {
  QuitThread = 1;
  PrintLogEcho("CVideoOutputComponent::Close()");
  EnterLock();
  bool wasOpen = IsOpen != 0;
  IsOpen = 0;
  LeaveLock();
  SetEvent(SlotFreedEvent);
  if (wasOpen) {
    while (ThreadRunning) {
      if (DeviceEvent) SetEvent(DeviceEvent);
      // Set on every pass because MainVideoOutThread clears the flag when it starts and could wipe
      // out an earlier request.
      QuitThread = 1;
      SetEvent(SlotFreedEvent);
      Sleep(1);
    }
    if (OutputThread) {
      CloseHandle(OutputThread);
      OutputThread = nullptr;
    }
    CloseDevice();
    EnterLock();
    FreeSlots();
    LeaveLock();
  }
  // Also runs when nothing was open, and a second time after an open session, so an override must
  // accept both.
  CloseDevice();
  return 0;
}

// The first matching route wins, with standard conversion ahead of scaling. For example, with both
// switches off and iH 1080, a 720x576 picture goes to SD_To_HD1080 and a 1920x1080 one to
// DirectFrameOut. An unusable picture is counted in FramesIn and skipped with 0.
int CVideoOutputComponent::FrameOut(uint8_t* Y, uint8_t* U, uint8_t* V, int width, int height, uint32_t timestamp,
                                    int vancCount, const int* vanc) {
  EnterLock();
  bool open = IsOpen != 0;
  if (open) FramesIn += 1;
  LeaveLock();
  if (!open) return 1;
  if (Y == nullptr || width <= 0 || height <= 0) return 0;
  if (PAL2NTSC) return PAL_To_NTSC(Y, U, V, width, height, timestamp, vancCount, vanc);
  if (NTSC2PAL) return NTSC_To_PAL(Y, U, V, width, height, timestamp, vancCount, vanc);
  if (Fix1080i == 1 && height == 720 && (width == 640 || width == 800 || width == 960 || width == 1280)) {
    return HD720_To_HD1080(Y, U, V, width, height, timestamp, vancCount, vanc);
  }
  if ((iH == 720 || iH == 1080) && height <= 576 && height != 544 && height != 400) {
    if (iH == 720) return SD_To_HD720(Y, U, V, width, height, timestamp, vancCount, vanc);
    return SD_To_HD1080(Y, U, V, width, height, timestamp, vancCount, vanc);
  }
  // Leaves the last four lines out.
  if (height == 544) height = 540;
  return DirectFrameOut(Y, U, V, width, height, timestamp, vancCount, vanc);
}

DWORD MainVideoOutThread(void* component) {
  auto* video = static_cast<CVideoOutputComponent*>(component);
  video->QuitThread = 0;
  video->VideoOutThread();
  return 0;
}

}  // namespace zorl::receiver
