/*
 * Builds block predictions at full-pel and half-pel positions and measures how far a block lies
 * from them. A small sample rule gives one predicted pixel, and two loops shared by the block
 * sizes either store those pixels or sum their absolute differences, so a prediction and its error
 * twin cannot drift apart. The wider matching kernels are layered on the 8x8 errors: rows of four
 * blocks feed the 32x32 region sum, and pairs of references feed the four-point crosses. Nothing
 * is kept between calls; rounding and clipping tables are only read.
 */
#include "Lib/common/halfpel_kernels.h"

#include <cstddef>
#include <cstdlib>

#include "Lib/common/halfpel_sample.h"
#include "Lib/common/lookup_tables.h"

namespace {

// The pitch is widened before the multiplication, so a large pitch times a row number is not
// formed in 32 bits, and a negative pitch keeps its sign.
inline const uint8_t* Line(const uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}
inline uint8_t* Line(uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}

// Luma samples follow the rule every block size shares.
using LumaCopy = zorl::halfpel::FullPel;
using LumaHalfX = zorl::halfpel::HalfX;
using LumaHalfY = zorl::halfpel::HalfY;
using LumaHalfXY = zorl::halfpel::HalfXY;

// Chroma: halves round away from 128 through the shared rounding tables.
struct ChromaHalfX {
  // Two samples sum to 0..510, so the table needs an entry for each of those sums. The rounding
  // lives in the table and not here.
  static int At(const uint8_t* p, int32_t) { return SIGN_SHIFT_ROUND1[p[-1] + p[0]]; }
};
struct ChromaHalfY {
  static int At(const uint8_t* p, int32_t pitch) { return SIGN_SHIFT_ROUND1[p[-pitch] + p[0]]; }
};
// Unlike the luma diagonal this rounds once, on the full sum. For the samples 0, 1 above and 0, 0
// below, luma gets Avg(1, 0) = 1 by rounding up twice, while here the sum 1 goes through a single
// lookup. Sums run from 0 to 1020.
struct ChromaHalfXY {
  static int At(const uint8_t* p, int32_t pitch) {
    const uint8_t* u = p - pitch;
    return SIGN_SHIFT_ROUND2[u[-1] + u[0] + p[-1] + p[0]];
  }
};

// 6-tap samples.
struct SixTapX {
  static int At(const uint8_t* p, int32_t) { return GetInterX(p); }
};
// The pitch is passed on because this filter steps through lines; the horizontal one ignores it.
struct SixTapY {
  static int At(const uint8_t* p, int32_t pitch) { return GetInterY(p, pitch); }
};
struct SixTapXY {
  static int At(const uint8_t* p, int32_t pitch) { return GetInterXY(p, pitch); }
};

// Sample::At is handed the address of the pixel's own position and finds its neighbours itself,
// which is why it also gets the source pitch. Source and destination must not overlap for the
// interpolating rules: pixels are written left to right and top to bottom, and later ones still
// need the unmodified left and upper neighbours.
template <class Sample, int kWidth, int kLines>
void Predict(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < kLines; ++r) {
    const uint8_t* s = Line(src, srcPitch, r);
    uint8_t* d = Line(dst, dstPitch, r);
    for (int c = 0; c < kWidth; ++c) d[c] = static_cast<uint8_t>(Sample::At(s + c, srcPitch));
  }
}

// Computes each predicted pixel on the fly and compares it at once, so no buffer is needed. The
// result equals running Predict with the same rule and summing the differences afterwards.
template <class Sample, int kWidth, int kLines>
int32_t PredictionError(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  int32_t sum = 0;
  for (int r = 0; r < kLines; ++r) {
    const uint8_t* s = Line(src, srcPitch, r);
    const uint8_t* b = Line(block, blockPitch, r);
    // Both operands are ints here, so the difference may go negative before abs. An 8x8 block adds
    // up to at most 64 * 255 = 16320.
    for (int c = 0; c < kWidth; ++c) sum += std::abs(b[c] - Sample::At(s + c, srcPitch));
  }
  return sum;
}

