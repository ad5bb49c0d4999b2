// Streams of length-prefixed frames (a 4-byte little-endian length, then
// the frame), as zorl-enc writes them and the recordings carry them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorl::test {

// The frames of a stream, each with its length prefix. A stream cut inside
// a frame is a test failure; the frames before the cut are returned.
inline std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const size_t len = 4 + (stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | size_t{stream[pos + 3]} << 24);
    if (len > stream.size() - pos) {
      ADD_FAILURE() << "stream cut inside a frame at byte " << pos;
      break;
    }
    frames.emplace_back(stream.begin() + std::ptrdiff_t(pos), stream.begin() + std::ptrdiff_t(pos + len));
    pos += len;
  }
  return frames;
}

}  // namespace zorl::test
