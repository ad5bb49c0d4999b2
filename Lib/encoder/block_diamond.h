// The diamond patterns of the 8x8 and 32x32 searches, on any candidate
// test: points around a centre in the order left (code 3), right (2), up (4),
// down (1), never the point straight back to the previous centre.
#pragma once

#include <cstdint>

namespace zorl::search {

// One iteration around (cx, cy) with step s after a move with code `last`;
// returns the code of the last winning point, 0 when none won.
//
// A test that can measure two candidates of one half-pel phase in a pass
// (PairErrors, then Offer of each measured error) has left and right, and
// up and down, measured together: each pair shares a phase. The points are
// still offered one by one in order, and a point's error does not depend on
// what was taken before it, so the outcome is that of trying them one after
// another.
template <class Test>
int32_t DiamondIteration(Test& test, int32_t cx, int32_t cy, int32_t s, int32_t last) {
  if constexpr (requires(int32_t* e) {
                  test.PairErrors(cx, cy, cx, cy, e);
                  test.Offer(cx, cy, 0);
                }) {
    int32_t e[4];
    bool measured[2] = {false, false};
    if (last != 2 && last != 3) measured[0] = test.PairErrors(cx - s, cy, cx + s, cy, e);
    if (last != 1 && last != 4) measured[1] = test.PairErrors(cx, cy - s, cx, cy + s, e + 2);
    const auto offer = [&](bool m, int32_t vx, int32_t vy, int32_t error) {
      return m ? test.Offer(vx, vy, error) : test.Try(vx, vy);
    };
    int32_t code = 0;
    if (last != 2 && offer(measured[0], cx - s, cy, e[0])) code = 3;
    if (last != 3 && offer(measured[0], cx + s, cy, e[1])) code = 2;
    if (last != 1 && offer(measured[1], cx, cy - s, e[2])) code = 4;
    if (last != 4 && offer(measured[1], cx, cy + s, e[3])) code = 1;
    return code;
  }
  int32_t code = 0;
  if (last != 2 && test.Try(cx - s, cy)) code = 3;
  if (last != 3 && test.Try(cx + s, cy)) code = 2;
  if (last != 1 && test.Try(cx, cy - s)) code = 4;
  if (last != 4 && test.Try(cx, cy + s)) code = 1;
  return code;
}

// Step one half-pel, at most `iterations` iterations. Returns true when a
// winning iteration brought the cost below T (the caller's fallback does
// not apply then).
template <class Test>
bool SmallBlockDiamond(Test& test, int32_t iterations, int32_t T) {
  int32_t last = 0;
  for (int32_t i = 0; i < iterations; ++i) {
    const int32_t code = DiamondIteration(test, test.X(), test.Y(), 1, last);
    if (code == 0) return false;
    if (test.Cost() < T) return true;
    last = code;
  }
  return false;
}

// A whole-pel centre for the coarse levels: an odd component moves to the
// even value next to it, toward zero.
inline int32_t EvenTowardZero(int32_t v) { return v - v % 2; }

// Levels from step 2^level down to 1, a budget of 64 charged one per level
// and one per winning iteration. Returns true when a winning iteration
// brought the cost below T.
template <class Test>
bool LevelBlockDiamond(Test& test, int32_t level, int32_t T) {
  int32_t units = 64;
  for (int32_t L = level; L >= 0; --L) {
    if (units < 1) return false;
    units -= 1;
    const int32_t s = 1 << L;
    int32_t cx = L > 0 ? EvenTowardZero(test.X()) : test.X();
    int32_t cy = L > 0 ? EvenTowardZero(test.Y()) : test.Y();
    int32_t last = 0;
    for (;;) {
      const int32_t code = DiamondIteration(test, cx, cy, s, last);
      if (code == 0) break;
      if (test.Cost() < T) return true;
      if (units < 1) return false;
      units -= 1;
      cx = test.X();
      cy = test.Y();
      last = code;
    }
  }
  return false;
}

}  // namespace zorl::search
