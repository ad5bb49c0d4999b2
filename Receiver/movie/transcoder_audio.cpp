// TC_AddAudioSample: one chunk of decoded PCM into the sound track.
#include <cstdlib>

#include "Transport/config/config_globals.h"
#include "Receiver/movie/movie_descriptions.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/movie/transcoder_state.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {
namespace {

constexpr double kDriftTolerance = 0.033;  // s
// The drift counter must pass this, so the 14th chunk counted in one direction is the first to be
// corrected.
constexpr int32_t kDriftChunks = 13;
constexpr size_t kSilenceBytes = 1024;
constexpr int32_t kMaxChannels = 64;

// The sound track at the new rate starts a new track: the old one is closed
// as it stands and its description let go.
void CloseSoundTrackForRateChange(int32_t newRate, int32_t oldRate) {
  // tc_audio_time is the start of the last chunk, so that chunk's length is added and the stream's
  // start taken off. With 12.0 s, 4800 frames at 48000 Hz and a first timestamp of 2000 ms, the
  // change lies at 10.1 s.
  const double movieTime = tc_audio_time + (oldRate > 0 ? double(prev_audio_samples) / oldRate : 0.0) -
                           tc_run.firstTimestamp / 1000.0;
  // The first change is kept; TC_Close reports it and marks the run failed.
  if (tc_run.streamChangeTime < 0) tc_run.streamChangeTime = movieTime;
  PrintLogEcho("Transcoder: the audio sampling rate changed from %d to %d Hz at movie time %.3f s\n", oldRate,
               newRate, movieTime);
  if (mf->soundTrack) {
    const OSErr err = CloseAudioTrack(mf);
    if (err != noErr) {
      PrintLogEcho("Transcoder: the sound track cannot be finished (error %d)\n", int(err));
      TC_StopRunFailed();
    }
    // The closed track stays in the movie; the next chunk makes a new one.
    mf->soundTrack = nullptr;
    mf->soundMedia = nullptr;
  }
  // A null adparam is what makes AddAudio create a track and description again.
  FreeHandle(adparam);
  adparam = nullptr;
}

int AddAudio(std::span<const uint8_t> pcm, double timestamp) {
  const int32_t channels = AudioMultichannel.load();
  const int32_t rate = AudioSamplingRate;
  // Sound waits for QT_Video_started, so none is stored before the first picture is accepted.
  // sizeLimitReached is not tested, because the last frame's audio is still taken.
  if (!mf || !QT_Video_started || pcm.empty() || tc_run.stopping || tc_run.frameLimitReached) return 0;
  if (channels < 1 || channels > kMaxChannels || rate <= 0) {
    StdOutPrintErr("Transcoder: audio of %d channels at %d Hz cannot be written\n", channels, rate);
    return 0;
  }
  // One frame is a 16-bit sample for every channel: 4096 bytes of stereo give 1024.
  const int32_t frames = int32_t(pcm.size() / 2) / channels;

  if (tc_run.sAudioSamplingRate == 0) tc_run.sAudioSamplingRate = rate;
  if (rate != tc_run.sAudioSamplingRate) {
    StdOutPrint("TC_AddAudioSample: AudioSamplingRate chnage! new =%d old=%d\n", rate, tc_run.sAudioSamplingRate);
    SetProfInt("AudioSamplingRate", rate);
    EmergencyExit.store(3);
    WakeDecoderUp();
    CloseSoundTrackForRateChange(rate, tc_run.sAudioSamplingRate);
    tc_run.sAudioSamplingRate = rate;
    if (tc_run.stopping) return 0;
  }

  if (timestamp != 0 && tc_audio_time != 0) {
    const double t = timestamp / 1000.0;
    const double p = double(prev_audio_samples) / rate;
    const double a = tc_audio_time;
    // With a = 10.000 and 1024 frames at 48000 Hz before (p = 0.021), a timestamp from 9.967 to
    // about 10.054 is on time and clears the counter. Earlier ones count up, later ones down.
    if (a > t + kDriftTolerance) {
      ++tc_need_correct_audio;
    } else if (t - p - kDriftTolerance > a) {
      --tc_need_correct_audio;
    } else {
      tc_need_correct_audio = 0;
    }
    if (std::abs(tc_need_correct_audio) > kDriftChunks) {
      PrintLogEcho("AUDIO SYNC ISSUE ! time_stamp=%2.2f tc_audio_time=%2.2f diff=%2.2f\n", t, a, t - a);
    }
    if (tc_need_correct_audio > kDriftChunks) {
      PrintLogEcho("ERROR--- dropped %d audio samples ( auido ahead?) \n", int(pcm.size()));
      // Returning here leaves tc_audio_time as it is, so later timestamps catch up until one
      // within tolerance clears the counter.
      return 0;
    }
    if (tc_need_correct_audio < -kDriftChunks) {
      static const uint8_t silence[kSilenceBytes] = {};
      int added = 0;
      while (t - p > tc_audio_time) {
        // Timestamp 0 skips the drift check, so the call does not recurse further. Each call first
        // moves tc_audio_time on by the chunk before it; 1024 bytes of stereo are 256 frames, 5.3
        // ms at 48000 Hz.
        if (AddAudio(silence, 0) == 0) break;
        added += int(kSilenceBytes);
        // The clock moves by prev_audio_samples alone; at zero the loop would not end.
        if (prev_audio_samples <= 0) break;
      }
      PrintLogEcho("-- added %d audio samples\n", added);
    }
  }

  if (!adparam) {
    // Set before CreateAudioTrack, which makes the media at this scale. One tick is then one
    // frame, matching the duration of 1 passed to AddMediaSample2.
    mf->soundTimeScale = rate;
    const OSErr err = CreateAudioTrack(mf);
    if (err != noErr) {
      PrintLogEcho("Transcoder: the sound track cannot be made (error %d)\n", int(err));
      TC_StopRunFailed();
      return 0;
    }
    adparam = AllocHandle(kDescriptionHandleSize);
    if (!adparam) {
      PrintLogEcho("Transcoder: no memory for the sound description\n");
      TC_StopRunFailed();
      return 0;
    }
    FillSoundDescription(adparam, channels, rate);
    StdOutPrint("Transcoder: First AudioSamplingRate=%d AudioMultichannel=%d\n", rate, channels);
  }

  // Must run before prev_audio_samples is replaced: the clock moves to this chunk's start by the
  // length of the previous one.
  tc_audio_time += double(prev_audio_samples) / rate;
  tc_frame_counter = 0;
  prev_audio_samples = frames;

  if (frames > 0) {
    const OSErr err = AddMediaSample2(mf->soundMedia, pcm.data(), pcm.size(), 1, 0,
                                      reinterpret_cast<SampleDescriptionHandle>(adparam), ItemCount(frames), 0,
                                      nullptr);
    if (err != noErr) {
      PrintLogEcho("AddMediaSample Error (Audio) !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
      PrintLogEcho("Transcoder: audio not written (error %d); the movie ends here\n", int(err));
      TC_StopRunFailed();
      return 0;
    }
  }
  return int(pcm.size());
}

}  // namespace

int TC_AddAudioSample(std::span<const uint8_t> pcm, double timestamp) { return AddAudio(pcm, timestamp); }

}  // namespace zorl::receiver
