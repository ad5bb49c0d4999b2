// TC_AddVideoSample: one frame becomes one video sample.
#include <cmath>
#include <cstring>
#include <new>

#include "Lib/common/frame_format.h"
#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/movie/movie_descriptions.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/movie/transcoder_state.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

constexpr double kNoTimestamp = 4294967295.0;
// Clock noise allowed when a frame is compared with the end of the last one.
constexpr double kTickTolerance = 1e-3;

std::span<uint8_t, kSkippedEntryBytes> StoredEntry(int k) {
  return std::span<uint8_t, kSkippedEntryBytes>(QT_SLICE_STORED + kSkippedEntryBytes * k, kSkippedEntryBytes);
}

// The slice geometry in force, for a slice no header was seen of yet.
void SliceGeometry(int k, int32_t* width, int32_t* height) {
  static int* const widths[4] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3};
  static int* const heights[4] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3};
  EnterCriticalSection(&MemoryMux);
  *width = *widths[k];
  *height = *heights[k];
  LeaveCriticalSection(&MemoryMux);
}

// Puts the SlicedFrame together in tc_pool. Returns its size, 0 when it
// cannot be (the run is then stopped).
int32_t AssembleSlicedFrame(int count, const std::array<std::span<const uint8_t>, 4>& slices,
                            const SliceHeader& first, int32_t* frameType) {
  if (!tc_pool) {
    tc_pool = new (std::nothrow) uint8_t[kSlicedFrameMaxBytes];
    if (!tc_pool) {
      PrintLogEcho("Transcoder: no memory for sliced samples\n");
      TC_StopRunFailed();
      return 0;
    }
  }
  WriteSlicedFrameHead(std::span<uint8_t, kSlicedFrameHeadBytes>(tc_pool, kSlicedFrameHeadBytes), count);
  int64_t size = kSlicedFrameHeadBytes;
  int32_t common = 0;
  for (int k = 0; k < count; ++k) {
    SliceHeader h = first;
    std::span<const uint8_t> part = slices[size_t(k)];
    if (k == 0 || ReadSliceHeader(part, &h)) {
      QT_SLICE_SZ[k] = BuildSkippedFrame(StoredEntry(k), h.width, h.height, h.flag);
    } else {
      // A missing or damaged slice is stored as its skipped frame, so the
      // sample always holds as many frames as its count says.
      if (!part.empty()) StdOutPrintErr("Transcoder: slice %d is not a whole frame; stored as skipped\n", k);
      if (QT_SLICE_SZ[k] == 0) {
        int32_t w = 0, hh = 0;
        SliceGeometry(k, &w, &hh);
        QT_SLICE_SZ[k] = BuildSkippedFrame(StoredEntry(k), w, hh, first.flag);
      }
      part = std::span<const uint8_t>(StoredEntry(k).data(), size_t(QT_SLICE_SZ[k]));
      h.type = 4;
    }
    common = k == 0 ? h.type : (common == h.type ? common : 2);
    if (size + int64_t(part.size()) > kSlicedFrameMaxBytes) {
      StdOutPrint("QT size overflow error, size=%d", int(size + int64_t(part.size())));
      PrintLogEcho("Transcoder: the frame is dropped and the movie finished\n");
      TC_StopRunFailed();
      return 0;
    }
    // The padding at the end hands in the stored entries themselves.
    std::memmove(tc_pool + size, part.data(), part.size());
    size += int64_t(part.size());
  }
  *frameType = common;
  return int32_t(size);
}

// Ticks the sample lasts: one frame when it follows on time or early, else
// the whole frames up to its timestamp.
double SampleTicks(double gap, double frame) {
  if (gap <= frame + kTickTolerance) return frame;
  const double frames = std::max(2.0, std::ceil(gap / frame - kTickTolerance / frame));
  return std::max(1.0, frames * frame);
}

}  // namespace