inline int32_t SixTap(int32_t m3, int32_t m2, int32_t m1, int32_t p0, int32_t p1, int32_t p2) {
  const int32_t v = (m3 - 5 * m2 + 20 * m1 + 20 * p0 - 5 * p1 + p2 + 16) >> 5;
  // The taps keep v within -80..327, inside the clip table.
  return CLIP_BYTE[512 + v];
}

}  // namespace

// ---------------------------------------------------------------------------
// 8x8 luma

void C_Copy8x8NA(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaCopy, 8, 8>(src, dst, srcPitch, dstPitch);
}
void C_GetInter8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfX, 8, 8>(src, dst, srcPitch, dstPitch);
}
void C_GetInter8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfY, 8, 8>(src, dst, srcPitch, dstPitch);
}
// Reads nine lines of nine samples, from line -1 and column -1, so the reference must be valid
// there even though only 8x8 pixels are produced.
void C_GetInter8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfXY, 8, 8>(src, dst, srcPitch, dstPitch);
}

// ---------------------------------------------------------------------------
// 8 wide, 4 lines (field halves: callers double both pitches)

void C_Copy8x4NA(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaCopy, 8, 4>(src, dst, srcPitch, dstPitch);
}
void C_GetInter8x4_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfX, 8, 4>(src, dst, srcPitch, dstPitch);
}
// With doubled pitches the line above is two frame lines up, so the average stays inside one
// field.
void C_GetInter8x4_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfY, 8, 4>(src, dst, srcPitch, dstPitch);
}
void C_GetInter8x4_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<LumaHalfXY, 8, 4>(src, dst, srcPitch, dstPitch);
}

// ---------------------------------------------------------------------------
// 4x4 chroma

void C_GetInter4x4_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<ChromaHalfX, 4, 4>(src, dst, srcPitch, dstPitch);
}
void C_GetInter4x4_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<ChromaHalfY, 4, 4>(src, dst, srcPitch, dstPitch);
}
void C_GetInter4x4_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<ChromaHalfXY, 4, 4>(src, dst, srcPitch, dstPitch);
}

// Tiles an 8x8 area with calls at offsets 0 and 4 in both directions. Each pixel depends only on
// source samples, so the seams between the tiles do not show in the result. The kernel is a
// template argument, which makes the call target fixed for each instance.
template <GetInter4x4_x_fnt* kBlock>
void FourBlocks(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < 8; r += 4) {
    for (int c = 0; c < 8; c += 4) kBlock(Line(src, srcPitch, r) + c, Line(dst, dstPitch, r) + c, srcPitch, dstPitch);
  }
}

void C_GetInterChroma8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  FourBlocks<C_GetInter4x4_x>(src, dst, srcPitch, dstPitch);
}
void C_GetInterChroma8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  FourBlocks<C_GetInter4x4_y>(src, dst, srcPitch, dstPitch);
}
void C_GetInterChroma8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  FourBlocks<C_GetInter4x4_x_y>(src, dst, srcPitch, dstPitch);
}

// ---------------------------------------------------------------------------

void C_Block8x8Inter(uint8_t* dst, const uint8_t* first, const uint8_t* second, int32_t dstPitch) {
  // The two inputs are contiguous 8x8 blocks, 8 bytes per line; only the destination has a pitch
  // of its own.
  for (int r = 0; r < 8; ++r) {
    uint8_t* d = Line(dst, dstPitch, r);
    // Halves round up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
    for (int c = 0; c < 8; ++c) d[c] = static_cast<uint8_t>((first[8 * r + c] + second[8 * r + c] + 1) >> 1);
  }
}

// ---------------------------------------------------------------------------
// 8x8 error twins

int32_t C_Copy8x8NA_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<LumaCopy, 8, 8>(src, block, srcPitch, blockPitch);
}
int32_t C_GetInter8x8_x_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<LumaHalfX, 8, 8>(src, block, srcPitch, blockPitch);
}
int32_t C_GetInter8x8_y_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<LumaHalfY, 8, 8>(src, block, srcPitch, blockPitch);
}
int32_t C_GetInter8x8_x_y_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<LumaHalfXY, 8, 8>(src, block, srcPitch, blockPitch);
}

