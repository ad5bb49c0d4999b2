/*
 * Computes 16-wide half-pel block predictions and their sums of absolute differences in plain C++,
 * along with small block copies. A few templates hold the loops, and a sample type chosen at
 * compile time (full-pel, half in x, half in y, half in both) supplies each predicted pixel, so
 * the phases differ in nothing else. The kernels for two and four candidates call the
 * single-candidate ones and store their results side by side, so they give exactly the same
 * errors. Blocks passed without a pitch of their own are contiguous rows of 16 bytes, the layout
 * the 16-wide fetch functions write. No state is kept between calls.
 */
#include "Lib/common/halfpel16_kernels.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/halfpel_sample.h"

namespace {

using zorl::halfpel::FullPel;
using zorl::halfpel::HalfX;
using zorl::halfpel::HalfXY;
using zorl::halfpel::HalfY;

// Pel::At receives the pitch as well as the pointer because the vertical phases also need a sample
// from another line. Pixels are written while ref is still being read, so dst must not overlap the
// source area, or predicted pixels would feed later ones.
template <typename Pel>
int32_t Predict16(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = ref + static_cast<intptr_t>(y) * refPitch;
    uint8_t* d = dst + static_cast<intptr_t>(y) * dstPitch;
    for (int x = 0; x < 16; ++x) d[x] = static_cast<uint8_t>(Pel::At(s + x, refPitch));
  }
  // The result is a constant and carries no status.
  return 0;
}

// Sum of absolute differences between a 16-wide block of the given height
// and the prediction; at most 255 * 256, so 32 bits never overflow.
template <typename Pel, int Rows>
int32_t Match16(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  // There is no early exit against a best-so-far value: the sum covers every row. A uniform
  // difference of 2 gives 512 over 16 rows and 256 over 8, so errors of different heights are not
  // directly comparable.
  int32_t sum = 0;
  for (int y = 0; y < Rows; ++y) {
    const uint8_t* s = ref + static_cast<intptr_t>(y) * refPitch;
    const uint8_t* c = cur + static_cast<intptr_t>(y) * curPitch;
    for (int x = 0; x < 16; ++x) sum += std::abs(static_cast<int>(c[x]) - Pel::At(s + x, refPitch));
  }
  return sum;
}

// The error of the rounded average of a held prediction and the prediction
// at ref, against a contiguous block.
template <typename Pel>
int32_t HeldMatch16(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  // Only ref lies in a plane with a pitch; held and cur are both indexed as 16 * y + x and must be
  // packed to 256 bytes each.
  int32_t sum = 0;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = ref + static_cast<intptr_t>(y) * refPitch;
    for (int x = 0; x < 16; ++x) {
      // The average is formed before the comparison, so opposite errors can cancel: held 10 and a
      // new sample 14 average to 12, which matches a current pixel of 12 exactly although each
      // prediction alone is off by 2. The error therefore can't be derived from the two separate
      // errors.
      const int a = zorl::halfpel::Avg(held[16 * y + x], Pel::At(s + x, refPitch));
      sum += std::abs(static_cast<int>(cur[16 * y + x]) - a);
    }
  }
  return sum;
}

// Packs rows from a plane into a block of pitch 16, the form the pair, cross and held kernels
// expect for the current block. It writes 16 * Rows bytes: 256 for 16 rows, 128 for 8.
template <int Rows>
void FetchRows16(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  for (int y = 0; y < Rows; ++y) {
    const uint8_t* s = plane + static_cast<intptr_t>(y) * pitch;
    for (int x = 0; x < 16; ++x) dst[16 * y + x] = s[x];
  }
}

}  // namespace

int32_t C_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return Predict16<HalfX>(ref, dst, refPitch, dstPitch);
}
int32_t C_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return Predict16<HalfY>(ref, dst, refPitch, dstPitch);
}
int32_t C_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return Predict16<HalfXY>(ref, dst, refPitch, dstPitch);
}
// Full-pel prediction is a plain copy, but it has the same signature as the interpolating kernels,
// so the four are interchangeable behind one function type.
int32_t C_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return Predict16<FullPel>(ref, dst, refPitch, dstPitch);
}

