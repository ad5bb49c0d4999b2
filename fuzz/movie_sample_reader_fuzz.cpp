// The movie sample reader on arbitrary file bytes: every sample it lists
// lies inside the file, and nothing is read outside it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "Platform/movie/movie_sample_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorl::platform::MovieVideoTrack track;
  std::string error;
  if (!zorl::platform::ReadMovieVideoTrack(std::span<const uint8_t>(data, size), &track, &error)) return 0;
  for (const auto& s : track.samples) {
    if (s.offset > size || s.size > size - s.offset) std::abort();
    if (s.description == 0 || s.description > track.descriptions.size()) std::abort();
  }
  return 0;
}
