// Ratio scale-up: resizes one decoded planar Y, U, V picture into a frame
// slot of another size, first vertically, then horizontally, choosing each
// stage's method by the sizes (scale_up_route.h). Standard-definition
// pictures on a 720- or 1080-line slot keep their 4:3 shape between side
// bars unless the setting DefaultWide says the source is wide; the bars
// keep what the slot held.
//
// Pictures are planar, 8 bits a sample, without gaps between rows; chroma
// planes are half as wide as luma, with as many lines (is422 nonzero) or
// half as many. The slot's U plane follows Y and V follows U, but the three
// plane starts are passed.
//
// The scaler object owns what lives from one call to the next (the side-bar
// width, the merge history) and its work areas, sized from each request. One
// object per video output; one call at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Receiver/output/scale_up/scale_up_route.h"
#include "Receiver/output/scalers/horizontal_cubic_spline.h"

namespace zorl::output {

class RatioScaler {
 public:
  // 1 when the picture was scaled into the slot; 0, with nothing written,
  // for a request outside the scale-up's range (see PlanScaleUp), so that
  // the caller falls back to the kernel scale-up. Reads the settings
  // DefaultWide and FirstField.
  int32_t Super_Scale_Up(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t W, int32_t H, const uint8_t* srcY,
                         const uint8_t* srcU, const uint8_t* srcV, int32_t w, int32_t h, int32_t is422);

  // The horizontal stage alone, on the source's h lines, with the side bars
  // of the last Super_Scale_Up call: a fixed-ratio enlarger when there are no
  // bars and the widths are in its ratio, else the cubic into the active
  // area. The destination height is not used. 1 when done, 0 when the cubic
  // refuses the ratio (nothing written).
  int32_t Super_Scale_Up_Hor(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t W, int32_t H, const uint8_t* srcY,
                             const uint8_t* srcU, const uint8_t* srcV, int32_t w, int32_t h, int32_t is422);

  // Vertical resampling of a picture of line pairs (pairWidth = two lines
  // of n bytes, pitch pairPitch) from srcPairs to dstPairs, after a
  // motion-adaptive merge in place in the source: the field at column
  // offset FirstField x n is rebuilt from a cubic estimate between its own
  // lines, the line of the other field and the history of the last call
  // (the median of the three); the history then holds the other field.
  // Lines wider than 1920 bytes are refused with a message, nothing written.
  void Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* dst, uint8_t* src, int32_t pairWidth,
                                                       int32_t pairPitch, int32_t dstPairs, int32_t srcPairs,
                                                       int32_t phase);

  // Width of each side bar set by the last Super_Scale_Up call.
  int32_t Hor_Blank() const { return horBlank_; }

 private:
  void SmallPicture(uint8_t* const dst[3], const uint8_t* const src[3], int32_t W, int32_t H, int32_t w, int32_t h,
                    int32_t is422);
  uint8_t* Area(std::vector<uint8_t>& area, size_t bytes);

  int32_t horBlank_ = 0;
  std::vector<uint8_t> history_;  // one row of n bytes per line pair; zero at start
  std::vector<uint8_t> small0_, small1_, verScale_, mergeSource_;
  std::vector<uint8_t> mergeRows_;  // the merge's copied and estimated lines
  TransBuffer trans_;
};

}  // namespace zorl::output