// Interpolation applies to ref alone, while cur is read at whole positions. Both are plain byte
// pointers, so swapping them compiles and silently gives a different error for a half-pel phase.
int32_t C_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<HalfXY, 16>(ref, cur, refPitch, curPitch);
}
int32_t C_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<HalfY, 16>(ref, cur, refPitch, curPitch);
}
int32_t C_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<HalfX, 16>(ref, cur, refPitch, curPitch);
}
int32_t C_Copy16x16NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<FullPel, 16>(ref, cur, refPitch, curPitch);
}

// The errors of two predictions at refA and refB against one contiguous
// block (pitch 16), each as the one-prediction kernel gives it.
namespace {
// The kernel is a template argument, so each instance has a fixed target and the block height
// comes with it: the same helper serves 16x16 and 16x8. The current block's pitch is fixed at 16,
// and errors must have room for two values.
template <int32_t (*Kernel)(const uint8_t*, const uint8_t*, int32_t, int32_t)>
void BothAgainst(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch, int32_t* errors) {
  errors[0] = Kernel(refA, cur, refPitch, 16);
  errors[1] = Kernel(refB, cur, refPitch, 16);
}
}  // namespace

// Both candidates share one phase and one pitch. errors[0] belongs to refA and errors[1] to refB,
// an order the cross kernels rely on.
void C_PairCopy16x16NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                         int32_t* errors) {
  BothAgainst<C_Copy16x16NA_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x16_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                             int32_t* errors) {
  BothAgainst<C_GetInter16x16_x_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x16_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                             int32_t* errors) {
  BothAgainst<C_GetInter16x16_y_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x16_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors) {
  BothAgainst<C_GetInter16x16_x_y_E>(refA, refB, cur, refPitch, errors);
}

// Scores a candidate for the second half of a two-prediction average while the first half stays
// fixed in held. held is only read, so one held block can serve any number of candidates.
int32_t C_HeldCopy16x16NA_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return HeldMatch16<FullPel>(ref, refPitch, held, cur);
}
int32_t C_HeldGetInter16x16_x_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return HeldMatch16<HalfX>(ref, refPitch, held, cur);
}
int32_t C_HeldGetInter16x16_y_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return HeldMatch16<HalfY>(ref, refPitch, held, cur);
}
int32_t C_HeldGetInter16x16_x_y_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return HeldMatch16<HalfXY>(ref, refPitch, held, cur);
}

// The held errors of two predictions of one phase, one after the other.
namespace {
// Both candidates are averaged with the same held block, each on its own; they are not averaged
// with each other.
template <Held16x16Error_fnt* kHeld>
void HeldBoth(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held, const uint8_t* cur,
              int32_t* errors) {
  errors[0] = kHeld(refA, refPitch, held, cur);
  errors[1] = kHeld(refB, refPitch, held, cur);
}
}  // namespace

void C_HeldPairCopy16x16NA_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                             const uint8_t* cur, int32_t* errors) {
  HeldBoth<C_HeldCopy16x16NA_E>(refA, refB, refPitch, held, cur, errors);
}
void C_HeldPairGetInter16x16_x_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                 const uint8_t* cur, int32_t* errors) {
  HeldBoth<C_HeldGetInter16x16_x_E>(refA, refB, refPitch, held, cur, errors);
}
void C_HeldPairGetInter16x16_y_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                 const uint8_t* cur, int32_t* errors) {
  HeldBoth<C_HeldGetInter16x16_y_E>(refA, refB, refPitch, held, cur, errors);
}
void C_HeldPairGetInter16x16_x_y_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                   const uint8_t* cur, int32_t* errors) {
  HeldBoth<C_HeldGetInter16x16_x_y_E>(refA, refB, refPitch, held, cur, errors);
}

