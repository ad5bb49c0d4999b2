// The two ways out of the decoder thread: exit A (a stop code, or the
// transport did not start) and exit B (TerminateMainDecoder, the shutdown
// asked the thread to end).
#include <atomic>

#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/decoder_thread.h"
#include "Receiver/decoder/slice_threads.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

// The stop code of a recording that reached its end.
constexpr int32_t kEndOfRecordingCode = 16;
// The longest the queued pictures and sound of a finished recording are
// given to play out (the end-of-decoder watchdog allows 10 s in all).
constexpr uint32_t kPlayOutLimitMs = 5000;

bool PlayedOut() {
  int frames = 0, samples = 0;
  if (CVideoOutputComponent* video = VideoSubsystem) {
    video->EnterLock();
    frames = video->IsOpen ? video->Frames_Ready : 0;
    // No picture follows: a queue still filling up to its depth is shown
    // as it stands.
    if (frames > 0) video->Prebuffering = 0;
    video->LeaveLock();
  }
  if (CAudioOutputComponent* audio = AudioSubsystem) samples = audio->GetSamplesInPlayMode();
  return frames <= 0 && samples <= 0;
}

// The end of a recording: what the outputs still hold is shown and heard
// before the run ends, unless the shutdown is already under way.
void PlayOutQueues() {
  const uint32_t start = timeGetTime();
  while (!PlayedOut() && !TerminateMainDecoder && wasSafeExit == 0 && timeGetTime() - start < kPlayOutLimitMs) {
    Sleep(0);
  }
}

// A thread never joins itself: its handle waits here for the closer.
std::atomic<HANDLE> g_endedDecoderThread{nullptr};
// The end-of-decoder watchdog this thread started; the closer stops and
// joins it.
std::atomic<HANDLE> g_endWatchdog{nullptr};

void StartEndWatchdog() { g_endWatchdog.store(StartWatchDogThread2()); }

// The handle is left for the closer before the run's is cleared: a closer
// that sees the run's handle cleared then finds the ended one to join.
void HandOverOwnHandle() {
  HANDLE self = DT.load();
  if (!self) return;
  if (HANDLE older = g_endedDecoderThread.exchange(self)) CloseHandle(older);
  DT.store(nullptr);
}

void SetTick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

}  // namespace

HANDLE TakeEndedDecoderThread() { return g_endedDecoderThread.exchange(nullptr); }
HANDLE TakeEndWatchdog() { return g_endWatchdog.exchange(nullptr); }

DWORD LeaveThroughExitA(DecoderRun& run) {
  StartEndWatchdog();
  PrintLogEcho("SafeExit1...\n");
  PrintLogEcho("Decoder thread  processing SafeExit1, EmergencyExit=%d\n", EmergencyExit.load());
  if (run.mutexHeld) {
    ReleaseDecoderMutex(run);
  } else {
    // The starter may still hold the lock and not yet have stored DT.
    EnterCriticalSection(&DecoderMutex);
    LeaveCriticalSection(&DecoderMutex);
  }
  const int32_t code = EmergencyExit.fetch_or(1);
  // Slices a stop code left decoding read the geometry that is stored next.
  WaitForSliceThreadsIdle();
  // A transport that did not start is a failed run (an input that cannot
  // be read, no network stack).
  if (!run.transportStarted) MarkRunFailed();
  // A transcoding run ends in TC_Close, which finishes the movie and ends
  // the process: from here on the exit watchdog bounds its end. Other runs
  // go on to the main loop's shutdown, which arms the exit watchdog
  // itself; their end watchdog stays for the play-out and the quit.
  if (EnableTranscoder) HandOverToExitWatchdog();
  // The settings are stored in every run (a restart reads them), flushed to
  // a disk that may be busy: a slow flush is no hang, so the end watchdog
  // leaves it to the exit watchdog's longer bound.
  SuspendEndWatchdog();
  SaveResolution();
  ResumeEndWatchdog();
  Sleep(0);
  if (EnableTranscoder) TC_Close();

  // Outside transcoding nothing else ends the process: the main loop is
  // asked to run the shutdown, after a finished recording played out.
  const bool shutdownRunning = TerminateMainDecoder != 0 || wasSafeExit != 0;
  if (!shutdownRunning) {
    if (code == kEndOfRecordingCode) PlayOutQueues();
    if (TerminateMainDecoder == 0 && wasSafeExit == 0) RequestApplicationQuit(RunExitStatus());
  }

  TerminateMainDecoder = 0;
  SetTick();
  HandOverOwnHandle();
  PrintLogEcho("Decoder thread completed. EmergencyExit=%d \n", EmergencyExit.load());
  SetTick();
  return 0;
}

DWORD LeaveThroughExitB(DecoderRun& run) {
  PrintLogEcho("DecoderThread cycle done");
  StartEndWatchdog();
  PrintLogEcho("thread exit...\n");
  if (run.mutexHeld) ReleaseDecoderMutex(run);
  // A code already raised (a restart asked for) stands.
  int32_t none = 0;
  EmergencyExit.compare_exchange_strong(none, 1);
  if (EnableTranscoder) TC_Close();
  TerminateMainDecoder = 0;
  HandOverOwnHandle();
  SetTick();
  PrintLogEcho("Decoder thread completed.\n");
  return 0;
}

}  // namespace zorl::receiver
