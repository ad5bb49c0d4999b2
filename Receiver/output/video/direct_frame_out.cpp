// DirectFrameOut: the last step of every picture on its way into the queue.
#include <algorithm>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scalers/scale_720_to_1080.h"
#include "Receiver/output/video/conversion_state.h"
#include "Receiver/output/video/slot_scaling.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

namespace {

void CopyPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * dstPitch, src + size_t(r) * srcPitch, size_t(width));
}

}  // namespace

// Works in two locked stretches, with its own lock released while it waits for room. FramesOut is
// counted before the wait, so a picture dropped for lack of room or because the output is closed
// still counts.
int CVideoOutputComponent::DirectFrameOut(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                          int vancCount, const int* vanc) {
  EnterLock();
  FramesOut += 1;
  const bool direct = Direct422Mode != 0;
  LeaveLock();
  if (!direct && !WaitForRoom(1)) return 0;

  EnterLock();
  if (!IsOpen) {
    LeaveLock();
    return 0;
  }
  int n = Frames_Ready;
  if (direct) {
    // The picture is already in the slot GetEmptyFramePtr reserved.
    for (int k = 0; k < Frames_Ready; ++k)
      if (SlotFrame[k] == Y) n = k;
  }
  // Taken before Frames_Ready grows, so outside direct mode the new picture is not counted as
  // queued ahead of itself. With timestamp 10000, 5 queued, no sync adjustment, 3 latency frames
  // and 25 fps, OutputTime is 10 - 8 / 25 = 9.68 seconds.
  const int queued = Frames_Ready;
  TailTime = timestamp / 1000.0;
  OutputTime = TailTime - (queued + AV_SyncAdjust + DeviceLatencyFrames) / double(OutputFps);
  if (!direct) {
    SlotFilling[n] = 0;
    SlotRepeat[n] = 0;
  }
  uint8_t* side = SlotSide[std::min(n, kVideoSlots - 1)];
  int32_t* list = VancList(side);
  if (vancCount > 0 && vanc != nullptr) {
    int count = std::min(vancCount, kMaxVancWords);
    // OutputVANC can jump ahead to a later word and leave the gap unwritten, so the area is
    // cleared first; otherwise words of the slot's earlier picture would remain there.
    std::memset(side + kSlotVancListBytes, 0, kSlotVancPackedBytes);
    OutputVANC(VancPacked(side), kSlotVancPackedBytes / 4, count, vanc);
    list[0] = count;
    std::memcpy(list + 1, vanc, size_t(count) * 4);
  } else {
    list[0] = 0;
  }
  PutPictureInSlot(n, Y, U, V, w, h, timestamp);
  if (n < kVideoSlots) SlotTime[n] = timestamp;
  // In direct mode the matched slot already lies within Frames_Ready, so adding one would count
  // the picture twice.
  if (!direct) Frames_Ready += 1;
  const bool full = Frames_Ready >= VideoMaxFramesInBuffer;
  PublishQueue();
  LeaveLock();
  if (full) ResetEvent(SlotFreedEvent);
  return 0;
}

void CVideoOutputComponent::PutPictureInSlot(int n, uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h,
                                             uint32_t timestamp) {
  const int is422 = ColorSpace == 1;
  uint8_t* slotY = SlotFrame[n];
  uint8_t* slotU = slotY + LumaSize;
  uint8_t* slotV = slotU + ChromaSize / 2;
  ConversionState& c = *Conv;

  if (Direct422Mode) {
    // The pixels are already in place, so clearing the filling mark is all that is left to do; a
    // pointer that matches no slot stores nothing.
    for (int k = 0; k < Frames_Ready; ++k) {
      if (SlotFrame[k] == Y) {
        SlotFilling[k] = 0;
        return;
      }
    }
    StdOutPrint("ERRR! Direct access frame not found Y=%x FR=%d \n", unsigned(reinterpret_cast<uintptr_t>(Y)),
                Frames_Ready);
    return;
  }

  if (Fix1080i == 1 && h == 720 && (w == 960 || w == 1280) && c.field0.data() != nullptr && c.field0W == w) {
    const int cw = w / 2, ch = is422 ? 720 : 360;
    uint8_t* f0 = c.field0.data();
    const uint8_t* aY = f0;
    const uint8_t* aU = f0 + size_t(w) * 720;
    const uint8_t* aV = aU + size_t(cw) * ch;
    uint8_t* dY = slotY;
    uint8_t* dU = slotY + LumaSize;
    uint8_t* dV = slotV;
    // Unsigned subtraction stays right when the timestamp wraps. At 50 fps the limit is 30 ms: a
    // picture 500 ms after the held one is no partner for it, so the held picture is paired with
    // itself and the new one is held instead. The scale must come before the copies, which
    // overwrite its source.
    if (double(uint32_t(timestamp - c.myTime)) > 1.5 * 1000.0 / InputFps) {
      Scale_x720_To_1920x1080(dY, dU, dV, 1920, 1080, aY, aU, aV, aY, aU, aV, w, 720, is422);
      std::memcpy(f0, Y, size_t(w) * 720);
      std::memcpy(f0 + size_t(w) * 720, U, size_t(cw) * ch);
      std::memcpy(f0 + size_t(w) * 720 + size_t(cw) * ch, V, size_t(cw) * ch);
      c.myTime = timestamp;
      c.myNField = 1;
    } else {
      Scale_x720_To_1920x1080(dY, dU, dV, 1920, 1080, aY, aU, aV, Y, U, V, w, 720, is422);
    }
    SlotWidth[n] = 1920;
    SlotHeight[n] = 1080;
    return;
  }

  if (w * h != iW * iH) {
    SlotPicture slot{slotY, slotU, slotV, iW, iH};
    bool ratioApplies = !((h == 540 || h == 544) && w != 1920) && !(h == 720 && w == 640) && U != nullptr &&
                        V != nullptr;
    // Scaled pictures must fit the slot: iW x iH always does.
    if (ratioApplies && RatioScaleIntoSlot(c, slot, Y, U, V, w, h, is422)) {
      SlotWidth[n] = iW;
      SlotHeight[n] = iH;
      return;
    }
    if (!CanScale(w, h) && U != nullptr && V != nullptr) {
      KernelScaleIntoSlot(c, slot, Y, U, V, w, h, is422);
      SlotWidth[n] = iW;
      SlotHeight[n] = iH;
      return;
    }
  }
  // Equal sizes, or the device scales: the picture's top left part that
  // the output size holds, row by row.
  const int sw = std::min(iW, w) & ~1, sh = std::min(iH, h);
  // Rows are packed at pitch sw, which can differ from both iW and w, and SlotWidth records it.
  // The width is made even so that a chroma row is exactly half of it: 721 becomes 720 and 360.
  SlotWidth[n] = sw;
  SlotHeight[n] = sh;
  CopyPlane(slotY, sw, Y, w, sw, sh);
  if (U != nullptr && V != nullptr) {
    const int ch = is422 ? sh : sh / 2;
    CopyPlane(slotU, sw / 2, U, w / 2, sw / 2, ch);
    CopyPlane(slotV, sw / 2, V, w / 2, sw / 2, ch);
  }
}

}  // namespace zorl::receiver
