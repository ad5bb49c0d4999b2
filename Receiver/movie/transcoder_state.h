// The movie writer's module state. Set up by TC_CheckCreate and the first
// samples, used only by the decoder thread, which calls the writer.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"
#include "Receiver/movie/movie_file.h"
#include "Receiver/movie/sliced_frame.h"

namespace zorl::receiver {

constexpr double kMaxVideoTrackBytes = 1500000000.0;

extern CMovieFile* mf;     // the movie; null before TC_CheckCreate and after TC_Close
extern Handle imparam;     // image description of every video sample
extern Handle adparam;     // sound description of every audio sample; null before the first chunk
extern uint8_t* tc_pool;   // where SlicedFrame samples are put together
extern int32_t QT_SLICES;  // slice count of the last video sample
extern uint8_t QT_SLICE_STORED[8 * kSkippedEntryBytes];  // per slice, a skipped frame of its latest size
extern int32_t QT_SLICE_SZ[8];                          // bytes of each entry, length word included
extern int32_t QT_Video_started;
extern int32_t QT_Video_skipped;
extern double tc_video_time;     // s, end of the last video sample
extern double tc_last_video;     // ms, 1000 x tc_video_time; -1 before the first sample
extern double tc_audio_time;     // s, start of the last audio chunk
extern int32_t prev_audio_samples;
extern int32_t tc_need_correct_audio;
extern int32_t tc_frame_counter;
extern double tc_file_size;

// What the writer keeps beyond that so a movie is never wrong.
struct TranscoderRun {
  uint32_t writtenSamples = 0;    // video samples in the movie
  double fps = 0.0;                // the frame rate the movie was made with
  double firstTimestamp = 0.0;     // ms, of the first written frame
  int32_t sAudioSamplingRate = 0;  // rate of the first audio chunk, 0 until then
  double exactTicks = 0.0;         // video clock in ticks since the movie start
  int64_t writtenTicks = 0;        // sum of the written sample durations
  bool frameLimitReached = false;  // /mf: nothing more is written
  bool sizeLimitReached = false;   // the video track is full: no further frame
  bool stopping = false;           // a failure stopped the run: nothing more is written
  bool countRefused = false;       // a slice count was refused (logged once)
  double streamChangeTime = -1.0;  // movie time (s) of a sampling-rate change, -1 none
};
extern TranscoderRun tc_run;

// Ends the run because the movie cannot go on: logs nothing itself, marks
// the run failed, raises stop code 1 and wakes the decoder thread.
void TC_StopRunFailed();
// Raises stop code 1 (unless a code is pending) and wakes the decoder thread.
void TC_RaiseStop();

}  // namespace zorl::receiver
