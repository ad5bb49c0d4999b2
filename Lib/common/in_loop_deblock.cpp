// In-loop deblocking: the two block schedules, the per-block filter and the
// refresh-map gate of R frames.
#include "Lib/common/in_loop_deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/deblock_kernels.h"
#include "Lib/common/kernel_slots.h"

namespace {

using zorl::deblock::CodedOrHalfRes;

// Filters block (x + dx, y + dy) relative to the block whose descriptor and
// top-left pixel are given.
inline void FilterRelative(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x,
                           int32_t y, int32_t dx, int32_t dy, bool intraFrame = false) {
  const std::ptrdiff_t width = static_cast<std::ptrdiff_t>(bpr) * 8;
  FilterBlockA(d + static_cast<std::ptrdiff_t>(dy) * bpr + dx, pixel + 8 * dy * width + 8 * dx, bpr, rows, x + dx,
               y + dy, intraFrame);
}

// A luma block whose own samples lie on every other line of its macroblock.
inline bool InFieldOrder(const BlockDescriptor& b) { return CodedOrHalfRes(b) && b.Plane == 0 && b.FrameOrder == 0; }

// The bottom ring line of a field-order block in an odd row (not the last)
// is the second line of the macroblock row below. When the block is
// filtered, that row is written up to the upper block of column x + 1 (of
// column x in the last column, whose ring column comes from inside the
// block). A field-order block writes the macroblock's second line with its
// lower block, which comes later; a half-resolution macroblock writes its
// whole area with its first block.
inline bool RingLineBelowNotWritten(const BlockDescriptor* d, int32_t bpr, int32_t x) {
  const int32_t c = x < bpr - 1 ? x + 1 : x;
  const BlockDescriptor& lower = d[2 * static_cast<std::ptrdiff_t>(bpr) + (c - x)];
  return InFieldOrder(lower) && lower.HalfRes == 0;
}

// The filters of one block (FilterBlockA's work), inlined into the
// schedule's usual step, which runs once for every block of a frame. Inner:
// the block is known to lie off the plane's first and last rows and columns,
// so the checks for those are compiled out.
template <bool Inner>
[[gnu::always_inline]] inline void FilterOneBlock(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                                                  int32_t rows, int32_t x, int32_t y, bool intraFrame) {
  const BlockDescriptor& D = *d;
  const bool F = CodedOrHalfRes(D);
  // An uncoded block between uncoded neighbours is left as it is: the
  // mosquito filter runs on coded blocks only, and an edge is filtered
  // only when a block on either side of it is coded. Most blocks of a P
  // frame at a low rate end here.
  const bool hasAbove = Inner || y > 0, hasLeft = Inner || x > 0;
  if (!F && !(hasAbove && CodedOrHalfRes(d[-bpr])) && !(hasLeft && CodedOrHalfRes(d[-1]))) return;
  int32_t q = D.QuantIndex;
  if (D.HalfRes != 0) q = std::min(2 * q, 15);

  // Geometry. A coded luma block in field order holds every other line of its
  // macroblock: the pitch doubles, the block of an odd row starts on the
  // macroblock's second line, and its vertical position for the edge and ring
  // decisions follows its field.
  const int32_t width = 8 * bpr;
  int32_t pitch = width;
  uint8_t* S = pixel;
  int32_t v = y;
  int32_t u = y;
  // In an I frame a field-order block never reaches lines the frame has not
  // written: the block of the first row has no line above it (the margin
  // holds a mirror of an earlier picture), and the block of an odd row takes
  // its bottom ring line from inside when the line is not written yet.
  bool noLineAbove = false, noLineBelow = false;
  if (InFieldOrder(D)) {
    pitch = 2 * width;
    u = y - 1;
    if ((y & 1) == 0) {
      v = rows - 1;
      noLineAbove = !Inner && intraFrame && y == 0;
    } else {
      S -= 7 * static_cast<std::ptrdiff_t>(width);
      v = (y == rows - 1) ? y : y - 1;
      noLineBelow = intraFrame && y < rows - 1 && RingLineBelowNotWritten(d, bpr, x);
    }
  }

  // Neighbour records exist only inside the plane: the one above for y > 0,
  // the one to the left for x > 0.
  const BlockDescriptor* Ab = hasAbove ? d - bpr : nullptr;
  const BlockDescriptor* Lb = hasLeft ? d - 1 : nullptr;

  int32_t g = (u > 0 && Ab != nullptr) ? std::max<int32_t>(q, Ab->QuantIndex) : q;
  int32_t l = Lb != nullptr ? std::max<int32_t>(q, Lb->QuantIndex) : q;
  // The encoder's "zeroed block" index 16 has no entry in the filter tables.
  g = zorl::ClampDeblockStrength(g);
  l = zorl::ClampDeblockStrength(l);
  if (g == 0 && l == 0) return;

  const int32_t outer = D.Plane == 0 ? 1 : 0;

  if (F) {
    const int32_t threshold = zorl::MosquitoThreshold(std::max(g, l));
    const bool left = !Inner && x == 0, right = !Inner && x == bpr - 1;
    const bool top = v == 0 || noLineAbove, bottom = v == rows - 1 || noLineBelow;
    if (!(left | right | top | bottom)) {
      // The whole ring is picture: filtered where it lies, no window copy.
      FilterDemosquitoInPlace(S, threshold, pitch);
    } else {
      alignas(16) uint8_t window[112];
      if (left || right) {
        // The ring column outside the picture is the line before's last
        // sample or the line after's first, and the replication below
        // overwrites it: it is not read, so that the encoder's rows may be
        // rebuilt at once while another row writes that sample.
        const int32_t first = left ? 1 : 0, last = right ? 8 : 9;
        for (int32_t r = 0; r < 10; ++r) {
          const uint8_t* line = S + static_cast<std::ptrdiff_t>(r - 1) * pitch - 1;
          uint8_t* row = window + 10 * r;
          row[0] = row[9] = 0;
          std::memcpy(row + first, line + first, static_cast<size_t>(last - first + 1));
        }
      } else {
        Get10x10Block(window, S, pitch);
      }
      zorl::ReplicateWindowRing(window, left, top, right, bottom);
      FilterDemosquito(window, threshold, S, pitch);
    }
  }

  if (v > 0 && !noLineAbove && g > 3) {
    // Above the first row of the picture (a field-order block of the first
    // macroblock row) there is no upper record: the edge counts as not intra
    // on that side.
    const bool aboveCoded = Ab != nullptr && CodedOrHalfRes(*Ab);
    const bool aboveIntra = Ab != nullptr && Ab->Intra != 0;
    if (F || aboveCoded) {
      if (g > 10 || D.Intra != 0 || aboveIntra) FilterHorizA(S, pitch);
      FilterHoriz(S, pitch, g, 0, 0, outer);
    }
  }

  if (Lb != nullptr && l > 3) {
    if (F || CodedOrHalfRes(*Lb)) {
      if (l > 10 || D.Intra != 0 || Lb->Intra != 0) FilterVertA(S, pitch);
      FilterVert(S, pitch, l, 0, 0, outer);
    }
  }
}

}  // namespace

