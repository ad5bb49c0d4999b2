// Sliced HD samples for the HD decompressor's tests: a moving picture cut
// into horizontal slices, each slice coded by its own library encoder
// (CodecCompress per slice band) and the slices put together as the
// transcoder's movie writer does (count byte, "ZOR", the slices' CodecFrames
// back to back). The reference pictures come from the library's own
// decoders, linked as neighbours and run one slice after the other.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/apple/support/decompressor_fixture.h"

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

// `types` spells each sample's slices alike: 'I', 'P', 'R' (a refresh
// frame) or 'S' (dropped); a sample spelled by `perSlice` instead gives each
// slice its own letter ("IP|PS|RR" style: one group per sample).
inline SlicedStream MakeSlicedStream(int32_t width, std::vector<int32_t> heights, int32_t chroma,
                                     const std::vector<std::string>& perSample) {
  SlicedStream out;
  out.width = width;
  out.heights = heights;
  const int32_t total = out.codedHeight();
  const int32_t chromaRows = chroma == 1 ? total : total / 2;
  std::vector<uint8_t> y(size_t(width) * total), u(size_t(width / 2) * chromaRows), v(u.size());
  std::vector<std::unique_ptr<EncoderInstance>> encoders;
  for (int32_t h : heights) {
    encoders.push_back(std::make_unique<EncoderInstance>(width, h, chroma));
    EncoderInstance& e = *encoders.back();
    EXPECT_TRUE(e.ok());
    if (!e.ok()) return out;
    e->BitRate = 20000;
    e->FrameRate = 25.0f;
    e->Quantizer = 30;
    e->BufferSeconds = 1.0f;
    e->DropEnable2 = 0;
  }
  for (size_t n = 0; n < perSample.size(); ++n) {
    DrawPicture(y.data(), u.data(), v.data(), width, total, chroma, int(n));
    std::vector<Frame> slices;
    int32_t top = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
      EncoderInstance& e = *encoders[i];
      const char type = perSample[n].size() == 1 ? perSample[n][0] : perSample[n][i];
      const int32_t h = heights[i];
      const int32_t ctop = chroma == 1 ? top : top / 2, ch = chroma == 1 ? h : h / 2;
      std::copy_n(y.begin() + ptrdiff_t(top) * width, size_t(width) * h, e->InputY);
      std::copy_n(u.begin() + ptrdiff_t(ctop) * (width / 2), size_t(width / 2) * ch, e->InputU);
      std::copy_n(v.begin() + ptrdiff_t(ctop) * (width / 2), size_t(width / 2) * ch, e->InputV);
      if (type == 'S') {
        EXPECT_EQ(CodecCompressDropFrame(e.get()), 1);
      } else {
        e->RefreshMode = type == 'R' ? 1 : 0;
        EXPECT_EQ(CodecCompress(e.get(), type == 'I' ? 0 : 1), 1);
      }
      slices.emplace_back(e->OutputBuffer, e->OutputBuffer + e->LastFrameSize);
      top += h;
    }
    out.samples.push_back(JoinSlices(slices, int32_t(heights.size())));
    out.slices.push_back(std::move(slices));
  }
  return out;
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
