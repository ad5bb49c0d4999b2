// One candidate vector of the frame search: where it reads, whether it may
// read there, its error and whether it replaces the current best.
#include <algorithm>
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"

namespace zorl::search {

namespace {

// Refresh-map entry of macroblock (col, row) in the map's orientation.
int32_t MapEntry(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t col, int32_t row) {
  // The map is stored by rows or by columns, so the stride is the macroblock count of the other
  // dimension. In a 640x480 picture, column 3 of row 2 is entry 2 * 40 + 3 = 83 by rows and 3 * 30
  // + 2 = 92 by columns.
  const int64_t i = inst->RefreshMapByRows != 0 ? static_cast<int64_t>(row) * (W >> 4) + col
                                                : static_cast<int64_t>(col) * (H >> 4) + row;
  return inst->RefreshMap[i];
}

// Makes no range check of its own. A qy above the picture gives an address before ref, so the
// callers here test the position first.
const uint8_t* At(const uint8_t* ref, int32_t W, int32_t qx, int32_t qy) {
  return ref + static_cast<intptr_t>(qy) * W + qx;
}

}  // namespace

namespace {

// The rolling-refresh rules of CandidateAllowed.
bool AllowedUnderRefresh(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t x, int32_t y, int32_t px,
                         int32_t qx, int32_t py, int32_t qy, int32_t extent) {
  // px and py bound the block's low side, qx and qy plus extent its high side. Columns must lie
  // inside the picture, while rows may reach 24 beyond it: with W 640, H 480 and extent 15, qx may
  // be at most 624 and qy at most 488.
  if (px < 0 || qx + extent >= W || py < -24 || qy + extent >= H + 24) return false;
  const int32_t m = MapEntry(inst, W, H, x >> 4, y >> 4);
  // Entry 3 at the macroblock being coded lifts the remaining map rules, but not the range test
  // above.
  if (m == 3) return true;
  // In this mode a macroblock with entry 1 gets no candidate at all, not even the zero vector.
  if (inst->Vector8x8Mode != 0 && m == 1) return false;
  // A block that reaches RefreshColumnX or beyond may not read rows above or below the picture.
  if (qx + extent >= inst->RefreshColumnX && (py < 0 || qy + extent >= H)) return false;
  // Rows outside the picture have no map entry, so they are judged by the nearest macroblock row:
  // with H 480, a last row of 490 clamps to 479 and gives row 29. Columns need no clamp because
  // the range test already kept them inside.
  const int32_t row0 = std::clamp(py, 0, H - 1) >> 4;
  const int32_t row1 = std::clamp(qy + extent, 0, H - 1) >> 4;
  const int32_t col0 = px >> 4;
  const int32_t col1 = (qx + extent) >> 4;
  // Each macroblock the block touches must have entry 0. Columns 20 to 35, for example, touch
  // macroblock columns 1 and 2, and a nonzero entry in either refuses the candidate.
  for (int32_t row = row0; row <= row1; ++row) {
    for (int32_t col = col0; col <= col1; ++col) {
      if (MapEntry(inst, W, H, col, row) != 0) return false;
    }
  }
  return true;
}

// CandidateAllowed as the tests of this file take it: the common case, no
// rolling refresh, inline.
[[gnu::always_inline]] inline bool Allowed(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t x,
                                           int32_t y, int32_t px, int32_t qx, int32_t py, int32_t qy, int32_t extent) {
  // Without rolling refresh only px and py decide; qx, qy and extent are not looked at.
  if (!UnderRefresh(inst)) return InsideInactiveArea(W, H, px, py);
  return AllowedUnderRefresh(inst, W, H, x, y, px, qx, py, qy, extent);
}

}  // namespace

bool CandidateAllowed(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t x, int32_t y, int32_t px,
                      int32_t qx, int32_t py, int32_t qy, int32_t extent) {
  return Allowed(inst, W, H, x, y, px, qx, py, qy, extent);
}

// True means the candidate replaced the best in rec. False covers both a refused candidate and one
// skipped because rec already holds that vector.
bool CandidateTest::Try(int32_t vx, int32_t vy) const {
  return (field ? MVTest16x8F(inst, ref, W, H, block, rec, x, y, vx, vy, T)
                : MVTest16x16F(inst, ref, W, H, block, rec, x, y, vx, vy, T)) != 0;
}

// Overwrites rec without comparing against its current cost, so it belongs at the start of a
// search, before other candidates are tried. When it returns false, rec is left as it was, and a
// caller that did not reset it still sees the old cost.
bool CandidateTest::TryZero() const {
  const int32_t e = field ? Get16x8Error(inst, ref, W, H, block, x, y, kZeroVector, kZeroVector)
                          : Get16x16Error(inst, ref, W, H, block, x, y, kZeroVector, kZeroVector);
  if (e >= kNoCandidate) return false;
  // A whole macroblock's error must also stay below kNoCandidate with T added; a field's error
  // need not.
  if (!field && e + T >= kNoCandidate) return false;
  rec->Vec16X = kZeroVector;
  rec->Vec16Y = kZeroVector;
  rec->Cost = e;
  return true;
}

}  // namespace zorl::search

