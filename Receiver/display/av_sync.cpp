// Audio-video synchronisation: the once-a-second clock line, the skip and
// insertion of PCM that steer the audio clock towards the display clock,
// the flushes of large offsets and the hand-off of the frame's PCM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/display/latency_control.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/display/latency_view.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

constexpr uint32_t kSyncIssueWindowMs = 5000;
constexpr int kLowQueuedFrames = 512;
constexpr int kHighQueuedFrames = 32000;
constexpr int kFlushBufferedSamples = 32000;

void HandOff(const DisplayFrame& frame, const DisplayOutputs& outputs) {
  if (frame.audioBytes > 0 && outputs.audio) {
    outputs.audio->AudioOut(frame.pcm.data(), frame.audioBytes, frame.audioTimestamp);
  }
}

int Age(double timer, uint32_t now) { return int(double(now) - timer); }

// The clock copy: the audio lock first, then the video lock.
void CopyAudioClockToDisplay(const DisplayOutputs& outputs) {
  // Needs a non-null audio output, which SyncAudioVideo has checked before this is reached. The
  // display clock takes the audio clock's value, not the reverse.
  CAudioOutputComponent* audio = outputs.audio;
  CVideoOutputComponent* video = outputs.video;
  audio->EnterLock();
  if (video) video->EnterLock();
  const double clock = audio->Clock;
  if (video) video->OutputTime = clock;
  audio->LeaveLock();
  if (video) video->LeaveLock();
}

// Handles offsets of several seconds. diff is display clock minus audio clock, and only audio
// ahead is corrected; the whole seconds must exceed 3, so 3.9 is ignored and 4.0 counts. The first
// such pass starts a timer, and a later one acts once persistence * 2000 ms have passed.
void CorrectLargeOffset(LatencyState& state, double diff, double persistence, uint32_t now,
                        const DisplayOutputs& outputs) {
  const int a = int(std::fabs(diff));
  if (a <= 3) return;
  if (state.a_need_resync == 0) {
    state.a_need_resync = now;
    return;
  }
  if (double(now) - state.a_need_resync <= persistence * 2000 || diff >= -3.0) return;
  CAudioOutputComponent* audio = outputs.audio;
  audio->EnterLock();
  // A long output queue is emptied; otherwise the whole seconds go to PurgePackets, 5 for a diff
  // of -5.4.
  const bool flush = audio->BufferedSamples > kFlushBufferedSamples;
  audio->LeaveLock();
  if (flush) {
    StdOutPrintErr("Audio flush! AUDIO AHEAD BY diff=%f seconds!\n", -diff);
    audio->EnterLock();
    audio->BufferedSamples = 0;
    audio->LeaveLock();
  } else {
    PurgePackets(a);
  }
  CopyAudioClockToDisplay(outputs);
}

// Shortens the frame's PCM when the display clock is ahead for longer than persistence * 1000 ms.
// The first call only starts the timer, which SyncAudioVideo clears once diff drops below the
// tolerance.
void SkipAudio(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs, double diff,
               double tolerance, double persistence, int bytesPerFrame, int queued, uint32_t now) {
  CAudioOutputComponent* audio = outputs.audio;
  if (state.a_overflow == 0) {
    state.a_overflow = now;
    return;
  }
  if (double(now) - state.a_overflow <= persistence * 1000) return;
  audio->EnterLock();
  const int buffered = audio->BufferedSamples;
  const int channels = audio->OutChannels;
  const int rate = audio->OutRate;
  const int inserted = audio->InsertedBytes;
  audio->LeaveLock();
  const int framesReady = ReadVideo(outputs.video).framesReady;
  const double fps = FPS > 0 ? FPS : 25.0;
  // Nothing is skipped while the output holds less than two thirds of the audio for the ready
  // pictures: 10 pictures at 25 fps with 2 channels at 48000 Hz make 38,400 samples, so the limit
  // is 25,600.
  if (buffered < int(double(framesReady) * channels * rate / fps * 2.0 / 3.0)) return;

  // Only the part beyond the tolerance goes: 0.15 s against 0.1 s at 48000 Hz and 4 bytes per
  // frame is about 9600 bytes, then limited to the PCM this frame has.
  int n = int(AudioSamplingRate * (diff - tolerance) * bytesPerFrame);
  if (n < 0) n = queued * bytesPerFrame - 70000;
  n = std::clamp(n, 0, std::max(frame.audioBytes, 0));
  // Beyond one second the output's sample count is zeroed instead, and this frame's own PCM goes
  // out whole.
  if (diff > 1.0) {
    audio->EnterLock();
    StdOutPrintErr("AudioSubsystem flush! %d samples, diff=%2.2f\n", audio->BufferedSamples, diff);
    audio->BufferedSamples = 0;
    audio->LeaveLock();
    n = 0;
  }
  if (inserted > 0) {
    n = 0;
    state.a_overflow = 0;
  }
  // A cut inside a sample frame would shift the channels of what follows.
  n -= n % bytesPerFrame;
  if (n <= 0) return;
  state.skipDebt = std::max(state.skipDebt - n, 0);
  PrintLogEcho(">>>>>>>>> Audio skipped %d bytes, diff=%1.3f dur=%d ms (SamplesInPlayMode=%d)\n", n, diff,
               Age(state.a_overflow, now), queued);
  frame.audioBytes -= n;
  state.a_overflow = 0;
}

