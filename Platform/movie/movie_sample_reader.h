// Reads back the samples of a movie file's video track: the sample
// descriptions and, for every sample, where it lies, its size, duration and
// sync flag, from the track's sample tables. Every box length is checked
// against the bytes it lies in, so a cut or damaged file gives an error,
// never a read outside the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/mac/mac_types.h"

namespace zorl::platform {

struct MovieSample {
  uint64_t offset = 0;   // from the start of the file
  uint32_t size = 0;
  uint32_t duration = 0;  // in the media's time scale
  bool sync = true;       // a key frame ('stss' lists it, or there is no 'stss')
  uint32_t description = 1;  // 1-based index into the sample descriptions
};

struct MovieVideoTrack {
  uint32_t timeScale = 0;
  // Each sample description entry as stored (big-endian), size field first.
  std::vector<std::vector<uint8_t>> descriptions;
  std::vector<MovieSample> samples;
};

// The first track whose handler is 'vide'. False with *error set when the
// file holds no such track or any box or table of it is damaged: a length
// past its container, a table shorter than its count, a sample outside the
// file, counts that disagree.
bool ReadMovieVideoTrack(std::span<const uint8_t> file, MovieVideoTrack* track, std::string* error);

}  // namespace zorl::platform
