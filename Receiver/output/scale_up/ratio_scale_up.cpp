// Ratio scale-up: the vertical stage, the horizontal stage and the
// motion-adaptive field merge.
#include "Receiver/output/scale_up/ratio_scale_up.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scale_up/scale_up_kernels.h"
#include "Receiver/output/scalers/cubic_spline_weights.h"
#include "Receiver/output/scalers/scale_720_to_1080.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"

namespace zorl::output {
namespace {

using HResult = HorizontalScaleResult;

// Scales a planar picture into a frame slot along a route that PlanScaleUp picks from the sizes.
// Super_Scale_Up stores the route's side-bar width, runs the vertical stage and, if the widths
// differ, hands the result to Super_Scale_Up_Hor, which reads that stored width; small pictures
// and field reductions finish on their own paths. The field methods treat two adjacent lines as
// one row of double width, so the vertical filter blends lines of the same field only. Work areas
// persist between calls, and the merge carries its history from one call to the next.
size_t Bytes(int64_t a, int64_t b) { return static_cast<size_t>(a * b); }

void CopyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + Bytes(r, dstPitch), src + Bytes(r, srcPitch), static_cast<size_t>(width));
  }
}

}  // namespace

// Areas grow and never shrink. Growth may move the buffer, so a pointer from an earlier call on
// the same vector must not be kept across it. Added bytes are zero, which gives the merge history
// its first state.
uint8_t* RatioScaler::Area(std::vector<uint8_t>& area, size_t bytes) {
  if (area.size() < bytes) area.resize(bytes);
  return area.data();
}

// Each plane is doubled, then brought to the wanted height and then to the active width; a later
// step is left out when the size already fits. A 352 x 240 luma plane in a 720 x 480 slot without
// bars becomes 704 x 480, skips the vertical step and is widened to 720.
void RatioScaler::SmallPicture(uint8_t* const dst[3], const uint8_t* const src[3], int32_t W, int32_t H, int32_t w,
                               int32_t h, int32_t is422) {
  const int32_t c = is422 ? 1 : 2;
  for (int plane = 0; plane < 3; ++plane) {
    const bool luma = plane == 0;
    // Plane sizes: source sw x sh, doubled 2sw x 2sh, into active aw x dh
    // at offset `off` of a slot row of `pitch`.
    const int32_t sw = luma ? w : w / 2, sh = luma ? h : h / c, dh = luma ? H : H / c;
    // The two chroma bars of horBlank_ / 2 together take horBlank_. With W = 1280 and bars of 160,
    // luma fills 960 columns from column 160 and chroma 480 columns from column 80.
    const int32_t aw = luma ? W - 2 * horBlank_ : W / 2 - horBlank_;
    const int32_t pitch = luma ? W : W / 2, off = luma ? horBlank_ : horBlank_ / 2;
    const int32_t ww = 2 * sw, hh = 2 * sh;
    uint8_t* out = dst[plane] + off;
    uint8_t* doubled = Area(small0_, Bytes(ww, hh));
    Scale_2x2(doubled, src[plane], sw, sh);
    const uint8_t* rows = doubled;
    if (hh != dh) {
      if (ww == aw) {
        Vertical_Super_Scale_XX_CubicSpline2(out, doubled, ww, pitch, ww, dh, hh, 0);
        continue;
      }
      // A second area is needed because small0_ is still the source of this step.
      uint8_t* tall = Area(small1_, Bytes(ww, dh));
      Vertical_Super_Scale_XX_CubicSpline2(tall, doubled, ww, ww, ww, dh, hh, 0);
      rows = tall;
    }
    if (ww != aw) {
      Horizontal_Super_Scale_XX_CubicSpline(trans_, out, rows, aw, ww, 0, dh, pitch);
    } else {
      // Already the active size: the doubled rows are the picture.
      CopyRows(out, pitch, rows, ww, ww, dh);
    }
  }
}