int TC_AddVideoSample(int count, const std::array<std::span<const uint8_t>, 4>& slices, double timestamp) {
  if (!mf || !mf->videoMedia || !imparam || tc_run.stopping || tc_run.frameLimitReached ||
      tc_run.sizeLimitReached) {
    return 0;
  }
  if (slices[0].empty()) return 0;
  if (count != 0 && (count < kSlicedFrameMinSlices || count > kSlicedFrameMaxSlices)) {
    if (!tc_run.countRefused) {
      PrintLogEcho("Transcoder: a stream of %d slices cannot be written (single pictures or 2 to 4 slices only)\n",
                   count);
      tc_run.countRefused = true;
    }
    TC_StopRunFailed();
    return 0;
  }
  if (Transcoder_Max_Frames != -1 && tc_run.writtenSamples >= uint32_t(Transcoder_Max_Frames)) {
    PrintLogEcho("Max Frames reached %d, vide size=%u\n", int(tc_run.writtenSamples), uint32_t(tc_file_size));
    tc_run.frameLimitReached = true;
    TC_RaiseStop();
    return 0;
  }

  SliceHeader first;
  if (!ReadSliceHeader(slices[0], &first)) {
    StdOutPrintErr("Transcoder: a frame that is not whole was dropped\n");
    return 0;
  }
  QT_SLICES = count;
  QT_SLICE_SZ[0] = BuildSkippedFrame(StoredEntry(0), first.width, first.height, first.flag);
  SetImageDescriptionWidth(imparam, first.width);
  if (count < 2) SetImageDescriptionHeight(imparam, first.height);

  std::span<const uint8_t> sample;
  int32_t frameType = first.type;
  if (count == 0) {
    sample = slices[0];
  } else {
    const int32_t size = AssembleSlicedFrame(count, slices, first, &frameType);
    if (size == 0) return 0;
    sample = std::span<const uint8_t>(tc_pool, size_t(size));
  }

  if (!QT_Video_started) {
    ++QT_Video_skipped;
    if (Transcoder_WaitForIFRAME && frameType != 1 && frameType != 5) return 0;
    if (Transcoder_SkipFrames != 0 && QT_Video_skipped < Transcoder_SkipFrames) return 0;
    QT_Video_started = 1;
  }

  // The clock runs in ticks from the first written frame; durations are
  // written whole, the fractions carried, so they add up to the clock.
  const double scale = mf->videoTimeScale;
  const double frame = scale / tc_run.fps;
  if (tc_last_video == -1.0) {
    tc_run.firstTimestamp = timestamp == kNoTimestamp ? 0.0 : timestamp;
    tc_frame_counter = int32_t(tc_run.fps * tc_run.firstTimestamp);
    tc_video_time += tc_run.firstTimestamp / 1000.0;
    tc_audio_time += tc_run.firstTimestamp / 1000.0;
  }
  const double gap = timestamp == kNoTimestamp
                         ? frame
                         : (timestamp - tc_run.firstTimestamp) * scale / 1000.0 - tc_run.exactTicks;
  const double ticks = SampleTicks(gap, frame);
  tc_run.exactTicks += ticks;
  const int64_t duration = std::max<int64_t>(1, std::llround(tc_run.exactTicks) - tc_run.writtenTicks);

  ++tc_frame_counter;
  tc_video_time += ticks / scale;
  tc_last_video = 1000.0 * tc_video_time;

  const OSErr err = AddMediaSample2(mf->videoMedia, sample.data(), sample.size(), duration, 0,
                                    reinterpret_cast<SampleDescriptionHandle>(imparam), 1,
                                    frameType == 1 || frameType == 5 ? 0 : mediaSampleNotSync, nullptr);
  tc_file_size += double(sample.size());
  if (err != noErr) {
    PrintLogEcho("AddMediaSample Error (Audio) !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    PrintLogEcho("Transcoder: video sample %u not written (error %d); the movie ends here\n",
                 tc_run.writtenSamples + 1, int(err));
    TC_StopRunFailed();
    return 0;
  }
  tc_run.writtenTicks += duration;
  ++tc_run.writtenSamples;

  if (tc_file_size > kMaxVideoTrackBytes) {
    // This frame's audio is still taken; no further frame is.
    PrintLogEcho("Max video track size reached %u frames=%d\n", uint32_t(tc_file_size), tc_frame_counter);
    tc_run.sizeLimitReached = true;
    MarkRunFailed();
    TC_RaiseStop();
  }
  return int(sample.size());
}

}  // namespace zorl::receiver
