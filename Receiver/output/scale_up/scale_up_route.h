// The route of the ratio scale-up: which method each stage takes for a
// picture size, a slot size, the wide setting and the chroma format, and
// which requests it refuses. Super_Scale_Up follows it; keeping the choice
// in one place lets a refused request be known before anything is written.
#pragma once

#include <cstdint>

namespace zorl::output {

// Largest slot and picture the scale-up takes.
inline constexpr int32_t kScaleUpMaxWidth = 4096;
inline constexpr int32_t kScaleUpMaxLines = 2160;
// The motion-adaptive merge copies lines of at most this many bytes.
inline constexpr int32_t kMergeMaxWidth = 1920;

enum class VerticalMethod {
  kRefused,         // the request is outside the scale-up's range: nothing is written
  kNone,            // equal line counts
  kSmall2x2,        // small picture: 2x2 enlargement, then cubic steps as needed
  kLineDoubling,    // the line count doubles: progressive cubic
  kProgressive,     // enlargement of whole planes (288 lines or fewer at 720 wide, 400 lines)
  kField,           // enlargement field by field
  kFieldMerge,      // enlargement field by field after the motion-adaptive merge
  kFieldReduction,  // fewer lines at an equal width, field by field
};

enum class HorizontalMethod {
  kNone,   // no horizontal stage (equal widths after a vertical stage into the slot)
  kCubic,  // horizontal cubic into the active area
  kLine21,
  kLine85,
  kLine32,
  kLine43,
  kCopyRows,  // small picture already at the active size: its rows are copied
};

struct ScaleUpRoute {
  VerticalMethod vertical = VerticalMethod::kRefused;
  HorizontalMethod horizontal = HorizontalMethod::kNone;
  int32_t horBlank = 0;     // width of each side bar, luma pixels
  int32_t activeWidth = 0;  // W - 2 horBlank
  int32_t dstLines = 0;     // the slot's line count, standard counts rounded (1086 -> 1080)
  int32_t srcLines = 0;     // the picture's, rounded the same way
  bool ok() const { return vertical != VerticalMethod::kRefused; }
};

// A line count of L + 6 for a standard count L (144, 240, 480, 288, 576,
// 720, 1080, 2160) counts as L.
int32_t StandardLineCount(int32_t lines);

// The route for a picture of w x h into a W x H slot.
ScaleUpRoute PlanScaleUp(int32_t W, int32_t H, int32_t w, int32_t h, int32_t is422, int32_t wide);

// The horizontal stage from width w to W on the current line count: a
// fixed-ratio enlarger when there are no side bars and the widths are in
// its ratio, else the cubic.
HorizontalMethod PlanHorizontal(int32_t W, int32_t w, int32_t horBlank);

}  // namespace zorl::output
