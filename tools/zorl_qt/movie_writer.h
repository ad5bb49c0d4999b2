// A one-track video movie written through the Movie Toolbox stand-in:
// samples appended in decode order, each with its duration and sync flag,
// under one image description.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Platform/movie/file_manager.h"

namespace zorl::tools {

class VideoMovieWriter {
 public:
  VideoMovieWriter();
  ~VideoMovieWriter();
  VideoMovieWriter(const VideoMovieWriter&) = delete;
  VideoMovieWriter& operator=(const VideoMovieWriter&) = delete;

  // Starts the movie file at path with a width x height track whose media
  // counts timeScale units a second. False with error() set on failure.
  bool Open(const std::string& path, int32_t width, int32_t height, int32_t timeScale);
  // description: the image description record as a compressor fills it in
  // memory (host byte order) with its extensions after it, as one block.
  bool Add(std::span<const uint8_t> sample, int32_t duration, bool sync, std::span<const uint8_t> description);
  // Inserts the media into the track, writes the movie atom and moves the
  // file onto its path. Without it (or when it fails) nothing is made at
  // the path, and a file that was there stays as it was.
  bool Finish();
  const std::string& error() const { return error_; }

 private:
  struct State;
  bool Fail(const std::string& what, int err);
  bool SpecFor(const std::string& path, FSSpec* spec);
  std::unique_ptr<State> s_;
  std::string error_;
};

}  // namespace zorl::tools
