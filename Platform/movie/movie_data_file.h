// The file behind a movie: created under a hidden temporary name beside its
// final path (".<name>.<8 hex digits>.tmp"), written at explicit offsets,
// and either moved onto the path when complete or removed. The temporary is
// locked while it is written, so the temporaries that a killed run left are
// known by their free lock: creating a movie removes those of the same name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Platform/mac/mac_types.h"

namespace zorl::platform {

class MovieDataFile {
 public:
  MovieDataFile() = default;
  MovieDataFile(const MovieDataFile&) = delete;
  MovieDataFile& operator=(const MovieDataFile&) = delete;
  // Removes the temporary file when the movie was never completed.
  ~MovieDataFile();

  // Checks the target path (a symbolic link is followed to the file it
  // leads to), removes the abandoned temporaries of that movie name, and
  // makes the temporary file in its folder.
  OSErr Create(const std::string& path);
  // Writes all bytes at the offset; the first failure sticks (error()).
  OSErr WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  OSErr Truncate(uint64_t length);
  // Flushes the file, moves it onto the target path and closes it.
  OSErr Commit();
  // Closes and removes the temporary file.
  void Discard();

  OSErr error() const { return error_; }
  const std::string& temporaryPath() const { return tempPath_; }

 private:
  OSErr Fail(int err);

  int fd_ = -1;
  std::string targetPath_;
  std::string tempPath_;
  OSErr error_ = noErr;
  int64_t sizeLimit_ = -1;
};

// Removes the temporary files of movie files still open; runs at exit.
void RemoveUnfinishedMovieFiles();

void SetMovieFileSizeLimit(int64_t bytes);

}  // namespace zorl::platform