namespace {
// Fills four errors in the order left, right, up, down: the across kernel writes entries 0 and 1,
// the down kernel entries 2 and 3. The two pairs take separate kernels because a half-pel step
// sideways and one up or down from the same centre land on different phases.
template <HeldPair16x16Error_fnt* kAcross, HeldPair16x16Error_fnt* kDown>
void HeldCrossOfPairs(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down,
                      int32_t refPitch, const uint8_t* held, const uint8_t* cur, int32_t* errors) {
  kAcross(left, right, refPitch, held, cur, errors);
  kDown(up, down, refPitch, held, cur, errors + 2);
}
}  // namespace

// Each use defines one ordinary function with a fixed pair of kernels. The argument order must
// match HeldCrossOfPairs: all the pointers have the same type, so the compiler would not notice a
// swap.
#define ZORL_HELD_CROSS_FORM(name, kA, kD)                                                                  \
  void name(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down, int32_t refPitch, \
            const uint8_t* held, const uint8_t* cur, int32_t* errors) {                                      \
    HeldCrossOfPairs<kA, kD>(left, right, up, down, refPitch, held, cur, errors);                            \
  }
// The first letters of a name give the phase of the left and right candidates, the second that of
// up and down. For half-pel steps they follow from the centre: around a full-pel centre the sides
// are half in x and the others half in y (X_Y), around a centre half in x they are N and XY,
// around one half in y XY and N, and around one half in both Y and X.
ZORL_HELD_CROSS_FORM(C_HeldCross16x16_X_Y_E, C_HeldPairGetInter16x16_x_E, C_HeldPairGetInter16x16_y_E)
ZORL_HELD_CROSS_FORM(C_HeldCross16x16_N_XY_E, C_HeldPairCopy16x16NA_E, C_HeldPairGetInter16x16_x_y_E)
ZORL_HELD_CROSS_FORM(C_HeldCross16x16_XY_N_E, C_HeldPairGetInter16x16_x_y_E, C_HeldPairCopy16x16NA_E)
ZORL_HELD_CROSS_FORM(C_HeldCross16x16_Y_X_E, C_HeldPairGetInter16x16_y_E, C_HeldPairGetInter16x16_x_E)
#undef ZORL_HELD_CROSS_FORM

int32_t C_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  // The 16x8 errors use the same loop with 8 rows, so the lower half of a macroblock is measured
  // by moving both pointers down 8 lines of their own pitch.
  return Match16<HalfXY, 8>(ref, cur, refPitch, curPitch);
}
int32_t C_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<HalfY, 8>(ref, cur, refPitch, curPitch);
}
int32_t C_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<HalfX, 8>(ref, cur, refPitch, curPitch);
}
int32_t C_Copy16x8NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return Match16<FullPel, 8>(ref, cur, refPitch, curPitch);
}

// Here the packed current block is 128 bytes, as C_Get16x8Block writes it; a 16x16 block's first
// or second 128 bytes serve equally.
void C_PairCopy16x8NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                        int32_t* errors) {
  BothAgainst<C_Copy16x8NA_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x8_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                            int32_t* errors) {
  BothAgainst<C_GetInter16x8_x_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x8_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                            int32_t* errors) {
  BothAgainst<C_GetInter16x8_y_E>(refA, refB, cur, refPitch, errors);
}
void C_PairGetInter16x8_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                              int32_t* errors) {
  BothAgainst<C_GetInter16x8_x_y_E>(refA, refB, cur, refPitch, errors);
}

// The four errors of a round as the two pair kernels give them.
namespace {
// The errors come in the same left, right, up, down order as in the held form, but here cur stands
// before refPitch, as in the pair kernels it calls.
template <Pair16x16Error_fnt* kAcross, Pair16x16Error_fnt* kDown>
void CrossOfPairs(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down,
                  const uint8_t* cur, int32_t refPitch, int32_t* errors) {
  kAcross(left, right, cur, refPitch, errors);
  kDown(up, down, cur, refPitch, errors + 2);
}
}  // namespace

#define ZORL_CROSS_FORM(name, kA, kD)                                                                         \
  void name(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down, const uint8_t* cur, \
            int32_t refPitch, int32_t* errors) {                                                               \
    CrossOfPairs<kA, kD>(left, right, up, down, cur, refPitch, errors);                                        \
  }