int32_t RatioScaler::Super_Scale_Up(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t W, int32_t H,
                                    const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, int32_t w,
                                    int32_t h, int32_t is422) {
  const ScaleUpRoute route = PlanScaleUp(W, H, w, h, is422, receiver::DefaultWide);
  if (!route.ok()) return 0;
  // Set only once the route is accepted, so a refused request keeps the previous bars, and before
  // SmallPicture or the horizontal stage reads it.
  horBlank_ = route.horBlank;
  // From here on both heights are the route's line counts, not the caller's.
  H = route.dstLines;
  h = route.srcLines;
  const int32_t c = is422 ? 1 : 2;
  uint8_t* const dst[3] = {dstY, dstU, dstV};
  const uint8_t* const src[3] = {srcY, srcU, srcV};

  switch (route.vertical) {
    case VerticalMethod::kRefused:
      return 0;
    case VerticalMethod::kSmall2x2:
      SmallPicture(dst, src, W, H, w, h, is422);
      return 1;
    case VerticalMethod::kNone:
      return Super_Scale_Up_Hor(dstY, dstU, dstV, W, H, srcY, srcU, srcV, w, h, is422);
    case VerticalMethod::kFieldReduction: {
      // Both heights give up six lines before being counted in pairs: 576 to 480 resamples 285
      // pairs into 237.
      const int32_t sp = (h - 6) / 2, dp = (H - 6) / 2;
      Vertical_Super_Scale_XX_CubicSpline(dstY, srcY, 2 * W, 2 * W, dp, sp, 0);
      for (int p = 1; p < 3; ++p) {
        if (is422) {
          Vertical_Super_Scale_XX_CubicSpline(dst[p], src[p], W, W, dp, sp, 0);
        } else {
          // A 4:2:0 chroma plane has half the lines, so the same counts now stand for single lines
          // and the width is that of one line.
          Vertical_Super_Scale_XX_CubicSpline(dst[p], src[p], W / 2, W / 2, dp, sp, 0);
        }
      }
      return 1;
    }
    default:
      break;
  }

  // Enlargements: into the slot when the widths agree, else into the work
  // area, which then feeds the horizontal stage.
  uint8_t* target[3] = {dstY, dstU, dstV};
  // The planes lie back to back at the source width and the final height, without gaps between
  // rows, as the horizontal stage reads them.
  if (w != W) {
    const size_t lumaBytes = Bytes(w, H), chromaBytes = Bytes(w / 2, H / c);
    uint8_t* area = Area(verScale_, lumaBytes + 2 * chromaBytes);
    target[0] = area;
    target[1] = area + lumaBytes;
    target[2] = area + lumaBytes + chromaBytes;
  }
  const int32_t cw = w / 2;
  switch (route.vertical) {
    case VerticalMethod::kLineDoubling:
      Vertical_Super_Scale_XX_CubicSpline(target[0], srcY, w, w, H, h, 0);
      for (int p = 1; p < 3; ++p) Vertical_Super_Scale_XX_CubicSpline(target[p], src[p], cw, cw, 2 * (h / c), h / c, 0);
      break;
    case VerticalMethod::kProgressive:
      Vertical_Super_Scale_XX_CubicSpline(target[0], srcY, w, w, H, h, 0);
      for (int p = 1; p < 3; ++p) Vertical_Super_Scale_XX_CubicSpline(target[p], src[p], cw, cw, H / c, h / c, 0);
      break;
    case VerticalMethod::kField:
    case VerticalMethod::kFieldMerge: {
      const bool merge = route.vertical == VerticalMethod::kFieldMerge;
      // The merge rewrites its source: it works on a copy, never on the
      // caller's picture.
      auto pairs = [&](uint8_t* out, const uint8_t* in, int32_t pairWidth) {
        if (merge) {
          const size_t bytes = Bytes(pairWidth, h / 2);
          // This area must stay apart from verScale_, which may be receiving the output, and from
          // the merge's own rows and history.
          uint8_t* copy = Area(mergeSource_, bytes);
          std::memcpy(copy, in, bytes);
          Vertical_Super_Scale_XX_CubicSpline_Progressive(out, copy, pairWidth, pairWidth, H / 2, h / 2, 0);
        } else {
          Vertical_Super_Scale_XX_CubicSpline(out, in, pairWidth, pairWidth, H / 2, h / 2, 0);
        }
      };
      pairs(target[0], srcY, 2 * w);
      for (int p = 1; p < 3; ++p) {
        if (is422) {
          pairs(target[p], src[p], 2 * cw);
        } else {
          // 4:2:0 chroma is resampled as plain lines and does not pass through the merge.
          Vertical_Super_Scale_XX_CubicSpline(target[p], src[p], cw, cw, H / 2, h / 2, 0);
        }
      }
      break;
    }
    default:
      return 0;
  }
  // With equal widths the vertical stage wrote into the slot itself, so the picture is complete.
  if (w == W) return 1;
  return Super_Scale_Up_Hor(dstY, dstU, dstV, W, H, target[0], target[1], target[2], w, H, is422);
}