void InsertSilence(LatencyState& state, DisplayFrame& frame, double diff, double persistence, int bytesPerFrame,
                   int queued, uint32_t now) {
  if (state.a_underflow == 0) {
    state.a_underflow = now;
  } else if (double(now) - state.a_underflow > persistence * 1000) {
    // Each insertion is at most a quarter of MaximumLatency: with 800 ms and a diff of -0.5 it is
    // 0.2 s, or 38,400 bytes at 48000 Hz and 4 bytes per frame.
    const double amount = std::min(MaximumLatency.load() / 1000.0 * 0.25, -diff);
    int n = int(bytesPerFrame * amount * AudioSamplingRate);
    const int area = int(std::min<size_t>(frame.pcm.size(), size_t(kPcmAreaBytes)));
    // The silence must fit behind the PCM already there, or the memset would write past the
    // buffer.
    if (frame.audioBytes + n > area) n = area - frame.audioBytes;
    n = std::min(n, AudioSamplingRate * bytesPerFrame);
    n -= n % bytesPerFrame;
    if (n > 0) {
      PrintLogEcho(">>>>>>>>> Audio inserted %d bytes, diff=%1.3f, dur=%d ms s,was=%d SamplesInPlayMode=%d\n", n,
                   amount, Age(state.a_underflow, now), frame.audioBytes, queued);
      std::memset(frame.pcm.data() + frame.audioBytes, 0, size_t(n));
      frame.audioBytes += n;
      state.a_underflow = 0;
    }
  }
  state.skipDebt = 0;
}

}  // namespace

// Measures the offset, prints the clock line, then corrects, skips or inserts before the hand-off.
// Returns kExitB only when the once-a-second block sees the decoder's stop flag; that frame's PCM
// is then not handed off.
DisplayStep SyncAudioVideo(LatencyState& state, DisplayFrame& frame, const DisplayOutputs& outputs) {
  const uint32_t now = timeGetTime();
  const bool recentIssue = uint32_t(now - LastSyncIssueTime.load()) < kSyncIssueWindowMs;
  // For 5 s after a sync issue, an offset of 15 ms held for 200 ms is enough to act; otherwise it
  // takes 100 ms held for a full second.
  const double tolerance = recentIssue ? 0.015 : 0.1;
  const double persistence = recentIssue ? 0.2 : 1.0;
  const VideoView v = ReadVideo(outputs.video);
  const double audioClock = outputs.audio ? outputs.audio->GetTime() : 0;
  const double diff = outputs.audio ? v.outputTime - audioClock : 0;

  if (std::abs(int32_t(now - state.lastClockPrint)) > 1000) {
    state.lastClockPrint = now;
    if (outputs.video) {
      PrintLogEcho("CLOCK:   |V=%4.1f A=%4.1f [dif=%1.2f] | LATENCY=%2.1f(cl=%4d max=%d)|\n", v.outputTime,
                   audioClock, diff, CurrentOverallLatency.load() / 1000.0, CurrentLatency.load(),
                   MaximumLatency.load());
    }
    if (TerminateMainDecoder.load()) return DisplayStep::kExitB;
  }
  if (!outputs.audio) {
    if (int64_t(frame.codecFrames) % 1000 == 0) LCD_PRINT_2("NO AUDIO HARDWARE");
    return DisplayStep::kContinue;
  }
  if (Rebuffering()) {
    state.a_overflow = state.a_underflow = state.a_need_resync = 0;
    HandOff(frame, outputs);
    return DisplayStep::kContinue;
  }
  if (Tag_AudioOnly.load()) {
    HandOff(frame, outputs);
    return DisplayStep::kContinue;
  }
  // Back within the tolerance the timers are cleared, so only an unbroken offset counts.
  if (diff < tolerance) state.a_overflow = 0;
  if (diff > -tolerance) state.a_underflow = 0;
  if (frame.audioBytes <= 0) return DisplayStep::kContinue;

  // Two bytes per sample, so stereo gives 4; the minimum of one channel keeps the later modulo
  // from dividing by zero.
  const int bytesPerFrame = 2 * std::max(AudioMultichannel.load(), 1);
  const int queued = outputs.audio->GetSamplesInPlayMode();
  bool overflow = diff > tolerance;
  bool underflow = diff < -tolerance;
  if (queued < kLowQueuedFrames) {
    underflow = underflow || diff > -1.0;
  } else if (queued > kHighQueuedFrames) {
    overflow = overflow || diff > -1.0;
  }
  CorrectLargeOffset(state, diff, persistence, now, outputs);
  if (overflow) {
    SkipAudio(state, frame, outputs, diff, tolerance, persistence, bytesPerFrame, queued, now);
  } else if (underflow) {
    InsertSilence(state, frame, diff, persistence, bytesPerFrame, queued, now);
  }
  // Comes last so that AudioOut gets the shortened or padded length; a frame skipped entirely
  // sends nothing.
  HandOff(frame, outputs);
  return DisplayStep::kContinue;
}

}  // namespace zorl::receiver