using namespace zorl::search;

namespace {

// The error functions below are called for every candidate of every search.
// Their common path (no rolling refresh) is a leaf that ends in a jump to
// the kernel; the refresh rules take a call, so they go to an out-of-line
// twin with the same arguments (a jump as well), where saving registers
// around that call costs the common path nothing.

template <bool kRefresh>
[[gnu::always_inline]] inline bool AllowedWhere(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t x,
                                                int32_t y, const Position& p, int32_t extent) {
  // The false form never consults the map, so use it only where UnderRefresh has already been
  // found false.
  if constexpr (kRefresh) return AllowedUnderRefresh(inst, W, H, x, y, p.px, p.qx, p.py, p.qy, extent);
  return InsideInactiveArea(W, H, p.px, p.py);
}

template <bool kRefresh>
[[gnu::always_inline]] inline int32_t MacroblockError(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W,
                                                      int32_t H, const uint8_t* block, int32_t x, int32_t y,
                                                      int32_t vx, int32_t vy) {
  const Position p = FramePosition(x, y, vx, vy);
  // The position is judged before the reference is read. A refused one returns kNoCandidate, which
  // shares the range of real errors, so callers must compare against it before using the value as
  // a cost.
  if (!AllowedWhere<kRefresh>(inst, W, H, x, y, p, 15)) return kNoCandidate;
  // The half-pel flags pick the kernel: none set gives entry 3, hx alone 2, hy alone 1, both 0.
  // The other kernel tables in this file are indexed the same way.
  return getErrBlock16x16[3 - p.hx - 2 * p.hy](At(ref, W, p.qx, p.qy), block, W, 16);
}

template <bool kRefresh>
[[gnu::always_inline]] inline int32_t FieldError(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W,
                                                 int32_t H, const uint8_t* block, int32_t x, int32_t y, int32_t vx,
                                                 int32_t vy) {
  const Position p = FieldPosition(x, y, vx, vy);
  // Eight rows taken two apart end 14 frame rows below the first, so a field is checked with the
  // extent of a full macroblock.
  if (!AllowedWhere<kRefresh>(inst, W, H, x, y, p, 15)) return kNoCandidate;
  // Doubling the reference pitch steps over the other field's rows, while the field block itself
  // is packed at 16 bytes a row.
  return getErrBlock16x8[3 - p.hx - 2 * p.hy](At(ref, W, p.qx, p.qy), block, 2 * W, 16);
}

// Takes the vector before the position, the reverse of MacroblockError and FieldError. All four
// are int32_t, so a swapped call still compiles. The picture size comes from the instance here.
template <bool kRefresh>
[[gnu::always_inline]] inline int32_t BlockError(const _CodecInstanceStruct* inst, const uint8_t* ref,
                                                 const uint8_t* block, int32_t vx, int32_t vy, int32_t x, int32_t y) {
  const int32_t W = inst->Width, H = inst->Height;
  const Position p = FramePosition(x, y, vx, vy);
  if (!AllowedWhere<kRefresh>(inst, W, H, x, y, p, 7)) return kNoCandidate;
  return getErrBlock8x8[3 - p.hx - 2 * p.hy](At(ref, W, p.qx, p.qy), block, W, 8);
}

[[gnu::noinline]] int32_t MacroblockErrorUnderRefresh(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W,
                                                      int32_t H, const uint8_t* block, int32_t x, int32_t y,
                                                      int32_t vx, int32_t vy) {
  return MacroblockError<true>(inst, ref, W, H, block, x, y, vx, vy);
}

[[gnu::noinline]] int32_t FieldErrorUnderRefresh(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W,
                                                 int32_t H, const uint8_t* block, int32_t x, int32_t y, int32_t vx,
                                                 int32_t vy) {
  return FieldError<true>(inst, ref, W, H, block, x, y, vx, vy);
}

[[gnu::noinline]] int32_t BlockErrorUnderRefresh(const _CodecInstanceStruct* inst, const uint8_t* ref,
                                                 const uint8_t* block, int32_t vx, int32_t vy, int32_t x, int32_t y) {
  return BlockError<true>(inst, ref, block, vx, vy, x, y);
}

}  // namespace

