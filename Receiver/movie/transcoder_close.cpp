// TC_Close: evens out the track durations, finishes the movie and ends the
// process.
#include <cstdio>
#include <cstdlib>

#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/movie/transcoder_state.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

// The movie resource's name, shown in the log.
const unsigned char kMovieResourceName[] = "\x0cZOR-L3 Movie";

double AudioEnd() {
  const int32_t rate = tc_run.sAudioSamplingRate > 0 ? tc_run.sAudioSamplingRate : AudioSamplingRate.load();
  return tc_audio_time + (rate > 0 ? double(prev_audio_samples) / rate : 0.0);
}

// A sliced movie whose sound runs longer than its pictures gets skipped
// frames until the pictures last as long.
void PadVideo() {
  while (AudioEnd() > tc_video_time) {
    PrintLogEcho("TC_CheckAVDuration >AUDIO< longer than video! DIF=%2.3f\n", tc_audio_time - tc_video_time);
    PrintLogEcho("correcting video duartion QT_SLICES=%d\n", QT_SLICES);
    if (QT_SLICES == 0) break;
    std::array<std::span<const uint8_t>, 4> entries;
    for (int k = 0; k < 4; ++k) {
      entries[size_t(k)] = std::span<const uint8_t>(QT_SLICE_STORED + kSkippedEntryBytes * k, size_t(QT_SLICE_SZ[k]));
    }
    const int result = TC_AddVideoSample(QT_SLICES, entries, tc_last_video);
    PrintLogEcho("result=%d\n", result);
    if (result == 0) break;
  }
}

void CloseFailed(const char* what, OSErr err) {
  PrintLogEcho("Transcoder: %s failed (error %d); no movie was written\n", what, int(err));
  MarkRunFailed();
}

// Finishes the movie when one was begun.
void FinishMovie() {
  if (!mf) {
    PrintLogEcho("Transcoder: no movie was begun\n");
    MarkRunFailed();
    return;
  }
  PrintLogEcho("TC_CheckAVDuration VT=%2.3f AT=%2.3f\n", tc_video_time, tc_audio_time);
  if (tc_run.writtenSamples > 0) PadVideo();
  PrintLogEcho("TC_CheckAVDuration VT=%2.3f AT=%2.3f\n", tc_video_time, tc_audio_time);
  if (tc_video_time > tc_audio_time) {
    PrintLogEcho("TC_CheckAVDuration VIDEO longer than audio ! DIF=%2.3f\n", tc_video_time - tc_audio_time);
  }
  PrintLogEcho("TC_Close\n");

  const int32_t code = EmergencyExit.load();
  if (tc_run.writtenSamples > 0 && (tc_run.streamChangeTime >= 0 || code == 3 || code == 24)) {
    const double at = tc_run.streamChangeTime >= 0 ? tc_run.streamChangeTime
                                                   : tc_video_time - tc_run.firstTimestamp / 1000.0;
    PrintLogEcho("Transcoder: the stream changed at movie time %.3f s; the movie ends there\n", at);
    MarkRunFailed();
  }

  if (tc_run.writtenSamples == 0) {
    // Nothing to play: the unfinished file is removed when the movie closes.
    PrintLogEcho("Transcoder: no video frame was written; no movie was made\n");
    MarkRunFailed();
  } else {
    OSErr err = CloseVideoTrack(mf);
    if (err == noErr) err = CloseAudioTrack(mf);
    if (err != noErr) {
      CloseFailed("finishing the tracks", err);
    } else {
      StdOutPrint("AddMovieResource %.*s\n", int(kMovieResourceName[0]), kMovieResourceName + 1);
      short resId = movieInDataForkResID;
      err = AddMovieResource(mf->movie, mf->resRefNum, &resId, kMovieResourceName);
      if (err != noErr) CloseFailed("writing the movie resource", err);
    }
    if (err == noErr) {
      // Closing moves the finished file onto the path.
      const short ref = mf->resRefNum;
      mf->resRefNum = 0;
      mf->openFlag = 0;
      err = CloseMovieFile(ref);
      if (err != noErr) CloseFailed("closing the movie file", err);
    }
  }
  delete mf;
  mf = nullptr;
}

}  // namespace

void TC_Close() {
  // The decoder thread armed its end watchdog (ten seconds, for an end that
  // hangs) before calling here. Finishing the movie writes and flushes all
  // of it: its time grows with the movie and with the disk's load, and an
  // expiry in the middle would lose a movie that was being finished. The
  // finish runs under the exit watchdog's longer bound instead.
  HandOverToExitWatchdog();
  // Stop code 3 before any picture was written: the unfinished file goes,
  // and the program starts again with the settings the stream needs.
  const int32_t code = EmergencyExit.load();
  const bool restart = (code == 3 || code == 24) && tc_run.writtenSamples == 0;
  FinishMovie();
  if (restart) {
    // Told to stop before the first picture: no restart, and no movie.
    if (platform::QuitSignalReceived()) MarkRunFailed();
    delete[] tc_pool;
    tc_pool = nullptr;
    RestartProgram();
  }
  delete[] tc_pool;
  tc_pool = nullptr;
  // Other threads may still run: the process ends without running static
  // destructors under them. The console lines still queued for the text
  // thread go out first (the movie's own messages among them).
  EndProcess(RunExitStatus());
}

}  // namespace zorl::receiver
