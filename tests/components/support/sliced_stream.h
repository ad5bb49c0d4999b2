// Sliced HD samples for the HD decompressor's tests: a moving picture cut
// into horizontal slices, each slice coded by its own library encoder
// (CodecCompress per slice band), the encoders linked as the decoders link
// their slices and rotated together once every slice of a sample is coded,
// and the slices put together as the transcoder's movie writer does
// (serial_slices.h).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/components/support/decompressor_fixture.h"
#include "tests/components/support/serial_slices.h"
#include "Lib/decoder/decompress_frame.h"

namespace zorl::test {

// The mix of sample types the parallel-slice tests play: I, P, R and S
// slices, alone and mixed within one picture.
inline const std::vector<std::string> kParallelSliceTypes = {"I", "P", "R", "S", "P", "IP", "SP", "R", "P"};

// Each sample's letters spread over `slices` slices (a mixed sample's
// letters repeat: "IP" over three slices gives "IPI").
inline std::vector<std::string> SpreadOverSlices(const std::vector<std::string>& types, size_t slices) {
  std::vector<std::string> perSample;
  for (const std::string& t : types) {
    std::string letters;
    for (size_t i = 0; i < slices; ++i) letters += t[i % t.size()];
    perSample.push_back(letters);
  }
  return perSample;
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
  // Linked as the decoders link: 0 with 1, one chain with four slices.
  for (size_t i = 0; i + 1 < encoders.size(); ++i) {
    if (i > 0 && encoders.size() < 4) break;
    (*encoders[i])->NextSlice = encoders[i + 1]->get();
    (*encoders[i + 1])->PrevSlice = encoders[i]->get();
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
    for (auto& e : encoders) CodecSwapFramesDecoder(e->get());
    out.samples.push_back(JoinSlices(slices, int32_t(heights.size())));
    out.slices.push_back(std::move(slices));
  }
  return out;
}

}  // namespace zorl::test