// Source and rows advance together by 8 columns, so the four blocks are measured with one common
// displacement. The caller provides room for four errors.
void C_Row4Copy8x8NA_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  for (int j = 0; j < 4; ++j) errors[j] = C_Copy8x8NA_E(src + 8 * j, rows + 8 * j, srcPitch, kRow4Pitch);
}
void C_Row4GetInter8x8_x_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  for (int j = 0; j < 4; ++j) errors[j] = C_GetInter8x8_x_E(src + 8 * j, rows + 8 * j, srcPitch, kRow4Pitch);
}
void C_Row4GetInter8x8_y_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  for (int j = 0; j < 4; ++j) errors[j] = C_GetInter8x8_y_E(src + 8 * j, rows + 8 * j, srcPitch, kRow4Pitch);
}
void C_Row4GetInter8x8_x_y_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  for (int j = 0; j < 4; ++j) errors[j] = C_GetInter8x8_x_y_E(src + 8 * j, rows + 8 * j, srcPitch, kRow4Pitch);
}

namespace {

// The four bands of a region, eight lines each, through the four-block kernel.
int32_t RegionBands(Row4Error8x8_fnt* row4, const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  int32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t e[4];
    // Band i starts 8 * i lines down on both sides: 8 * i * srcPitch bytes in the reference and
    // 256 * i bytes in the packed lines. The kernel fills all four entries of e, so they need no
    // initial value.
    row4(src + static_cast<intptr_t>(8 * i) * srcPitch, lines + 8 * kRow4Pitch * i, srcPitch, e);
    // The total stays within 32 * 32 * 255 = 261120, far inside 32 bits.
    sum += e[0] + e[1] + e[2] + e[3];
  }
  return sum;
}

}  // namespace

int32_t C_Region32Copy_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionBands(C_Row4Copy8x8NA_E, src, lines, srcPitch);
}
int32_t C_Region32GetInter_x_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionBands(C_Row4GetInter8x8_x_E, src, lines, srcPitch);
}
int32_t C_Region32GetInter_y_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionBands(C_Row4GetInter8x8_y_E, src, lines, srcPitch);
}
int32_t C_Region32GetInter_x_y_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionBands(C_Row4GetInter8x8_x_y_E, src, lines, srcPitch);
}

// Both references share one pitch and phase, while cur is packed at 8 bytes per line. The two
// addresses are otherwise independent of each other.
void C_PairCopy8x8NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                       int32_t* errors) {
  errors[0] = C_Copy8x8NA_E(refA, cur, refPitch, 8);
  errors[1] = C_Copy8x8NA_E(refB, cur, refPitch, 8);
}
void C_PairGetInter8x8_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                           int32_t* errors) {
  errors[0] = C_GetInter8x8_x_E(refA, cur, refPitch, 8);
  errors[1] = C_GetInter8x8_x_E(refB, cur, refPitch, 8);
}
void C_PairGetInter8x8_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                           int32_t* errors) {
  errors[0] = C_GetInter8x8_y_E(refA, cur, refPitch, 8);
  errors[1] = C_GetInter8x8_y_E(refB, cur, refPitch, 8);
}
void C_PairGetInter8x8_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                             int32_t* errors) {
  errors[0] = C_GetInter8x8_x_y_E(refA, cur, refPitch, 8);
  errors[1] = C_GetInter8x8_x_y_E(refB, cur, refPitch, 8);
}