void FilterBlockA(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                  bool intraFrame) {
  FilterOneBlock<false>(d, pixel, bpr, rows, x, y, intraFrame);
}

namespace zorl::deblock {

namespace {

// A field-order block inside the plane takes the general step, with its
// geometry and its I-frame ring checks. Out of line, like the filters of a
// frame-order block below, so that InnerStep keeps no registers of its own.
[[gnu::noinline]] void InnerFieldOrderStep(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows,
                                           int32_t x, int32_t y, bool intraFrame) {
  FilterOneBlock<true>(d, pixel, bpr, rows, x, y, intraFrame);
}

// The filters a frame-order block inside the plane takes, as InnerStep
// decided them: the mosquito filter, the top edge (with the fixed smoothing
// first when asked), the left edge likewise; kLuma selects the outer taps.
enum : uint32_t { kMosquito = 1, kTopEdge = 2, kTopFixed = 4, kLeftEdge = 8, kLeftFixed = 16, kLuma = 32 };

[[gnu::noinline]] void FrameOrderFilters(uint8_t* pixel, int32_t pitch, int32_t g, int32_t l, uint32_t work) {
  if ((work & kMosquito) != 0) FilterDemosquitoInPlace(pixel, t_QS[std::max(g, l)] >> 1, pitch);
  const int32_t outer = (work & kLuma) != 0 ? 1 : 0;
  if ((work & kTopEdge) != 0) {
    if ((work & kTopFixed) != 0) FilterHorizA(pixel, pitch);
    FilterHoriz(pixel, pitch, g, 0, 0, outer);
  }
  if ((work & kLeftEdge) != 0) {
    if ((work & kLeftFixed) != 0) FilterVertA(pixel, pitch);
    FilterVert(pixel, pitch, l, 0, 0, outer);
  }
}

}  // namespace

// FilterOneBlock<true> for a block in frame order, which is nearly every
// block a step reaches. With the block inside the plane its whole ring is
// picture, so the mosquito filter always runs in place, and both
// neighbours' records exist. The strengths are clamped once after taking
// the larger index (the same as clamping each side first), and the caller's
// test that one of the three blocks is coded is not repeated: without it
// neither filter below would run anyway. Nearly half the steps of a P frame
// filter nothing (an uncoded block whose coded neighbour's edge is too weak
// to filter): the step only reads the records and decides, and hands the
// work on, so that those steps cost no register saves.
void InnerStep(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
               bool intraFrame) {
  const BlockDescriptor& D = *d;
  if (InFieldOrder(D)) {
    InnerFieldOrderStep(d, pixel, bpr, rows, x, y, intraFrame);
    return;
  }
  const BlockDescriptor& A = d[-bpr];
  const BlockDescriptor& L = d[-1];
  int32_t q = D.QuantIndex;
  if (D.HalfRes != 0) q = std::min(2 * q, kMaxDeblockStrength);
  const int32_t g = std::min<int32_t>(std::max<int32_t>(q, A.QuantIndex), kMaxDeblockStrength);
  const int32_t l = std::min<int32_t>(std::max<int32_t>(q, L.QuantIndex), kMaxDeblockStrength);
  const bool F = CodedOrHalfRes(D);
  uint32_t work = 0;
  if (F && (g | l) != 0) work |= kMosquito;
  if (g > 3 && (F || CodedOrHalfRes(A))) {
    work |= (g > 10 || D.Intra != 0 || A.Intra != 0) ? kTopEdge | kTopFixed : kTopEdge;
  }
  if (l > 3 && (F || CodedOrHalfRes(L))) {
    work |= (l > 10 || D.Intra != 0 || L.Intra != 0) ? kLeftEdge | kLeftFixed : kLeftEdge;
  }
  if (work == 0) return;
  // Most coded blocks take the mosquito filter alone: a call straight to it.
  if (work == kMosquito) {
    FilterDemosquitoInPlace(pixel, t_QS[std::max(g, l)] >> 1, 8 * bpr);
    return;
  }
  if (D.Plane == 0) work |= kLuma;
  FrameOrderFilters(pixel, 8 * bpr, g, l, work);
}

void PlaneEdgeStep(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                   bool intraFrame) {
  if (x > 0 && y > 0) {
    const std::ptrdiff_t width = static_cast<std::ptrdiff_t>(bpr) * 8;
    FilterOneBlock<false>(d - bpr - 1, pixel - 8 * width - 8, bpr, rows, x - 1, y - 1, intraFrame);
  }
  if (x == bpr - 1 && y > 0) FilterRelative(d, pixel, bpr, rows, x, y, 0, -1, intraFrame);
  if (y == rows - 1 && x > 0) FilterRelative(d, pixel, bpr, rows, x, y, -1, 0, intraFrame);
  if (x == bpr - 1 && y == rows - 1) FilterRelative(d, pixel, bpr, rows, x, y, 0, 0, intraFrame);
}

}  // namespace zorl::deblock

