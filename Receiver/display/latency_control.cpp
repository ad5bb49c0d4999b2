// Latency figures, latency control, the audio skip debt and the frame-clock
// alignment.
#include "Receiver/display/latency_control.h"

#include <algorithm>

#include "Transport/config/config_globals.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/display/latency_view.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

LatencyTransport LatencyTransportCalls;

uint32_t LastTimeStamp(int reserve) {
  auto f = LatencyTransportCalls.NetworkGetLastTimeStamp;
  return f ? f(reserve) : NetworkGetLastTimeStamp(reserve);
}
uint32_t PacketLatency(int reserve) {
  auto f = LatencyTransportCalls.NetworkGetLatency;
  return f ? f(reserve) : NetworkGetLatency(reserve);
}
bool Rebuffering() {
  auto f = LatencyTransportCalls.IsInRebuffer;
  return (f ? f() : IsInRebuffer()) != 0;
}
void PurgePackets(int n) {
  auto f = LatencyTransportCalls.PurgeStackReset;
  if (f) {
    f(n);
  } else {
    PurgeStackReset(n);
  }
}

// Takes the lock once and copies the fields together, so a caller works on one consistent state;
// taking the lock is why the const is cast away. A null component gets the rate FPS, or 25 when
// FPS is not positive, with both times at 0.
VideoView ReadVideo(const CVideoOutputComponent* constVideo) {
  VideoView v;
  auto* video = const_cast<CVideoOutputComponent*>(constVideo);
  if (!video) {
    v.inputFps = v.outputFps = FPS > 0 ? float(FPS) : 25.0f;
    return v;
  }
  video->EnterLock();
  v.outputTime = video->OutputTime;
  v.tailTime = video->TailTime;
  v.outputFps = video->OutputFps;
  v.inputFps = video->InputFps;
  v.maxFrames = video->VideoMaxFramesInBuffer;
  v.framesReady = video->Frames_Ready;
  v.deviceLatency = video->DeviceLatencyFrames;
  v.open = video->IsOpen != 0;
  video->LeaveLock();
  return v;
}

void ComputeLatencyFigures(const CVideoOutputComponent* video) {
  const VideoView v = ReadVideo(video);
  // The queue clock starts below 0 (the first frame's own duration): such a
  // time wraps like every other millisecond figure rather than meaning a
  // large latency.
  const uint32_t displayMs = uint32_t(int64_t(v.outputTime * 1000));
  int32_t maximum = 0;
  float overallExtra = 0;
  const float delay = EncoderDelay.load();
  if (v.inputFps > 0) {
    // At 25 fps, with a device latency of 1, a queue of 4 and a delay of 0.5 s, byDevice is (1000
    // + 3000) / 25 = 160 and byQueue is (0.5 + 5 / 25) * 1000 + 4 = 704, so the maximum is 704 ms.
    const float byDevice = (float(v.deviceLatency) * 1000 + 3000) / v.inputFps;
    const float byQueue = (delay + float(v.deviceLatency + v.maxFrames) / v.inputFps) * 1000 + 4.0f;
    maximum = int32_t(std::max(byDevice, byQueue));
    overallExtra = (std::max(4 / v.inputFps, delay) + 4 / v.inputFps) * 1000;
  }
  const uint32_t newest = LastTimeStamp(1);
  // Comparing before the unsigned subtraction gives 0, not a wrapped figure, when the display time
  // is past the newest packet.
  uint32_t current = newest > displayMs ? newest - displayMs : 0;
  current = std::max(current, PacketLatency(1));
  const uint32_t base = std::max(current, PacketLatency(0));
  CurrentLatency = int32_t(current);
  MaximumLatency = maximum;
  CurrentOverallLatency = int32_t(float(base) + overallExtra);
}

