// What the frame search needs inside: where a candidate vector reads, whether
// it may read there (reachable area, rolling-refresh rules), and the search
// patterns (diamonds, predictor) that run on one candidate test.
#pragma once

#include <cstdint>

#include "Lib/common/block_measures.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/encoder/motion_search.h"

// Takes the candidate (vx, vy) of error e into rec when it is one and e + T
// stays below the cost so far; 1 when taken.
inline int32_t AcceptCandidate(BlockMotionRecord* rec, int32_t vx, int32_t vy, int32_t e, int32_t T) {
  if (e >= kNoCandidate || !(e + T < rec->Cost)) return 0;
  rec->Vec16X = static_cast<int16_t>(vx);
  rec->Vec16Y = static_cast<int16_t>(vy);
  rec->Cost = e;
  return 1;
}

namespace zorl::search {

// Whether rolling refresh restricts the candidates: the searches' fast
// paths (measures without the refresh map) hold only where it does not.
[[gnu::always_inline]] inline bool UnderRefresh(const _CodecInstanceStruct* inst) {
  return inst->RefreshMode != 0 && inst->RefreshMap != nullptr;
}

// Whole-pel part of a biased component: floor((v - 4096) / 2).
inline int32_t FloorOffset(int32_t v) { return (v - 4096) >> 1; }
// Rounded up: ceil((v - 4096) / 2), the addressed pixel of a half-pel value.
inline int32_t CeilOffset(int32_t v) { return (v - 4096 + 1) >> 1; }
inline int32_t HalfBit(int32_t v) { return v & 1; }

// Reachable area of a frame without rolling refresh, on the floor positions.
// Inline: every candidate of every search asks it.
// Each axis is one unsigned comparison of the distance from -24 with the
// area's length (W + 32), which a position before -24 wraps above.
inline bool InsideInactiveArea(int32_t W, int32_t H, int32_t px, int32_t py) {
  return static_cast<uint32_t>(px + 24) <= static_cast<uint32_t>(W + 32) &&
         static_cast<uint32_t>(py + 24) <= static_cast<uint32_t>(H + 32);
}

// The centre components c of one axis whose points c - 1 and c + 1 both
// pass InsideInactiveArea for a block at p in a picture `size` long on that
// axis: the lower point's floor position at least -24, the upper one's at
// most size + 8, solved once for the centre so that a search round tests
// one range instead of its points.
struct CentreRange {
  int32_t low;
  uint32_t span;
  bool Holds(int32_t c) const { return static_cast<uint32_t>(c - low) <= span; }
};
inline CentreRange CrossCentres(int32_t p, int32_t size) {
  const int32_t low = 4096 + 1 - 2 * (24 + p), high = 4096 + 2 * (size + 8 - p);
  return {low, static_cast<uint32_t>(high - low)};
}

// Where a frame candidate of the macroblock at (x, y) reads.
struct Position {
  int32_t px, qx, py, qy, hx, hy;
};
inline Position FramePosition(int32_t x, int32_t y, int32_t vx, int32_t vy) {
  Position p;
  p.hx = HalfBit(vx);
  p.hy = HalfBit(vy);
  p.px = x + FloorOffset(vx);
  p.qx = p.px + p.hx;
  p.py = y + FloorOffset(vy);
  p.qy = p.py + p.hy;
  return p;
}
// A field candidate addresses frame rows from y + ceil(dy / 2); an odd
// component also reads the row two frame rows above.
inline Position FieldPosition(int32_t x, int32_t y, int32_t vx, int32_t vy) {
  Position p = FramePosition(x, y, vx, vy);
  p.qy = y + CeilOffset(vy);
  p.py = p.qy - 2 * p.hy;
  return p;
}

// Get8x8PredictionError without rolling refresh, inline for the 8x8 block
// search, which measures about four starting candidates a block and tests
// for refresh once per block.
[[gnu::always_inline]] inline int32_t Error8x8InArea(const _CodecInstanceStruct* inst, const uint8_t* ref,
                                                     const uint8_t* block, int32_t vx, int32_t vy, int32_t x,
                                                     int32_t y) {
  const int32_t W = inst->Width;
  const Position p = FramePosition(x, y, vx, vy);
  if (!InsideInactiveArea(W, inst->Height, p.px, p.py)) return kNoCandidate;
  return getErrBlock8x8[3 - p.hx - 2 * p.hy](ref + static_cast<intptr_t>(p.qy) * W + p.qx, block, W, 8);
}

// Get8x8PairErrors, inline for the 8x8 diamonds that call it for every
// pair of candidates: the two errors of one half-pel phase in one pass, or
// false with nothing measured (rolling refresh, phases that differ, a
// candidate outside the reachable area, no paired form).
[[gnu::always_inline]] inline bool PairErrors8x8(const _CodecInstanceStruct* inst, const uint8_t* ref,
                                                 const uint8_t* block, int32_t ax, int32_t ay, int32_t bx,
                                                 int32_t by, int32_t x, int32_t y, int32_t* e) {
  if (UnderRefresh(inst)) return false;
  const int32_t hx = HalfBit(ax), hy = HalfBit(ay);
  if (HalfBit(bx) != hx || HalfBit(by) != hy) return false;
  const Pair8x8Error_fn pair = getErrPair8x8[3 - hx - 2 * hy];
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t apx = x + FloorOffset(ax), apy = y + FloorOffset(ay);
  const int32_t bpx = x + FloorOffset(bx), bpy = y + FloorOffset(by);
  if (pair == nullptr || !InsideInactiveArea(W, H, apx, apy) || !InsideInactiveArea(W, H, bpx, bpy)) return false;
  pair(ref + static_cast<intptr_t>(apy + hy) * W + apx + hx, ref + static_cast<intptr_t>(bpy + hy) * W + bpx + hx,
       block, W, e);
  return true;
}

// The area and refresh tests of a candidate whose block spans columns px to
// qx + extent and rows py to qy + extent (extent 15 for macroblocks, 7 for
// 8x8 blocks), for the block of the macroblock holding pixel (x, y).
bool CandidateAllowed(const _CodecInstanceStruct* inst, int32_t W, int32_t H, int32_t x, int32_t y, int32_t px,
                      int32_t qx, int32_t py, int32_t qy, int32_t extent);

// Which candidate test a search pattern runs.
struct CandidateTest {
  const _CodecInstanceStruct* inst;
  const uint8_t* ref;
  int32_t W, H;
  const uint8_t* block;
  BlockMotionRecord* rec;
  int32_t x, y;
  int32_t T;
  bool field;
  // The four errors of the round a diamond of this test last ended on (a
  // round that took no point, all four measured in one pass); s 0 while
  // there is none. The next diamond of the test often starts with that
  // very round, its best still the centre, and takes the errors from here.
  struct EndingRound {
    int32_t cx, cy, s;
    int32_t e[4];
  };
  mutable EndingRound ending{0, 0, 0, {0, 0, 0, 0}};

