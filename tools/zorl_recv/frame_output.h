// The files zorl-recv writes from the frames the transport hands out:
// the coded pictures as length-prefixed streams zorl-dec reads (one file per
// slice for sliced streams), the PCM as s16le, the caption bytes, the VANC
// words (32-bit little-endian) and one log line per frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Transport/assembly/frame_type.h"

namespace zorl::recv {

class FrameOutput {
 public:
  explicit FrameOutput(std::string outdir) : outdir_(std::move(outdir)) {}
  ~FrameOutput();
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Opens the files that every run has (audio, captions, VANC, log).
  bool Open();
  // Writes one handed-out frame; channels is the PCM's channel count.
  // false (with a message) when a file cannot be written or the frame does
  // not hold what its counts say.
  bool Write(const receiver::FrameType& frame, int channels);
  // Closes every file; false when a write was lost on the way.
  bool Close();
  uint32_t frames() const { return frames_; }

 private:
  FILE* SliceFile(int slice, int slices);
  FILE* OpenFile(const char* name, const char* mode);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string outdir_;
  FILE* slices_[receiver::kMaxSlices] = {};
  int sliceLayout_ = -1;  // slice count the video files were opened for
  FILE* audio_ = nullptr;
  FILE* captions_ = nullptr;
  FILE* vanc_ = nullptr;
  FILE* log_ = nullptr;
  int channels_ = 0;
  uint32_t frames_ = 0;
  uint64_t audioBytes_ = 0;
  bool failed_ = false;
};

}  // namespace zorl::recv
