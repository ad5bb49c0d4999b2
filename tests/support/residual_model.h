// Test-side reconstruction of a residual written by residual_writer: what a
// decoder must make of the levels, block by block (dequantisation, the
// inverse transform with and without its pre-weighting, placement in frame
// or field order, half-resolution expansion, write or add, and the in-loop
// deblocking with its schedules, strengths and filters, in decoding order).
// Everything is computed here from the levels and the format's rules; no
// library routine takes part, so the decoder is checked against an
// independent result.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/residual_writer.h"

namespace zorl::test {

// A copy of a picture with kModelMargin lines above and below each plane
// (pitch = plane width), so that the model can read and write the margin
// lines a decoder touches.
constexpr int32_t kModelMargin = 16;

// The DC coefficient of a flat chroma block of 128: what an intra chroma
// block's DC level is counted from.
constexpr int32_t kModelChromaCenter = 8 * 128;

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
// 128 (kModelChromaCenter). With refresh_map set (an R frame: one byte per
// macroblock, column by column), deblocks on the refresh schedule through
// that map. interlaced is the field-prediction setting: without it, blocks
// marked field order are still written in frame order (the deblocking
// geometry follows the marks either way).
void ReconstructModel(const ResidualLayout& layout, ModelPicture& pic, int32_t chroma_center,
                      const uint8_t* refresh_map = nullptr, bool interlaced = true);

// The inverse 8x8 transform: coefficients in raster order to samples, with
// (weighted) or without the anti-Gibbs pre-weighting.
void ModelInverseTransform(const int16_t in[64], int16_t out[64], bool weighted);

}  // namespace zorl::test