bool RefreshMapAllowsFiltering(const _CodecInstanceStruct* inst, int32_t plane, int32_t x, int32_t y) {
  const int32_t mbw = inst->Width / 16;
  const int32_t mbh = inst->Height / 16;
  int32_t mx, my;
  if (plane == 0) {
    mx = x / 2;
    my = y / 2;
  } else if (inst->ChromaFormat == kChroma420) {
    mx = x;
    my = y;
  } else {
    mx = x;
    my = y / 2;
  }
  // First and last macroblock columns are never filtered; positions that fall
  // outside the map (chroma layouts the parse does not lay out) neither.
  if (mx <= 0 || mx >= mbw - 1 || my < 0 || my >= mbh) return false;

  const uint8_t* map = inst->RefreshMap;
  auto e = [&](int32_t cx, int32_t cy) { return map[static_cast<std::ptrdiff_t>(cx) * mbh + cy]; };

  if (e(mx, my) == 3) return e(mx - 1, my) == 3 && (my == 0 || e(mx, my - 1) == 3);

  if (e(mx - 1, my) == 3 || e(mx + 1, my) == 3) return false;
  for (int32_t cx = mx - 1; cx <= mx + 1; ++cx) {
    if (my > 0 && e(cx, my - 1) == 3) return false;
    if (my < mbh - 1 && e(cx, my + 1) == 3) return false;
  }
  return true;
}

