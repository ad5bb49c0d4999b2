// Block-level post-filter drivers (see block_postfilters.h).
#include "Lib/filters/block_postfilters.h"

#include <algorithm>
#include <cstddef>

#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/filters/spiral_filters.h"

namespace {

// Spiral_Filter on a copy of the block's window whose ring beyond the right
// and bottom plane edges repeats the edge, written back into the plane.
// (left, top) is the n x n block's position inside the plane of planeWidth x
// planeHeight pixels; the block itself lies inside.
void SpiralInPlane(uint8_t* origin, std::ptrdiff_t pitch, int32_t planeWidth, int32_t planeHeight, int32_t left,
                   int32_t top, int32_t n) {
  uint8_t window[100];
  const int32_t stride = n + 2;
  for (int32_t r = 0; r < stride; ++r) {
    const int32_t py = std::clamp(top - 1 + r, 0, planeHeight - 1);
    for (int32_t c = 0; c < stride; ++c) {
      const int32_t px = std::clamp(left - 1 + c, 0, planeWidth - 1);
      window[r * stride + c] = origin[py * pitch + px];
    }
  }
  Spiral_Filter(window + stride + 1, stride, n);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) origin[(top + r) * pitch + left + c] = window[(r + 1) * stride + c + 1];
}

void MarkSkipped(BlockDescriptor* d, int32_t bpr, int32_t x, int32_t y) {
  d->Coded = 0;
  d->QuantIndex = 0;
  if (d->Plane != 0) {
    d->FrameOrder = 1;
  } else {
    const bool left = x == 0 || d[-1].FrameOrder != 0;
    const bool above = y == 0 || d[-static_cast<std::ptrdiff_t>(bpr)].FrameOrder != 0;
    d->FrameOrder = (left && above) ? 1 : 0;
  }
}

// The luma seam kernel on a chroma block's inner seam, 4 pixels in, reads
// one column past the block. In the last block column that column lies
// beyond the plane's edge (on the last line, beyond the plane), so the seam
// is smoothed in a copy whose extra column repeats the edge.
void InnerChromaSeam(uint8_t* pixel, int32_t pitch, bool lastColumn) {
  constexpr int32_t kStride = 10;  // columns -1 .. 8 of the block
  uint8_t window[8 * kStride];
  for (int32_t r = 0; r < 8; ++r) {
    const uint8_t* line = pixel + static_cast<std::ptrdiff_t>(r) * pitch;
    for (int32_t c = -1; c <= 8; ++c) window[r * kStride + c + 1] = line[lastColumn ? std::min(c, 7) : c];
  }
  mFilterVertL(window + 1 + 4, kStride);
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t c = 0; c < 8; ++c) pixel[static_cast<std::ptrdiff_t>(r) * pitch + c] = window[r * kStride + c + 1];
}

}  // namespace

void FilterBlockA_New_plus_Spiral(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x,
                                  int32_t y) {
  if (x == 0 || y == 0) return;
  const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(bpr) * 8;
  const int32_t planeWidth = bpr * 8;
  // A caller that does not give the plane's rows (0) guarantees the ring
  // below the block itself, as the block's other neighbours do.
  const int32_t planeHeight = rows > y ? rows * 8 : 8 * y + 9;
  uint8_t* origin = pixel - static_cast<std::ptrdiff_t>(y) * 8 * pitch - static_cast<std::ptrdiff_t>(x) * 8;
  const int32_t left = 8 * x, top = 8 * y;
  if (d->Plane != 0) {
    SpiralInPlane(origin, pitch, planeWidth, planeHeight, left, top, 4);
    SpiralInPlane(origin, pitch, planeWidth, planeHeight, left + 4, top, 4);
    SpiralInPlane(origin, pitch, planeWidth, planeHeight, left, top + 4, 4);
    SpiralInPlane(origin, pitch, planeWidth, planeHeight, left + 4, top + 4, 4);
  }
  SpiralInPlane(origin, pitch, planeWidth, planeHeight, left, top, 8);
}

void FilterBlockA_New_plus(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t, int32_t x, int32_t y) {
  const int32_t pitch = bpr * 8;
  const bool chroma = d->Plane != 0;
  if (x > 0) {
    mFilterVertL(pixel, pitch);
    if (chroma) InnerChromaSeam(pixel, pitch, x == bpr - 1);
  }
  if (y == 0) return;
  if (d->FrameOrder) {
    mFilterHorC(pixel, pitch);
    mFilterHorC(pixel + 4, pitch);
    if (chroma) {
      mFilterHorC(pixel + 4 * pitch, pitch);
      mFilterHorC(pixel + 4 * pitch + 4, pitch);
    }
  } else if ((y & 1) == 0) {
    mFilterHorC(pixel, 2 * pitch);
    mFilterHorC(pixel + 4, 2 * pitch);
  } else if (y > 1) {
    // The other field of the macroblock's top edge.
    uint8_t* seam = pixel - static_cast<std::ptrdiff_t>(7) * pitch;
    mFilterHorC(seam, 2 * pitch);
    mFilterHorC(seam + 4, 2 * pitch);
  }
}

void FilterBlockA_New(const _CodecInstanceStruct* inst, const BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                      int32_t rows, int32_t x, int32_t y) {
  if (RefreshMapAllowsFiltering(inst, d->Plane, x, y)) FilterBlockA(d, pixel, bpr, rows, x, y);
}

void FilterNearSkipped(BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y) {
  MarkSkipped(d, bpr, x, y);
  const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(bpr) * 8;
  auto filter = [&](int32_t dx, int32_t dy) {
    FilterBlockA(d + dy * static_cast<std::ptrdiff_t>(bpr) + dx, pixel + 8 * dy * pitch + 8 * dx, bpr, rows, x + dx,
                 y + dy);
  };
  const bool lastColumn = x == bpr - 1, lastRow = y == rows - 1;
  if (x > 0 && y > 0) filter(-1, -1);
  if (lastColumn && y > 0) filter(0, -1);
  if (lastRow && x > 0) filter(-1, 0);
  if (lastColumn && lastRow) filter(0, 0);
}

void FilterNearSkipped_New(const _CodecInstanceStruct* inst, BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                           int32_t rows, int32_t x, int32_t y) {
  MarkSkipped(d, bpr, x, y);
  FilterBlock_New(inst, d, pixel, bpr, rows, x, y);
}
