// The decoder thread's start and its pass loop; the steps live in the
// files named in decoder_pass.h.
#include "Receiver/decoder/decoder_thread.h"

#include <cstring>

#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/frame_size_check.h"
#include "Receiver/decoder/standby_picture.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/display/status_overlay.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

// The stop code of a recording played to its end.
constexpr int32_t kEndOfRecording = 16;

thread_local bool t_isDecoderThread = false;

// A recording is held back this long after the start, so the outputs settle
// before its first frame.
constexpr uint32_t kPlaybackStartWaitMs = 500;
constexpr uint32_t kNoVideoAtStartMs = 20000;

void TakeMutex(DecoderRun& run) {
  EnterCriticalSection(&DecoderMutex);
  run.mutexHeld = true;
}

void ReleaseMutex(DecoderRun& run) {
  run.mutexHeld = false;
  LeaveCriticalSection(&DecoderMutex);
}


void BlackPicture(uint8_t* picture) {
  if (!picture) return;
  const size_t luma = size_t(W) * size_t(H);
  std::memset(picture, 0, luma);
  std::memset(picture + luma, 0x80, luma);
}

// Starts the stream clock again: at the first pass and after a rebuffer.
void ResetClock(DecoderRun& run) {
  CheckRefreshLCD();
  codecFrames = 1.0;
  codecTimeStart = timeGetTime();
  if (CVideoOutputComponent* video = VideoSubsystem) {
    video->EnterLock();
    const double fps = video->InputFps, tail = video->TailTime;
    video->LeaveLock();
    if (fps != 0) Temp.videoTimeStamp = uint32_t(int64_t((1.0 / fps + tail) * 1000.0));
  }
  run.latency.ResetClocks();
  TickOutsideLock(run);
  run.latency.skipDebt = 0;
}

// Fetches the next frame unless the playback start wait holds it.
void FetchFrame(DecoderRun& run) {
  if (run.playbackFile && run.startWait != 0 &&
      timeGetTime() - run.startWait < kPlaybackStartWaitMs) {
    codecTimeStart = 0;
    return;
  }
  ReleaseMutex(run);
  ReadFrame_NonBlock(&Temp, &SPEED_UP_DECODER, pCI);
  TakeMutex(run);
  run.startWait = 0;
}

DisplayFrame FrameOfPass() {
  DisplayFrame frame;
  frame.hasPicture = Temp.videoBytes != 0;
  frame.videoTimestamp = Temp.videoTimeStamp;
  frame.pcm = std::span<uint8_t>(Temp.pcm, kPcmAreaBytes);
  frame.audioBytes = Temp.audioBytes;
  frame.audioTimestamp = Temp.audioTimeStamp;
  frame.codecFrames = codecFrames;
  return frame;
}

void KeepFrameOfPass(const DisplayFrame& frame) {
  if (!frame.hasPicture) Temp.videoBytes = 0;
  Temp.videoTimeStamp = frame.videoTimestamp;
  Temp.audioBytes = frame.audioBytes;
}

enum class PassEnd { kNext, kExitA, kExitB };

// The display timing of a pass: latency control, the frame clock and the
// audio hand-off.
PassEnd DisplayLatencyAndSound(DecoderRun& run) {
  const DisplayOutputs outputs{VideoSubsystem, AudioSubsystem};
  DisplayFrame frame = FrameOfPass();
  ControlLatency(run.latency, frame, outputs);
  PayAudioSkipDebt(run.latency, frame, outputs);
  DisplayStep step = AlignFrameClock(frame, outputs);
  KeepFrameOfPass(frame);
  // The end of the recording, raised while the last picture waits for its
  // place on the output clock (the ring emptied as it was fetched), does not
  // take that picture away: it goes out now, and the play-out shows it. The
  // next pass leaves.
  const bool lastPictureOfRecording = EmergencyExit == kEndOfRecording && TerminateMainDecoder == 0;
  if (step == DisplayStep::kExitA && !lastPictureOfRecording) return PassEnd::kExitA;
  if (TerminateMainDecoder) return PassEnd::kExitB;
  step = SyncAudioVideo(run.latency, frame, outputs);
  KeepFrameOfPass(frame);
  if (step == DisplayStep::kExitA) return PassEnd::kExitA;
  if (step == DisplayStep::kExitB || TerminateMainDecoder) return PassEnd::kExitB;
  return PassEnd::kNext;
}

PassEnd DisplayPicture(DecoderRun& run) {
  PassPicture pic;
  if (Temp.videoBytes != 0) {
    if (Enable2Slice > 1) {
      if (!DecodeSlicedPicture(run, pic)) return EmergencyExit != 0 ? PassEnd::kExitA : PassEnd::kExitB;
    } else {
      DecodeSinglePicture(pic);
    }
  }
  ChoosePicture(run, pic);
  if (pic.Y != nullptr && pic.slot == nullptr) {
    OverlayPicture target;
    target.picture = pic.Y;
    target.overlayCopy = IntelVideoBufferC;
    target.colorSpace = VideoBufferColorSpace;
    target.startWait = run.startWait != 0;
    uint8_t* shown = DrawStatusOverlays(target);
    if (shown != pic.Y && shown != nullptr) {
      const size_t luma = size_t(W) * size_t(H);
      pic.Y = shown;
      pic.U = shown + luma;
      pic.V = pic.U + (VideoBufferColorSpace ? luma / 2 : luma / 4);
    }
  } else if (pic.slot != nullptr) {
    OverlayPicture target;
    target.picture = pic.slot;
    CVideoOutputComponent* video = VideoSubsystem;
    target.direct422Mode = video ? video->Direct422Mode : 0;
    target.colorSpace = VideoBufferColorSpace;
    target.startWait = run.startWait != 0;
    DrawStatusOverlays(target);
  }
  if (!OutputPicture(run, pic)) return PassEnd::kExitA;
  if (TerminateMainDecoder) return PassEnd::kExitB;
  if (Temp.captionBytes >= 1 && VideoSubsystem) {
    VideoSubsystem->FeedLine21(reinterpret_cast<const char*>(Temp.captions), Temp.captionBytes);
  }
  return TerminateMainDecoder ? PassEnd::kExitB : PassEnd::kNext;
}

