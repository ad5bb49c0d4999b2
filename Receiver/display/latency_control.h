// Latency control and audio-video synchronisation of the decoder thread's
// display road: on every pass it computes the latency figures, drops frames
// when the picture lags too far behind the newest packet, places each new
// picture against the video queue's clock, steers the audio clock against
// the display clock by skipping or inserting PCM, and hands the frame's PCM
// to the audio output component. All of it runs on the decoder thread under
// DecoderMutex; none of it while transcoding, apart from the figures.
#pragma once

#include <cstdint>
#include <span>

#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

class CVideoOutputComponent;
class CAudioOutputComponent;

// What one pass of the decoder thread works on.
struct DisplayFrame {
  bool hasPicture = false;
  uint32_t videoTimestamp = 0;  // ms
  std::span<uint8_t> pcm;       // the frame's PCM area (kPcmAreaBytes)
  int32_t audioBytes = 0;       // PCM bytes of this frame at the area's start
  uint32_t audioTimestamp = 0;  // ms
  double codecFrames = 0;       // the decoder thread's pass count
};

// The output components of the display road; null when none exists.
struct DisplayOutputs {
  CVideoOutputComponent* video = nullptr;
  CAudioOutputComponent* audio = nullptr;
};

// What persists across passes (the decoder thread's clock reset clears the
// timers and the debt).
struct LatencyState {
  int32_t LatencyOverflow = 0;  // passes with a picture over the maximum in a row
  double a_overflow = 0;        // ms timestamps of the three corrections; 0: not running
  double a_underflow = 0;
  double a_need_resync = 0;
  bool ignoreFrame = false;     // decode this picture but do not output it
  int32_t ignoredFrames = 0;    // kept by the decoder thread (halved on each output)
  int32_t skipDebt = 0;         // audio bytes still to skip after dropped frames
  uint32_t lastClockPrint = 0;  // ms
  void ResetClocks() {
    a_overflow = a_underflow = a_need_resync = 0;
    skipDebt = 0;
  }
};

// How the pass goes on.
enum class DisplayStep {
  kContinue,
  kExitA,  // a stop code or TerminateMainDecoder ended a wait
  kExitB,  // TerminateMainDecoder after the clock line
};

// The display timing of a pass, in the order called. Every pass:
// CurrentLatency, MaximumLatency, CurrentOverallLatency.
void ComputeLatencyFigures(const CVideoOutputComponent* video);
// Drops a frame, marks the picture to be ignored or purges packets
// when the latency stays over the maximum.
void ControlLatency(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs);
// Skips the audio of dropped frames.
void PayAudioSkipDebt(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs);
// Repeats or drops queue slots until the picture lines up with the
// queue clock. Skipped for a component that is not open.
DisplayStep AlignFrameClock(DisplayFrame& frame, const DisplayOutputs& outputs);
// The clock line, then the audio corrections and the hand-off.
DisplayStep SyncAudioVideo(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs);

// The transport's figures and calls this module reads; tests replace them
// (null members fall back to the transport's own).
struct LatencyTransport {
  uint32_t (*NetworkGetLastTimeStamp)(int reserve) = nullptr;
  uint32_t (*NetworkGetLatency)(int reserve) = nullptr;
  int (*IsInRebuffer)() = nullptr;
  void (*PurgeStackReset)(int n) = nullptr;
};
extern LatencyTransport LatencyTransportCalls;

}  // namespace zorl::receiver
