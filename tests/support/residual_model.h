// Test-side reconstruction of a residual written by residual_writer: what a
// decoder must make of the levels, block by block (dequantisation, placement
// in frame or field order, half-resolution expansion, write or add, and the
// in-loop deblocking in decoding order), from the levels themselves rather
// than from the sections.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/residual_writer.h"

struct _CodecInstanceStruct;

namespace zorl::test {

// A copy of a picture with kModelMargin lines above and below each plane
// (pitch = plane width), so that the model can read and write the margin
// lines a decoder touches.
constexpr int32_t kModelMargin = 16;

struct ModelPicture {
  std::vector<uint8_t> planes[3];
  int32_t width[3] = {};
  int32_t height[3] = {};
  uint8_t* origin(int p) { return planes[p].data() + static_cast<size_t>(kModelMargin) * width[p]; }
  const uint8_t* origin(int p) const {
    return planes[p].data() + static_cast<size_t>(kModelMargin) * width[p];
  }
  // The picture lines alone (no margins).
  std::vector<uint8_t> Plane(int p) const;
};

// Copies planes of a W x H picture (chroma 0 4:2:0, 1 4:2:2), margins
// included; the source planes must have kModelMargin lines above and below.
ModelPicture CapturePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t W, int32_t H,
                            int32_t chroma);

// Applies layout's residual to pic. chroma_center is the DC of a flat block of
// 128 (chroma_center_dct). With refresh_inst set (an R frame), deblocks
// through that instance's refresh map.
void ReconstructModel(const ResidualLayout& layout, ModelPicture& pic, int32_t chroma_center,
                      const _CodecInstanceStruct* refresh_inst = nullptr);

}  // namespace zorl::test
