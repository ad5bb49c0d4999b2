// Route of the ratio scale-up.
#include "Receiver/output/scale_up/scale_up_route.h"

namespace zorl::output {
namespace {

constexpr int32_t AllHRes[] = {144, 240, 480, 288, 576, 720, 1080, 2160, 0};

// The transposing cubic advances the source by at most 16 columns per
// output column.
bool CubicTakes(int32_t dstW, int32_t srcW) { return dstW > 0 && srcW > 0 && srcW <= 16 * static_cast<int64_t>(dstW); }

}  // namespace

int32_t StandardLineCount(int32_t lines) {
  for (const int32_t* l = AllHRes; *l; ++l) {
    if (lines == *l + 6) return *l;
  }
  return lines;
}

HorizontalMethod PlanHorizontal(int32_t W, int32_t w, int32_t horBlank) {
  if (horBlank == 0) {
    const int64_t W64 = W, w64 = w;
    if (W64 == 2 * w64) return HorizontalMethod::kLine21;
    if (5 * W64 == 8 * w64) return HorizontalMethod::kLine85;
    if (2 * W64 == 3 * w64 && W == 1920) return HorizontalMethod::kLine32;
    if (3 * W64 == 4 * w64) return HorizontalMethod::kLine43;
  }
  return HorizontalMethod::kCubic;
}

ScaleUpRoute PlanScaleUp(int32_t W, int32_t H, int32_t w, int32_t h, int32_t is422, int32_t wide) {
  ScaleUpRoute r;
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || W > kScaleUpMaxWidth || w > kScaleUpMaxWidth) return r;
  H = StandardLineCount(H);
  h = StandardLineCount(h);
  if (H > kScaleUpMaxLines || h > kScaleUpMaxLines) return r;
  const int32_t c = is422 ? 1 : 2;
  if (h / c == 0) return r;
  // Fewer lines together with another width: the horizontal stage would
  // keep the picture's line count.
  if (H < h && w != W) return r;

  const int32_t horBlank = wide == 0 && w <= 720 ? (H == 720 ? 160 : (H == 1080 ? 240 : 0)) : 0;
  const int32_t A = W - 2 * horBlank, AC = W / 2 - horBlank;
  if (A <= 0 || AC <= 0) return r;

  ScaleUpRoute out;
  out.horBlank = horBlank;
  out.activeWidth = A;
  out.dstLines = H;
  out.srcLines = h;

  if (h <= 288 && w != 720) {
    // The cubic steps run on the doubled sizes, luma and chroma.
    if (2 * w != A && !(CubicTakes(A, 2 * w) && CubicTakes(AC, 2 * (w / 2)))) return r;
    out.vertical = VerticalMethod::kSmall2x2;
    out.horizontal = 2 * w != A ? HorizontalMethod::kCubic : (2 * h != H ? HorizontalMethod::kNone
                                                                           : HorizontalMethod::kCopyRows);
    return out;
  }
  if (H == 2 * h) {
    out.vertical = VerticalMethod::kLineDoubling;
  } else if (H > h) {
    const bool merge = (H == 720 && h >= 480) || (w == 720 && h < 480);
    if (h <= 288 || h == 400) {
      out.vertical = VerticalMethod::kProgressive;
    } else {
      out.vertical = merge ? VerticalMethod::kFieldMerge : VerticalMethod::kField;
      // The field path works on line pairs.
      if (h / 2 == 0 || (!is422 && h / 4 == 0)) return r;
    }
    if (out.vertical == VerticalMethod::kFieldMerge && w > kMergeMaxWidth) return r;
  } else if (H < h) {
    // The last 6 lines of both pictures stay outside the mapping.
    if ((h - 6) / 2 <= 0 || (H - 6) / 2 <= 0) return r;
    out.vertical = VerticalMethod::kFieldReduction;
    out.horizontal = HorizontalMethod::kNone;
    return out;
  } else {
    out.vertical = VerticalMethod::kNone;
  }
  if (w == W && out.vertical != VerticalMethod::kNone) {
    out.horizontal = HorizontalMethod::kNone;
    return out;
  }
  out.horizontal = PlanHorizontal(W, w, horBlank);
  if (out.horizontal == HorizontalMethod::kCubic && !(CubicTakes(A, w) && CubicTakes(AC, w / 2))) return r;
  return out;
}

}  // namespace zorl::output