// N_N has no half-pel phase on either axis: it fits whole-pel steps around a full-pel centre,
// where all four neighbours are plain copies. The other four forms pair the phases as the held
// crosses do.
ZORL_CROSS_FORM(C_Cross16x16_N_N_E, C_PairCopy16x16NA_E, C_PairCopy16x16NA_E)
ZORL_CROSS_FORM(C_Cross16x16_X_Y_E, C_PairGetInter16x16_x_E, C_PairGetInter16x16_y_E)
ZORL_CROSS_FORM(C_Cross16x16_N_XY_E, C_PairCopy16x16NA_E, C_PairGetInter16x16_x_y_E)
ZORL_CROSS_FORM(C_Cross16x16_XY_N_E, C_PairGetInter16x16_x_y_E, C_PairCopy16x16NA_E)
ZORL_CROSS_FORM(C_Cross16x16_Y_X_E, C_PairGetInter16x16_y_E, C_PairGetInter16x16_x_E)
ZORL_CROSS_FORM(C_Cross16x8_N_N_E, C_PairCopy16x8NA_E, C_PairCopy16x8NA_E)
ZORL_CROSS_FORM(C_Cross16x8_X_Y_E, C_PairGetInter16x8_x_E, C_PairGetInter16x8_y_E)
ZORL_CROSS_FORM(C_Cross16x8_N_XY_E, C_PairCopy16x8NA_E, C_PairGetInter16x8_x_y_E)
ZORL_CROSS_FORM(C_Cross16x8_XY_N_E, C_PairGetInter16x8_x_y_E, C_PairCopy16x8NA_E)
ZORL_CROSS_FORM(C_Cross16x8_Y_X_E, C_PairGetInter16x8_y_E, C_PairGetInter16x8_x_E)
#undef ZORL_CROSS_FORM

void C_Get16x16Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) { FetchRows16<16>(plane, dst, pitch); }
void C_Get16x8Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) { FetchRows16<8>(plane, dst, pitch); }

// The two pitches are independent, so this can move a block between a plane and a packed buffer or
// between two planes.
void C_Copy4x4NA(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  // A row at a time as one 4-byte word: the byte loop stays byte by byte,
  // since the compiler cannot rule out that the rows overlap. Source and
  // destination are always different pictures or blocks.
  for (int y = 0; y < 4; ++y) {
    // Going through memcpy and a local word keeps the access valid for rows at any alignment,
    // which a cast to a 32-bit pointer would not. The word is never interpreted, so byte order
    // does not matter.
    uint32_t row;
    std::memcpy(&row, src + static_cast<intptr_t>(y) * srcPitch, sizeof row);
    std::memcpy(dst + static_cast<intptr_t>(y) * dstPitch, &row, sizeof row);
  }
}

// These two step by the pitch rounded down to a multiple of 4, which is the
// pitch itself for every chroma plane.
void C_Get4x4Block(uint8_t* dst, const uint8_t* plane, int32_t pitch) {
  // Clearing the low two bits leaves 360 as it is but turns 90 into 88, so the rows stay aligned
  // with the plane only when its pitch is a multiple of 4.
  const int32_t step = pitch & ~3;
  for (int y = 0; y < 4; ++y) {
    const uint8_t* s = plane + static_cast<intptr_t>(y) * step;
    for (int x = 0; x < 4; ++x) dst[4 * y + x] = s[x];
  }
}

// The step is rounded exactly as in C_Get4x4Block, so a block read with one and written with the
// other at the same position and pitch lands on the same bytes. In both functions the packed
// 16-byte block is the first argument and the plane the second, though the direction of the copy
// is reversed.
void C_Put4x4Block(const uint8_t* src, uint8_t* plane, int32_t pitch) {
  const int32_t step = pitch & ~3;
  for (int y = 0; y < 4; ++y) {
    uint8_t* d = plane + static_cast<intptr_t>(y) * step;
    for (int x = 0; x < 4; ++x) d[x] = src[4 * y + x];
  }
}
