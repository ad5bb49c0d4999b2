// Sliced test streams: each band of a picture coded by zorl-enc as a stream
// of its own, and the pictures zorl-dec decodes from it, the reference the
// slice threads' output is compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/receiver/decoder/support/decoder_fixture.h"

namespace zorl::test {

struct BandStream {
  int w = 0;
  int h = 0;
  int chroma = 0;  // 0 4:2:0, 1 4:2:2
  std::vector<StreamFrame> frames;
  std::vector<std::vector<uint8_t>> pictures;  // planar, one per frame

  const uint8_t* Y(size_t f) const { return pictures[f].data(); }
  const uint8_t* U(size_t f) const { return pictures[f].data() + static_cast<size_t>(w) * h; }
  const uint8_t* V(size_t f) const { return U(f) + ChromaBytes(); }
  size_t ChromaBytes() const { return static_cast<size_t>(w) * h / (chroma ? 2 : 4); }
};

// A band of w x h, `frames` frames of a moving textured picture that differs
// with seed, every frame coded as a key frame (P frames of a chained slice
// predict across the slice's lower edge from the next slice, which a band
// coded on its own does not), and decoded. Fails the test (fatal) when a tool fails.
BandStream MakeBandStream(int w, int h, int frames, int seed, int chroma = 0);

}  // namespace zorl::test