  // The frame or field test of (vx, vy); true when accepted.
  bool Try(int32_t vx, int32_t vy) const;
  // The zero-vector test: frame accepts E + T < 1048576, field E < 1048576.
  bool TryZero() const;
  // The errors of two candidates (frame or field) of one half-pel phase in
  // one pass, into e[0] and e[1]; false, with nothing measured, where they
  // cannot be (rolling refresh, phases that differ, a candidate outside the
  // reachable area, or no paired form on this processor).
  bool PairErrors(int32_t vxa, int32_t vya, int32_t vxb, int32_t vyb, int32_t* e) const;
  // The errors of the four points s half-pels left of, right of, above and
  // below (cx, cy), into e[0] to e[3], through the paired forms; false, with
  // nothing measured, where PairErrors would refuse either pair.
  bool CrossErrors(int32_t cx, int32_t cy, int32_t s, int32_t* e) const;
  // Whether rolling refresh restricts the candidates (CrossErrors then
  // measures nothing).
  bool Refreshing() const { return UnderRefresh(inst); }
  // Try of a candidate whose error e is already measured. Inline: a
  // diamond's round offers up to four.
  bool Offer(int32_t vx, int32_t vy, int32_t e) const {
    // As Try: the field test passes over the search vector whatever
    // FieldVectors holds, the frame test only when it holds none.
    if (vx == rec->Vec16X && vy == rec->Vec16Y && (field || rec->FieldVectors == 0)) return false;
    return AcceptCandidate(rec, vx, vy, e, T) != 0;
  }
};

// CandidateTest::CrossErrors without its rolling-refresh test, for a
// caller that made it once for a whole search. A template, not a pick of
// the position function: through a function pointer each of the four
// positions was an out-of-line call returning its record through memory,
// which cost more than the rest of the round's control.
template <bool kField>
[[gnu::always_inline]] inline bool CrossErrorsOf(const CandidateTest& t, int32_t cx, int32_t cy, int32_t s,
                                                 int32_t* e) {
  const auto position = [&](int32_t vx, int32_t vy) {
    return kField ? FieldPosition(t.x, t.y, vx, vy) : FramePosition(t.x, t.y, vx, vy);
  };
  const Position l = position(cx - s, cy), r = position(cx + s, cy);
  const Position u = position(cx, cy - s), d = position(cx, cy + s);
  // The four area tests of the points, on the extremes they reach: the
  // left and right points bound the columns (the upper and lower ones read
  // the centre's). A frame row moves with the vector, so the upper and
  // lower points bound the rows too; a field row does not (an odd
  // component reads two frame rows higher), so all three rows are tested.
  if (!InsideInactiveArea(t.W, t.H, l.px, u.py) || !InsideInactiveArea(t.W, t.H, r.px, d.py)) return false;
  if (kField && !InsideInactiveArea(t.W, t.H, l.px, l.py)) return false;
  const int32_t ia = 3 - l.hx - 2 * l.hy, id = 3 - u.hx - 2 * u.hy;
  const int32_t pitch = kField ? 2 * t.W : t.W;
  const auto at = [&](const Position& p) { return t.ref + static_cast<intptr_t>(p.qy) * t.W + p.qx; };
  // The four in one pass where the processor has a form for the phases.
  const Cross16x16Error_fn cross = (kField ? getErrCross16x8 : getErrCross16x16)[4 * ia + id];
  if (cross != nullptr) [[likely]] {
    cross(at(l), at(r), at(u), at(d), t.block, pitch, e);
    return true;
  }
  const Pair16x16Error_fn* const pairs = kField ? getErrPair16x8 : getErrPair16x16;
  const Pair16x16Error_fn across = pairs[ia], down = pairs[id];
  if (across == nullptr || down == nullptr) return false;
  across(at(l), at(r), t.block, pitch, e);
  down(at(u), at(d), t.block, pitch, e + 2);
  return true;
}

// Half of the sum of two neighbours' displacements, rounded half away from
// zero, biased again. Inline: the 8x8 block search asks it twice a block,
// and the call held the search's values across it.
inline int32_t PredictComponent(int32_t a, int32_t b) { return AverageBiasedComponents(a, b); }

// The small diamond (step one half-pel) around the current best, at most
// iterations iterations; falls back to the zero vector with ZeroCost when it
// ends above 12799 without having reached a cost below T.
void SmallDiamond(const CandidateTest& test, int32_t iterations);
// The level diamond from step 2^level down to 1 with a budget of units.
void LevelDiamond(const CandidateTest& test, int32_t budget, int32_t level);
// The cross of step 4 around (cx, cy), each point once.
void Cross(const CandidateTest& test, int32_t cx, int32_t cy);

}  // namespace zorl::search