// Centre full-pel: left and right take the horizontal half-pel, up and down
// the vertical one; each other centre phase flips the bits the same way.
void C_CrossCopy8x8NA_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                        int32_t* errors) {
  // A half-pel fetch is addressed by its right or lower sample. For a full-pel centre at address
  // P, the left point lies between P - 1 and P and is fetched at P, the right one at P + 1; so
  // across is P itself, and down is P as well.
  C_PairGetInter8x8_x_E(across, across + 1, cur, refPitch, errors);
  C_PairGetInter8x8_y_E(down, down + refPitch, cur, refPitch, errors + 2);
}
void C_CrossGetInter8x8_x_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                            int32_t* errors) {
  // This centre, fetched at P, lies between P - 1 and P. Its horizontal neighbours are therefore
  // the whole samples at P - 1 and P, so across is P - 1, while down stays P.
  C_PairCopy8x8NA_E(across, across + 1, cur, refPitch, errors);
  C_PairGetInter8x8_x_y_E(down, down + refPitch, cur, refPitch, errors + 2);
}
void C_CrossGetInter8x8_y_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                            int32_t* errors) {
  // Here the centre lies between two lines, so down is the line above the centre's fetch address
  // and the vertical neighbours are plain copies. Moving sideways adds the horizontal half and
  // gives the diagonal phase.
  C_PairGetInter8x8_x_y_E(across, across + 1, cur, refPitch, errors);
  C_PairCopy8x8NA_E(down, down + refPitch, cur, refPitch, errors + 2);
}
void C_CrossGetInter8x8_x_y_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                              int32_t* errors) {
  // From a diagonal centre each step drops one half: sideways leaves the vertical one, up or down
  // the horizontal one. Across is then one byte before the centre's fetch address and down one
  // line before it.
  C_PairGetInter8x8_y_E(across, across + 1, cur, refPitch, errors);
  C_PairGetInter8x8_x_E(down, down + refPitch, cur, refPitch, errors + 2);
}

// ---------------------------------------------------------------------------
// 6-tap family

int32_t GetInterX(const uint8_t* p) { return SixTap(p[-3], p[-2], p[-1], p[0], p[1], p[2]); }

int32_t GetInterY(const uint8_t* p, int32_t pitch) {
  // Widened so that the negative multiples of the pitch are formed as pointer offsets.
  const std::ptrdiff_t s = pitch;
  return SixTap(p[-3 * s], p[-2 * s], p[-s], p[0], p[s], p[2 * s]);
}

int32_t GetInterXY(const uint8_t* p, int32_t pitch) {
  const uint8_t* u = p - pitch;
  // The eight terms each lie in 0..255, the filtered ones being already clipped, so the result is
  // at most (2040 + 4) >> 3 = 255 and needs no clip of its own.
  return (u[-1] + u[0] + p[-1] + p[0] + GetInterX(u) + GetInterX(p) + GetInterY(p - 1, pitch) +
          GetInterY(p, pitch) + 4) >>
         3;
}

// The caller scales the result. The sum is formed in 32 bits, so the magnitudes of the four
// weights together must stay below about 8.4 million.
int32_t InterS(const uint8_t* p, int32_t a, int32_t b, int32_t c, int32_t d) {
  return a * p[-2] + b * p[-1] + c * p[0] + d * p[1];
}

// The filter reaches three samples left and two right, so a block reads columns -3 to 9 of its
// eight lines.
void C_GetInter8x8_x6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<SixTapX, 8, 8>(src, dst, srcPitch, dstPitch);
}
// Reads lines -3 to 9 of the reference, so more margin is needed than for the two-tap kernels.
void C_GetInter8x8_y6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<SixTapY, 8, 8>(src, dst, srcPitch, dstPitch);
}
void C_GetInter8x8_x_y6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Predict<SixTapXY, 8, 8>(src, dst, srcPitch, dstPitch);
}

int32_t C_GetInter8x8_x_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<SixTapX, 8, 8>(src, block, srcPitch, blockPitch);
}
int32_t C_GetInter8x8_y_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<SixTapY, 8, 8>(src, block, srcPitch, blockPitch);
}
// Each pixel takes four six-tap filters, 256 for the block, and nothing is reused between
// neighbouring pixels.
int32_t C_GetInter8x8_x_y_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError<SixTapXY, 8, 8>(src, block, srcPitch, blockPitch);
}