PassEnd RunPass(DecoderRun& run) {
  ReleaseMutex(run);
  TakeMutex(run);
  // The end of a recording can be raised while frames are still on their
  // way to the ring (a decoder slower than real time, as a sliced picture
  // under load is): the pass goes on and fetches, and leaves below only
  // when nothing is left to fetch.
  if (EmergencyExit != 0 && EmergencyExit != kEndOfRecording) return PassEnd::kExitA;
  if (TerminateMainDecoder) return PassEnd::kExitB;
  // The raw-playback watchdog ends the run when this heartbeat stops.
  WatchDog3D = 1;
  CheckRefreshLCD();
  if (IsInRebuffer() != 0 || codecTimeStart == 0) ResetClock(run);

  Temp.videoBytes = 0;
  Temp.audioBytes = 0;
  Temp.captionBytes = 0;
  if (fplayback.load() != nullptr) {
    if (CVideoOutputComponent* video = VideoSubsystem) {
      video->EnterLock();
      video->VideoMaxFramesInBuffer = 19;
      video->LeaveLock();
    }
  }
  FetchFrame(run);
  const bool fetched = Temp.videoBytes != 0 || Temp.audioBytes != 0;
  if (fetched) DECODER_LAST_ACTIVE = timeGetTime();
  // The end of a recording is raised once the frame ring is empty, which
  // can be just after this fetch took the last frame: that frame still goes
  // out, and the next pass leaves.
  if (EmergencyExit != 0 && !(fetched && EmergencyExit == kEndOfRecording)) return PassEnd::kExitA;
  if (CAudioOutputComponent* audio = AudioSubsystem) audio->SwitchRate(AudioSamplingRate.load(), AudioMultichannel);

  codecFrames += 1.0;
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  if (HANDLE one = OneFrameEvent.load()) SetEvent(one);
  if (Temp.videoBytes != 0) TOTAL_FRAMES_OUT += 1;
  ComputeLatencyFigures(VideoSubsystem);
  if (Temp.videoBytes != 0 && CheckFramePictureSize(Temp, &run.badFrames) != 0) return PassEnd::kExitA;

  if (EnableTranscoder) {
    HandFrameToTranscoder();
    return TerminateMainDecoder ? PassEnd::kExitB : PassEnd::kNext;
  }
  const PassEnd sound = DisplayLatencyAndSound(run);
  if (sound != PassEnd::kNext) return sound;
  return DisplayPicture(run);
}

}  // namespace

bool IsDecoderThread() { return t_isDecoderThread; }
void TakeDecoderMutex(DecoderRun& run) { TakeMutex(run); }
void ReleaseDecoderMutex(DecoderRun& run) { ReleaseMutex(run); }

void TickOutsideLock(DecoderRun& run) {
  ReleaseMutex(run);
  Sleep(0);
  TakeMutex(run);
}

DWORD DecoderThread(void*) {
  t_isDecoderThread = true;
  DecoderRun run;
  // Read before the transport's threads exist: the receive thread clears
  // the name when the recording ends.
  run.playbackFile = file_name != nullptr && file_name[0] != '\0';
  if (InitTransport() == 0) return LeaveThroughExitA(run);
  run.transportStarted = true;
  LastSyncIssueTime = 0;
  TOTAL_FRAMES_OUT = 0;
  // Waits until the starter has left the lock.
  EnterCriticalSection(&DecoderMutex);
  LeaveCriticalSection(&DecoderMutex);

  ReloadBanners(run);
  BlackPicture(IntelVideoBufferT);
  BlackPicture(IntelVideoBufferP);
  run.lastAudioOnly = Tag_AudioOnly;

  LCD_PRINT_2("WAITING FOR DATA");
  if (EnableTranscoder) TC_CheckCreate(t_file_name);
  PrintLogEcho("Input file demensions Width = %d, ORG Height = %d\n", int(W), int(H));
  PrintLogEcho("Waiting for incoming data\n");
  run.startWait = timeGetTime();
  if (run.startWait == 0) run.startWait = 1;

  TakeMutex(run);
  PrintLogEcho("DecoderThread started!\n");
  NoVideoCounter = timeGetTime() - kNoVideoAtStartMs;
  if (raw_file != nullptr) CreateThread(nullptr, 0, WatchDog3DThread, nullptr, 0, nullptr);
  if (TerminateMainDecoder) return LeaveThroughExitB(run);

  for (;;) {
    switch (RunPass(run)) {
      case PassEnd::kNext:
        break;
      case PassEnd::kExitA:
        return LeaveThroughExitA(run);
      case PassEnd::kExitB:
        return LeaveThroughExitB(run);
    }
  }
}

}  // namespace zorl::receiver