int32_t RatioScaler::Super_Scale_Up_Hor(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t W, int32_t /*H*/,
                                        const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, int32_t w,
                                        int32_t h, int32_t is422) {
  if (W <= 0 || w <= 0 || h <= 0) return 0;
  const int32_t ch = is422 ? h : h / 2, cW = W / 2, cw = w / 2;
  uint8_t* const dst[3] = {dstY, dstU, dstV};
  const uint8_t* const src[3] = {srcY, srcU, srcV};
  const HorizontalMethod method = PlanHorizontal(W, w, horBlank_);
  if (method != HorizontalMethod::kCubic) {
    // A method not named here falls to the 4:3 enlarger, so a new HorizontalMethod value needs its
    // own arm.
    void (*line)(uint8_t*, const uint8_t*, int32_t, int32_t) =
        method == HorizontalMethod::kLine21   ? Super_Scale_Up_Line_21
        : method == HorizontalMethod::kLine85 ? Super_Scale_Up_Line_85
        : method == HorizontalMethod::kLine32 ? Super_Scale_Up_Line_32
                                              : Super_Scale_Up_Line_43;
    // Rows start at column 0 and fill the whole slot width, which is why these enlargers suit only
    // a picture without bars.
    for (int32_t r = 0; r < h; ++r) line(dstY + Bytes(r, W), srcY + Bytes(r, w), W, w);
    for (int p = 1; p < 3; ++p) {
      for (int32_t r = 0; r < ch; ++r) line(dst[p] + Bytes(r, cW), src[p] + Bytes(r, cw), cW, cw);
    }
    return 1;
  }
  const int32_t A = W - 2 * horBlank_, AC = cW - horBlank_;
  if (A <= 0 || AC <= 0 || cw <= 0) return 0;
  // Luma and chroma keep nearly the same ratio; a refusal comes on luma,
  // before anything is written, or not at all.
  if (Horizontal_Super_Scale_XX_CubicSpline(trans_, dstY + horBlank_, srcY, A, w, 0, h, W) != HResult::kDone) {
    return 0;
  }
  for (int p = 1; p < 3; ++p) {
    if (ch > 0) Horizontal_Super_Scale_XX_CubicSpline(trans_, dst[p] + horBlank_ / 2, src[p], AC, cw, 0, ch, cW);
  }
  return 1;
}

void RatioScaler::Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* dst, uint8_t* src, int32_t pairWidth,
                                                                  int32_t pairPitch, int32_t dstPairs,
                                                                  int32_t srcPairs, int32_t phase) {
  const int32_t n = pairWidth / 2;
  if (n > kMergeMaxWidth) {
    std::printf("Vertical_Super_Scale_XX_CubicSpline_Progressive error, W=%d max_w=%d\n", n, kMergeMaxWidth);
    return;
  }
  if (n <= 0 || srcPairs <= 0) return;
  const int32_t k = receiver::FirstField ? 1 : 0;
  const int32_t S = srcPairs;
  auto line = [&](int32_t r) { return src + Bytes(r, pairPitch) + Bytes(k, n); };
  uint8_t* rows = Area(mergeRows_, Bytes(3, n));
  uint8_t* cur = rows;
  uint8_t* prev = rows + n;
  uint8_t* estimate = rows + 2 * n;
  uint8_t* history = Area(history_, Bytes(S, n));
  const CubicSplineWeights wt = CubicSplineWeightsFor(S / 2, S);
  // The bound keeps target and partner inside the source: with k = 1, 240 pairs give 239 steps and
  // pair 0 stays as it was.
  for (int32_t r = 0; r + k < S; ++r) {
    // Copied because with k = 0 the target is this same line, and the next step still needs its
    // former bytes as prev.
    std::memcpy(cur, line(r), static_cast<size_t>(n));
    if (r == 0) std::memcpy(prev, cur, static_cast<size_t>(n));
    const uint8_t* next = r + 1 < S ? line(r + 1) : cur;
    const uint8_t* next2 = r + 2 < S ? line(r + 2) : next;
    Vertical_Super_Scale_Line_XX_CubicSpline(estimate, prev, cur, next, next2, n, wt.w1, wt.w2, wt.w3);
    uint8_t* target = line(r + k);
    const uint8_t* partner = src + Bytes(r + k, pairPitch) + Bytes(1 - k, n);
    MergeMedianRowBest(target, estimate, partner, history + Bytes(r, n), n);
    // The line just used becomes prev without another copy; the older buffer is refilled at the
    // top of the loop.
    std::swap(cur, prev);
  }
  Vertical_Super_Scale_XX_CubicSpline(dst, src, pairWidth, pairPitch, dstPairs, srcPairs, phase);
}

}  // namespace zorl::output
