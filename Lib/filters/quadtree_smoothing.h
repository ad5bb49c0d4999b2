// Quad-tree driven post filters on 16-bit pictures (pixels scaled by 256):
// regions that a range map marks as uniform are ring-smoothed, and the finest
// non-uniform cells blend the original pixels into a smoothed picture by
// their distance from the block centre.
//
// The range map (RangMap) says, per 2x2 pixel cell, the quad-tree level at
// which the picture is split into uniform regions: 3, 2 or 1 for a uniform
// region of side 8, 4 or 2 pixels holding the cell, 0 when even the 2x2 cell
// is not uniform. It belongs to the caller and is sized from the picture;
// FillRangMap fills it from a picture's value ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RangMap {
  int32_t Width = 0;    // picture width in pixels
  int32_t Height = 0;   // picture height in pixels
  int32_t Columns = 0;  // cells per row, (Width + 1) / 2
  std::vector<uint8_t> Level;  // one entry per 2x2 cell, row after row
};

// Level of the cell holding pixel (x, y); 0 outside the picture.
uint8_t Rang_Map_At(const RangMap& map, int32_t x, int32_t y);

// Sizes the map for a width x height picture and fills it: every aligned
// 8x8 region whose values span at most `threshold` (largest minus smallest,
// inside the picture) is a uniform region of level 3; otherwise each aligned
// 4x4 region is tried for level 2 and each 2x2 cell for level 1; cells of no
// uniform region get 0. buffer holds width x height values, stride width.
void FillRangMap(RangMap& map, const uint16_t* buffer, int32_t width, int32_t height, int32_t threshold);

// Writes the 3x3-smoothed value k(x) (no rounding) of buffer[index] at the
// cursor and advances it.
void Smart_Filter_Short(const uint16_t* buffer, std::ptrdiff_t index, int32_t stride, uint16_t*& cursor);
// buffer[index] = value at the cursor; advances it.
void Smart_Filter_Short_ret(uint16_t* buffer, std::ptrdiff_t index, uint16_t*& cursor);

// One ring of side `side` at `ring`, every position smoothed from the values
// before the pass (top and bottom rows, then the left and right columns
// without the corners) and written back afterwards.
void Spiral_Filter_One_Turn_Short(uint16_t* ring, int32_t side, int32_t stride);
// Ring passes inward from `side` while the side is at least `limit`.
void Spiral_Filter_Down_Short(uint16_t* ring, int32_t side, int32_t limit, int32_t stride);

// Ring smoothing of the region of side 2^level at (x, y) of a width x height
// buffer (stride width): a uniform region (its map level equals its level,
// up to 3) gets a ring pass of its side and inward passes down to side 2,
// unless it touches the picture's border; a level-1 region that is not
// uniform is left alone; any other region recurses into its four quarters.
void Spiral_Filter_Short(const RangMap& map, int32_t x, int32_t y, int32_t level, uint16_t* buffer, int32_t width,
                         int32_t height);

// Walks the quad-tree like Spiral_Filter_Short: uniform regions are left
// alone; the pixels of a non-uniform level-1 region are blended into the
// buffer as (s o + 256 p (t - o)) / t (see Value_from_distance), with s the
// buffer value and p the plane pixel. Plane and buffer have stride width.
void Copy_Source(const RangMap& map, int32_t x, int32_t y, int32_t level, uint16_t* buffer, const uint8_t* plane,
                 int32_t width, int32_t height, int32_t mask);