int32_t Get16x16Error(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                      int32_t x, int32_t y, int32_t vx, int32_t vy) {
  if (UnderRefresh(inst)) [[unlikely]] return MacroblockErrorUnderRefresh(inst, ref, W, H, block, x, y, vx, vy);
  return MacroblockError<false>(inst, ref, W, H, block, x, y, vx, vy);
}

int32_t Get16x8Error(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                     int32_t x, int32_t y, int32_t vx, int32_t vy) {
  if (UnderRefresh(inst)) [[unlikely]] return FieldErrorUnderRefresh(inst, ref, W, H, block, x, y, vx, vy);
  return FieldError<false>(inst, ref, W, H, block, x, y, vx, vy);
}

namespace zorl::search {

// Measures two candidates with one kernel call and leaves rec alone; comparing the errors with the
// best is the caller's work. False means neither was measured and says nothing about whether
// either is allowed, so the caller has to test them one by one.
bool CandidateTest::PairErrors(int32_t vxa, int32_t vya, int32_t vxb, int32_t vyb, int32_t* e) const {
  // The area test used below takes only the picture size and a position, so it cannot apply the
  // map rules; rolling refresh is left to the single tests.
  if (UnderRefresh(inst)) return false;
  if (field) {
    // A field reads every other frame row, as FieldError does.
    const Position a = FieldPosition(x, y, vxa, vya);
    const Position b = FieldPosition(x, y, vxb, vyb);
    // One kernel serves both candidates, so their half-pel flags must agree. With hx set in only
    // one of them, the two would need different table entries.
    if (a.hx != b.hx || a.hy != b.hy) return false;
    const Pair16x8Error_fn pair = getErrPair16x8[3 - a.hx - 2 * a.hy];
    // A table entry may be null, which has to be tested before the call. One position outside the
    // area turns down the pair, even if the other could be measured.
    if (pair == nullptr || !InsideInactiveArea(W, H, a.px, a.py) || !InsideInactiveArea(W, H, b.px, b.py)) return false;
    pair(At(ref, W, a.qx, a.qy), At(ref, W, b.qx, b.qy), block, 2 * W, e);
    return true;
  }
  const Position a = FramePosition(x, y, vxa, vya);
  const Position b = FramePosition(x, y, vxb, vyb);
  if (a.hx != b.hx || a.hy != b.hy) return false;
  const Pair16x16Error_fn pair = getErrPair16x16[3 - a.hx - 2 * a.hy];
  if (pair == nullptr || !InsideInactiveArea(W, H, a.px, a.py) || !InsideInactiveArea(W, H, b.px, b.py)) return false;
  pair(At(ref, W, a.qx, a.qy), At(ref, W, b.qx, b.qy), block, W, e);
  return true;
}

bool CandidateTest::CrossErrors(int32_t cx, int32_t cy, int32_t s, int32_t* e) const {
  if (UnderRefresh(inst)) return false;
  // Each pair's points are 2 s half-pels apart, so they share a phase.
  return field ? CrossErrorsOf<true>(*this, cx, cy, s, e) : CrossErrorsOf<false>(*this, cx, cy, s, e);
}

}  // namespace zorl::search

