/*
 * Holds the state shared by the movie writer's create, video, audio and close steps, and the two
 * ways they ask the run to stop. A failure also blocks further samples; a reached limit raises the
 * stop code alone.
 */
#include "Receiver/movie/transcoder_state.h"

#include "Receiver/app/startup.h"
#include "Receiver/movie/transcoder.h"

namespace zorl::receiver {

CMovieFile* mf = nullptr;
Handle imparam = nullptr;
Handle adparam = nullptr;
uint8_t* tc_pool = nullptr;
int32_t QT_SLICES = 0;
uint8_t QT_SLICE_STORED[8 * kSkippedEntryBytes] = {};
int32_t QT_SLICE_SZ[8] = {};
int32_t QT_Video_started = 0;
int32_t QT_Video_skipped = 0;
double tc_video_time = 0.0;
double tc_last_video = -1.0;
double tc_audio_time = 0.0;
int32_t prev_audio_samples = 0;
int32_t tc_need_correct_audio = 0;
int32_t tc_frame_counter = 0;
double tc_file_size = 0.0;
TranscoderRun tc_run;

void TC_StopRunFailed() {
  tc_run.stopping = true;
  MarkRunFailed();
  TC_RaiseStop();
}

void TC_RaiseStop() {
  // A code already pending (a restart, the end of the recording) stands.
  int32_t none = 0;
  // Stores 1 just when the code is still 0, in one atomic step, so a code set meanwhile by another
  // thread is not overwritten.
  EmergencyExit.compare_exchange_strong(none, 1);
  WakeDecoderUp();
}

}  // namespace zorl::receiver
