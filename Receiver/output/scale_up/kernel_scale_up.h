// Kernel scale-up: resizes a planar Y, U, V picture (4:2:0 or 4:2:2) to the
// output device's size by fixed row rules (line doubling of the 240- and
// 288-line formats, nearest rows, or row for row) and a horizontal resize
// of each chosen row by kr_scale.
//
// kr_scale interpolates the source row to twice its width (a four-tap cubic
// D(s) or a two-tap average A(s)) or to four times (Q(s) = D(D(s))), then
// picks one interpolated sample per destination pixel through a position
// table T[i] = floor(4 i srcW / dstW + 0.5) of the luma widths (chroma rows
// use the same table: their widths keep the ratio).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zorl::output {

inline constexpr int32_t kKernelScaleMaxWidth = 1920;

// Fills `table` with one position per destination pixel for the pair
// (dstW, srcW); the table must hold dstW entries.
void BuildScalePositions(std::span<int32_t> table, int32_t dstW, int32_t srcW);

// One row: sw source pixels into dw destination pixels. Widths above 1920,
// widths of 0 or less, or a table shorter than dw write nothing. Equal
// widths copy. Quarter-sample path when dw < 1024 (luma, marker 0) or
// 2 dw < 1024 (chroma, marker nonzero); else D(s) when dw = 2 sw; else
// A(s). A position at or past the end of the interpolated row reads its
// last entry. Exactly dw bytes are written.
void kr_scale(std::span<const int32_t> table, uint8_t* dst, const uint8_t* src, int32_t sw, int32_t dw,
              int32_t marker);

// The position table with its remembered width pair: one per video output,
// so two outputs never rebuild each other's table.
class KernelScaler {
 public:
  KernelScaler();

  // Source chroma pitch is half the luma pitch; destination planes have no
  // gaps (luma pitch = destination width, chroma half of it). Chroma planes
  // have as many rows as luma (is422 nonzero) or half as many.
  //
  // Widths above 1920 count as 1920. A width below 16 (the narrowest the
  // rules take), a height of 0 or less, or a source pitch narrower than the
  // source row writes nothing. No row is read past the source picture or
  // written past the destination: destination rows below the last one the
  // rules produce repeat it.
  void YUV_Scale_Up(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                    uint8_t* dstV, int32_t dstW, int32_t dstH, int32_t srcW, int32_t srcH, int32_t srcPitch,
                    int32_t is422);

  // The pair the table was last built for ((-1, -1) before the first call).
  int32_t TableDstWidth() const { return tableDst_; }
  int32_t TableSrcWidth() const { return tableSrc_; }

 private:
  std::vector<int32_t> table_;
  int32_t tableDst_ = -1;
  int32_t tableSrc_ = -1;
};

// The source row of every destination row chosen by the row rules (luma
// and chroma maps), with rows past the last produced one repeating it.
struct KernelRowMaps {
  std::vector<int32_t> luma;
  std::vector<int32_t> chroma;
};
KernelRowMaps KernelScaleRows(int32_t dstH, int32_t srcH, int32_t is422);

}  // namespace zorl::output