int32_t MVTest16x16F(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                     BlockMotionRecord* rec, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t T) {
  // The current best need not be measured again. When FieldVectors is set, however, Vec16X and
  // Vec16Y are only one half of a pair and Cost belongs to the pair, so the same vector still has
  // to be measured as a whole-macroblock candidate.
  if (vx == rec->Vec16X && vy == rec->Vec16Y && rec->FieldVectors == 0) return 0;
  return AcceptCandidate(rec, vx, vy, Get16x16Error(inst, ref, W, H, block, x, y, vx, vy), T);
}

int32_t MVTest16x8F(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                    BlockMotionRecord* rec, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t T) {
  // FieldVectors is not consulted here: during a field search the record's Vec16X and Vec16Y hold
  // that field's own best, whatever the flag still says from an earlier stage.
  if (vx == rec->Vec16X && vy == rec->Vec16Y) return 0;
  return AcceptCandidate(rec, vx, vy, Get16x8Error(inst, ref, W, H, block, x, y, vx, vy), T);
}

int32_t CookBlock8x8_(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t vx, int32_t vy,
                      int32_t x, int32_t y, int32_t dstPitch) {
  const int32_t W = inst->Width, H = inst->Height;
  const Position p = FramePosition(x, y, vx, vy);
  // Returns 1 with dst unwritten when the position is refused, and 0 once the prediction is there,
  // the opposite sense to the candidate tests, where nonzero means taken.
  if (!Allowed(inst, W, H, x, y, p.px, p.qx, p.py, p.qy, 7)) return 1;
  getBlock8x8[3 - p.hx - 2 * p.hy](At(ref, W, p.qx, p.qy), dst, W, dstPitch);
  return 0;
}

int32_t Get8x8PredictionError(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* block, int32_t vx,
                              int32_t vy, int32_t x, int32_t y) {
  if (UnderRefresh(inst)) [[unlikely]] return BlockErrorUnderRefresh(inst, ref, block, vx, vy, x, y);
  return Error8x8InArea(inst, ref, block, vx, vy, x, y);
}

bool Get8x8PairErrors(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* block, int32_t ax,
                      int32_t ay, int32_t bx, int32_t by, int32_t x, int32_t y, int32_t* e) {
  return PairErrors8x8(inst, ref, block, ax, ay, bx, by, x, y, e);
}

// Has no instance to consult, so only the area test applies and the rolling-refresh rules are not
// checked. On a result of 1, dst keeps its old contents; otherwise it receives 16 rows packed at
// 16 bytes.
int32_t Get16x16BlockA(int32_t W, int32_t H, const uint8_t* ref, uint8_t* dst, int32_t x, int32_t y, int32_t vx,
                       int32_t vy) {
  const Position p = FramePosition(x, y, vx, vy);
  if (!InsideInactiveArea(W, H, p.px, p.py)) return 1;
  getBlock16x16[3 - p.hx - 2 * p.hy](At(ref, W, p.qx, p.qy), dst, W, 16);
  return 0;
}