void FilterBlock_New(const _CodecInstanceStruct* inst, const BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                     int32_t rows, int32_t x, int32_t y) {
  if ((y & 1) == 0) return;
  const int32_t plane = d->Plane;
  auto gated = [&](int32_t dx, int32_t dy) {
    if (RefreshMapAllowsFiltering(inst, plane, x + dx, y + dy)) FilterRelative(d, pixel, bpr, rows, x, y, dx, dy);
  };
  if (x > 0 && y >= 3) {
    gated(-1, -3);
    gated(-1, -2);
  }
  if (x == bpr - 1 && y >= 3) {
    gated(0, -3);
    gated(0, -2);
  }
  if (y == rows - 1 && x > 0) {
    gated(-1, -1);
    gated(-1, 0);
  }
  if (x == bpr - 1 && y == rows - 1) {
    gated(0, -1);
    gated(0, 0);
  }
}

void MirrorPlaneEdgeLines(uint8_t* plane, int32_t width, int32_t height, int32_t lines, PictureEdges edges) {
  if (width <= 0 || height <= 1) return;
  const int32_t n = std::min(lines, height - 1);
  const std::ptrdiff_t pitch = width;
  uint8_t* last = plane + (height - 1) * pitch;
  for (int32_t k = 1; k <= n; ++k) {
    if (edges != PictureEdges::kBottom) {
      std::memcpy(plane - k * pitch, plane + k * pitch, static_cast<std::size_t>(width));
    }
    if (edges != PictureEdges::kTop) {
      std::memcpy(last + k * pitch, last - k * pitch, static_cast<std::size_t>(width));
    }
  }
}

void MirrorPictureEdgeLines(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                            int32_t chromaFormat, PictureEdges edges) {
  int32_t cw = width / 2, ch = height / 2;
  switch (chromaFormat) {
    case kChroma422:
      ch = height;
      break;
    case kChroma411:
      cw = width / 4;
      ch = height;
      break;
    case kChroma444:
      cw = width;
      ch = height;
      break;
    default:
      break;
  }
  MirrorPlaneEdgeLines(y, width, height, kDeblockMirrorLinesLuma, edges);
  MirrorPlaneEdgeLines(u, cw, ch, kDeblockMirrorLinesChroma, edges);
  MirrorPlaneEdgeLines(v, cw, ch, kDeblockMirrorLinesChroma, edges);
}