// Works on the figures that ComputeLatencyFigures stored, so it must run after it. Only more than
// 10 pictures in a row over the maximum lead to a correction; one pass within it restarts the
// count.
void ControlLatency(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs) {
  const int32_t current = CurrentLatency.load();
  const int32_t maximum = MaximumLatency.load();
  if (Rebuffering() || EncoderDelay.load() <= 0 || current <= maximum || fplayback.load()) {
    state.LatencyOverflow = 0;
    state.ignoreFrame = false;
    const VideoView v = ReadVideo(outputs.video);
    // A pass without a picture gets the time one frame after the queue's tail: a tail of 2 s at 25
    // fps gives about 2040 ms.
    if (!frame.hasPicture && v.inputFps != 0) frame.videoTimestamp = uint32_t(int64_t((1 / v.inputFps + v.tailTime) * 1000));
    return;
  }
  if (frame.hasPicture) state.LatencyOverflow += 1;
  if (state.LatencyOverflow <= 10 || EnableLatencyControl.load() == 0) return;

  if (current <= 10000 || AUTOJITTER.load() == 0) {
    if (outputs.video && outputs.video->VideoDropFrame()) {
      if (AUTOJITTER_DELAYED.load()) AUTOJITTER_START_TIME = timeGetTime();
      const uint32_t bytes = BytesInPacketBuffer.load();
      const uint32_t prebuffer = BYTES_PREBUFFER.load();
      const double percent = prebuffer ? double(uint32_t(bytes - prebuffer)) * 100 / prebuffer : 0.0;
      StdOutPrintErr("Latency adjusted: is=%d should be=%d ms BYTES=%d,%d %2.2f percent\n", current, maximum,
                     int(bytes), int(prebuffer), percent);
      if (outputs.audio) {
        if (state.a_overflow == 0) state.a_overflow = timeGetTime();
        const VideoView v = ReadVideo(outputs.video);
        if (v.inputFps > 0) {
          // Each dropped frame adds its sound to the debt: 48000 Hz, 2 channels and 25 fps add 2 *
          // 48000 * 2 / 25 = 7680 bytes. PayAudioSkipDebt works it off, and only while a_overflow
          // is non-zero.
          state.skipDebt = std::max(state.skipDebt, 0) +
                           int32_t(2.0f * float(AudioSamplingRate) * float(AudioMultichannel.load()) / v.inputFps);
        }
      }
      state.ignoreFrame = false;
    } else if (frame.hasPicture && state.ignoredFrames < 10) {
      StdOutPrintErr("Latency adjustment. Frame ignored!!!! wasIgnoreFrameAfterDecode=%d\n", state.ignoredFrames);
      state.ignoreFrame = true;
    } else {
      StdOutPrintErr("Latency adjustment.Cannot drop frame!!!\n");
      state.ignoreFrame = false;
    }
    return;
  }
  StdOutPrintErr("Latency adjustetment in AUTOJITTER MODE, too big delay (%d seconds) \n", current / 1000);
  // Above 10 s with AUTOJITTER on, packets are purged instead of single frames dropped; a latency
  // of 12000 ms passes 120.
  PurgePackets(current / 100);
  state.ignoreFrame = false;
}

// Audio goes only as whole frames: with frames of 3000 bytes a debt of 7680 falls to 4680 and
// 1680, then the third frame is kept in full and the debt ends.
void PayAudioSkipDebt(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs) {
  if (!outputs.audio || frame.audioBytes <= 0 || state.skipDebt <= 0 || state.a_overflow == 0) return;
  if (frame.audioBytes < state.skipDebt) {
    state.skipDebt -= frame.audioBytes;
    frame.audioBytes = 0;
  } else {
    state.skipDebt = 0;
  }
}

DisplayStep AlignFrameClock(DisplayFrame& frame, const DisplayOutputs& outputs) {
  CVideoOutputComponent* video = outputs.video;
  if (PAL2NTSC != 0 || NTSC2PAL != 0 || !frame.hasPicture) return DisplayStep::kContinue;
  if (H == 720 && (W == 1280 || W == 960) && Fix1080i == 1) return DisplayStep::kContinue;
  // A closed component never grants a repeat: waiting for one would hang.
  if (!video || !ReadVideo(video).open) return DisplayStep::kContinue;
  const int32_t maximum = MaximumLatency.load();
  // Each try reads the queue afresh, since the previous repeat or drop may have moved its tail.
  // The bound of 15 ends the loop even if the distance does not settle.
  for (int attempt = 0; attempt < 15; ++attempt) {
    const VideoView v = ReadVideo(video);
    // Distance in output frames: a picture at 2200 ms against a tail of 2 s at 25 fps is 5 frames
    // ahead, so a slot is repeated. From -1.501 to 1.8 the picture counts as aligned, and at 64 or
    // more either way it is left alone.
    const double d = (double(frame.videoTimestamp) / 1000 - v.tailTime) * v.outputFps;
    const int32_t current = fplayback.load() ? 0 : CurrentLatency.load();
    if (WasInRebuffer.load() || current >= maximum) {
      WasInRebuffer = 0;
      return DisplayStep::kContinue;
    }
    if (d > 1.8 && d < 64) {
      while (video->VideoInsertDrop() == 0) {
        if (EmergencyExit.load() != 0 || TerminateMainDecoder.load() != 0) return DisplayStep::kExitA;
        if (!ReadVideo(video).open) return DisplayStep::kContinue;
        Sleep(0);  // one tick
      }
      // Counts the repeat at once, 40 ms at 25 fps, because ComputeLatencyFigures does not run
      // again within this loop and the next try compares with the maximum.
      if (v.inputFps > 0) CurrentLatency = CurrentLatency.load() + int32_t(1000 / v.inputFps);
      continue;
    }
    if (d > -64 && d < -1.501) {
      video->VideoDropFrame();
      continue;
    }
    WasInRebuffer = 0;
    return DisplayStep::kContinue;
  }
  return DisplayStep::kContinue;
}

}  // namespace zorl::receiver
