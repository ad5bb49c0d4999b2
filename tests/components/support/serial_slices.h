// Sliced HD samples (count byte, "ZOR", the slices' CodecFrames back to
// back, as the transcoder's movie writer puts them together) and their
// reference pictures: the library's own decoders, linked as neighbours and
// run one slice after the other. Needs no encoder, so a program of the HD
// decoder configuration uses it too.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "tests/components/support/decompressor_session.h"
#include "tests/support/decoder_instance.h"

namespace zorl::test {

struct SlicedStream {
  int32_t width = 0;
  std::vector<int32_t> heights;             // coded height of each slice, top first
  std::vector<std::vector<Frame>> slices;   // [sample][slice] CodecFrames
  std::vector<Frame> samples;               // the SlicedFrames
  int32_t codedHeight() const {
    int32_t h = 0;
    for (int32_t s : heights) h += s;
    return h;
  }
};

inline Frame JoinSlices(const std::vector<Frame>& slices, int32_t countByte) {
  Frame sample = {uint8_t(countByte), 'Z', 'O', 'R'};
  for (const Frame& s : slices) sample.insert(sample.end(), s.begin(), s.end());
  return sample;
}

// The output format code the HD decompressor picks.
inline int32_t HDFormatCodeOf(OSType pixelFormat, int32_t codedHeight) {
  if (pixelFormat == kYuvs && (codedHeight == 1088 || codedHeight == 1080)) return kVideoOutYUY2Quasi;
  return FormatCodeOf(pixelFormat);
}

// The pictures of the stream decoded serially by linked library decoders,
// each into a marker-filled destination of `rows` rows: slice i at the rows
// below the slices above it; the last slice's rows bounded by its own height
// and by the smaller of the coded and image heights; neighbours linked 0-1
// (and 1-2, 2-3 with four slices) and rotated after every sample.
inline std::vector<std::vector<uint8_t>> SerialPictures(const SlicedStream& s, int32_t chroma, int32_t format,
                                                        int32_t imageHeight, int32_t rowBytes, int32_t rows) {
  const size_t n = s.heights.size();
  std::vector<std::unique_ptr<DecoderInstance>> d;
  for (int32_t h : s.heights) d.push_back(std::make_unique<DecoderInstance>(s.width, h, chroma));
  auto link = [&](size_t a, size_t b) {
    d[a]->get()->NextSlice = d[b]->get();
    d[b]->get()->PrevSlice = d[a]->get();
  };
  if (n > 1) link(0, 1);
  if (n == 4) link(1, 2), link(2, 3);
  Destination dest(rowBytes, rows);
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::vector<Frame>& sample : s.slices) {
    int32_t top = 0;
    for (size_t i = 0; i < n; ++i) {
      int32_t count = s.heights[i];
      if (i == n - 1) count = std::clamp(std::min(s.codedHeight(), imageHeight) - top, 0, s.heights[i]);
      (*d[i])->VideoOutFormat = format;
      CodecDecompressFrame(d[i]->get(), sample[i], 0, dest.bytes.data() + size_t(top) * size_t(rowBytes), nullptr,
                           nullptr, rowBytes, count);
      top += s.heights[i];
    }
    if (n > 1) CodecSwapFramesDecoder(d[0]->get()), CodecSwapFramesDecoder(d[1]->get());
    if (n == 4) CodecSwapFramesDecoder(d[2]->get()), CodecSwapFramesDecoder(d[3]->get());
    pictures.push_back(dest.Picture());
  }
  return pictures;
}

}  // namespace zorl::test
