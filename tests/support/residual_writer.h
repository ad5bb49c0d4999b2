// Test-side writer of a frame's residual sections (1, [2, 3,] 4, 5, 58, 7, 8,
// 9), built from quantised levels the way the encoder binarises them, with
// the library's binary and byte coders. Independent of the library's
// residual decoder, so that decoding what it writes checks the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/frame_builder.h"

namespace zorl::test {

// Levels of one 8x8 block.
struct BlockLevels {
  bool coded = true;  // P frames: the block's coded-block-pattern bit (I frames: ignored)
  bool intra = true;  // P frames: the block's intra decision (I frames: always intra)
  int16_t dc = 0;     // quantised DC level
  std::array<int16_t, 64> ac{};  // AC levels by scan position 1..63 (two's complement)
};

struct MacroblockParams {
  uint8_t q = 0;        // quantiser index 0..15
  bool halfres = false;  // luma at half resolution (its top-left block carries it)
  uint8_t order_left = 1;   // FrameOrder of TL and BL (0 = field order)
  uint8_t order_right = 1;  // FrameOrder of TR and BR
};

struct ResidualLayout {
  bool intra_frame = true;  // I frame, else P or R frame
  int32_t width = 16;
  int32_t height = 16;
  int32_t chroma = 0;  // 0 4:2:0, 1 4:2:2
  int32_t n = 64;      // scan length; 0 writes the empty residual (section 1 only)
  uint8_t dc_step_luma = 8;
  uint8_t dc_step_chroma = 8;
  uint8_t dc_step_inter = 8;
  // Classes of scan positions 1..n-1 (0 never coded, 1 magnitude 1, -1
  // general). Written as class bits only when class_bits is set; otherwise
  // every position is general.
  std::array<int16_t, 64> classes;
  bool class_bits = false;
  std::vector<MacroblockParams> mb;  // raster order
  std::vector<BlockLevels> y, u, v;  // raster order of each plane's blocks
  // Sections 2, 4 and 58 through the byte coder (fresh models) instead of raw.
  bool byte_coded = false;
  // P frames in the 8x8-vector mode: luma records that are fill blocks; the
  // blocks over them carry no DC decision.
  std::vector<uint8_t> fill_records;

  ResidualLayout() { classes.fill(-1); }
  // Sizes mb, y, u and v for the picture (levels all zero, every block coded).
  void Resize();
};

// The residual sections, each with its section id.
std::vector<SectionSpec> WriteResidualSections(const ResidualLayout& layout);

// A whole I frame (layout.intra_frame must be set) of the layout's size.
BuiltFrame WriteIFrame(const ResidualLayout& layout);

// DC prediction as the encoder computes it (mode 1 I frames, 2 P frames),
// over flat arrays of one plane's DC levels and flags (raster order).
int32_t ReferencePredictDC(const std::vector<int16_t>& dc, const std::vector<uint8_t>& coded,
                           const std::vector<uint8_t>& intra, int32_t bpr, int32_t x, int32_t y, int32_t mode);

}  // namespace zorl::test
