// A macroblock predicted by the rounded average of a prediction from each
// reference: the search for the pair of vectors and the pair's error.
#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"

int32_t CountInterpolatedError(const uint8_t* P0, const uint8_t* P1, int32_t W, int32_t H, const uint8_t* block,
                               uint8_t* predictions, int32_t x, int32_t y, int32_t v0x, int32_t v0y, int32_t v1x,
                               int32_t v1y) {
  using zorl::search::FloorOffset;
  using zorl::search::InsideInactiveArea;
  if (!InsideInactiveArea(W, H, x + FloorOffset(v0x), y + FloorOffset(v0y)) ||
      !InsideInactiveArea(W, H, x + FloorOffset(v1x), y + FloorOffset(v1y))) {
    return kNoCandidate;
  }
  Get16x16BlockA(W, H, P0, predictions, x, y, v0x, v0y);
  Get16x16BlockA(W, H, P1, predictions + 256, x, y, v1x, v1y);
  return GetInterpolatedError(block, predictions, predictions + 256);
}

namespace {

struct Pair {
  int32_t v0x, v0y, v1x, v1y;
};

class PairSearch {
 public:
  PairSearch(const uint8_t* P0, const uint8_t* P1, int32_t W, int32_t H, const uint8_t* block, uint8_t* predictions,
             int32_t x, int32_t y, int32_t bias)
      : P0_(P0),
        P1_(P1),
        W_(W),
        block_(block),
        predictions_(predictions),
        bias_(bias),
        originX_(x - 2048),
        origin_(static_cast<intptr_t>(y - 2048) * W),
        x_(VectorRange(x, W)),
        y_(VectorRange(y, H)) {}

  // CountInterpolatedError, with each reference's prediction fetched only
  // when its vector differs from the one whose prediction its half of the
  // buffer holds: the refinements move one vector at a time. Where the
  // processor has a form that measures a held prediction averaged with one
  // it fetches itself, the moving vector's prediction is never stored: the
  // half that the current pair shares with the candidate is held, and the
  // other measured against it. Every path gives the same error.
  int32_t Error(const Pair& p) {
    if (!(Inside(p.v0x, p.v0y) & Inside(p.v1x, p.v1y))) return kNoCandidate;
    const bool have0 = Holds(held_[0], p.v0x, p.v0y), have1 = Holds(held_[1], p.v1x, p.v1y);
    if (!(have0 && have1)) {
      // Which half to keep: the one already held, else the one whose vector
      // the current pair has (the diamonds move the other).
      const bool keepSecond = have1 || (!have0 && p.v1x == cur.v1x && p.v1y == cur.v1y);
      const uint8_t* moving = keepSecond ? P0_ : P1_;
      const int32_t mx = keepSecond ? p.v0x : p.v1x, my = keepSecond ? p.v0y : p.v1y;
      const Held16x16Error_fn held = getErrHeld16x16[3 - zorl::search::HalfBit(mx) - 2 * zorl::search::HalfBit(my)];
      if (held != nullptr) {
        uint8_t* kept = keepSecond ? predictions_ + 256 : predictions_;
        if (keepSecond) {
          Fetch(P1_, kept, p.v1x, p.v1y, &held_[1]);
        } else {
          Fetch(P0_, kept, p.v0x, p.v0y, &held_[0]);
        }
        return held(At(moving, mx, my), W_, kept, block_);
      }
    }
    Fetch(P0_, predictions_, p.v0x, p.v0y, &held_[0]);
    Fetch(P1_, predictions_ + 256, p.v1x, p.v1y, &held_[1]);
    return GetInterpolatedError(block_, predictions_, predictions_ + 256);
  }
  void Start(const Pair& p) {
    cur = p;
    e = Error(p);
  }
  // The pair becomes current when its error plus the bias is lower.
  bool Try(const Pair& p) { return Offer(p, Error(p)); }

  // Try of a pair whose error is measured.
  bool Offer(const Pair& p, int32_t err) {
    if (!(bias_ + err < e)) return false;
    cur = p;
    e = err;
    return true;
  }

  // A small diamond of step one on the P1 vector (moveSecond) or the P0
  // vector, at most maxIterations improving iterations; each improving
  // iteration costs a unit. Returns whether anything was accepted.
  bool Diamond(bool moveSecond, int32_t maxIterations, int32_t* units) {
    static constexpr int32_t kCodes[4] = {3, 2, 4, 1};
    static constexpr int32_t kDx[4] = {-1, 1, 0, 0};
    static constexpr int32_t kDy[4] = {0, 0, -1, 1};
    bool any = false;
    int32_t last = 0;
    for (int32_t done = 0; done < maxIterations; ++done) {
      const Pair centre = cur;
      const int32_t back = last == 2 ? 3 : last == 3 ? 2 : last == 1 ? 4 : last == 4 ? 1 : 0;
      int32_t errors[4];
      const bool measured = RoundErrors(centre, moveSecond, errors);
      int32_t code = 0;
      for (int k = 0; k < 4; ++k) {
        if (kCodes[k] == back) continue;
        Pair p = centre;
        if (moveSecond) {
          p.v1x += kDx[k];
          p.v1y += kDy[k];
        } else {
          p.v0x += kDx[k];
          p.v0y += kDy[k];
        }
        if (measured ? Offer(p, errors[k]) : Try(p)) code = kCodes[k];
      }
      if (code == 0) break;
      any = true;
      last = code;
      *units -= 1;
    }
    return any;
  }

  Pair cur{};
  int32_t e = 0;

 private:
  // The components v of one axis that pass InsideInactiveArea for a block
  // at p on an axis `size` long: floor((v - 4096) / 2) + p within
  // [-24, size + 8], solved once for v so that each test is one unsigned
  // comparison.
  struct Range {
    int32_t low;
    uint32_t span;
  };
  static Range VectorRange(int32_t p, int32_t size) {
    const int32_t low = 4096 - 2 * (24 + p), high = 4096 + 2 * (size + 8 - p) + 1;
    return {low, static_cast<uint32_t>(high - low)};
  }
  bool Inside(int32_t vx, int32_t vy) const {
    return (static_cast<uint32_t>(vx - x_.low) <= x_.span) & (static_cast<uint32_t>(vy - y_.low) <= y_.span);
  }

  // The vector whose prediction a half of the buffer holds, as one key.
  // The empty key is that of (INT32_MIN, INT32_MIN): vectors are kept in
  // 16 bits, so no vector has it, whatever the picture's size.
  using Held = uint64_t;
  static constexpr Held kEmpty = 0x8000000080000000u;
  static Held Key(int32_t vx, int32_t vy) {
    return static_cast<uint64_t>(static_cast<uint32_t>(vx)) | static_cast<uint64_t>(static_cast<uint32_t>(vy)) << 32;
  }
  static bool Holds(const Held& held, int32_t vx, int32_t vy) { return held == Key(vx, vy); }

  // Where the prediction of vector (vx, vy) reads in ref: its addressed
  // pixel, the one the phase kernels take, ceil((v - 4096) / 2) from the
  // block on each axis.
  const uint8_t* At(const uint8_t* ref, int32_t vx, int32_t vy) const {
    return ref + (origin_ + static_cast<intptr_t>((vy + 1) >> 1) * W_ + (originX_ + ((vx + 1) >> 1)));
  }

  // The errors of a round's four pairs about centre (moving its P1 vector
  // for moveSecond, else its P0 vector; left, right, up, down), or false
  // where the processor has no form for two held errors in a pass, or a
  // pair lies outside the reachable area (its Error is then the test's).
  // The vector that stays is the centre's in all four: its prediction is
  // held, and the two points of each axis, which share a half-pel phase,
  // are measured against it in one pass. The point the round skips is
  // measured too, and not offered; the errors are Error's.
  bool RoundErrors(const Pair& centre, bool moveSecond, int32_t* errors) {
    using zorl::search::HalfBit;
    if (getErrHeldPair16x16[0] == nullptr) return false;
    const int32_t sx = moveSecond ? centre.v0x : centre.v1x, sy = moveSecond ? centre.v0y : centre.v1y;
    const int32_t cx = moveSecond ? centre.v1x : centre.v0x, cy = moveSecond ? centre.v1y : centre.v0y;
    // The outer points bound the others.
    if (!(Inside(sx, sy) & Inside(cx - 1, cy - 1) & Inside(cx + 1, cy + 1))) return false;
    uint8_t* kept = moveSecond ? predictions_ : predictions_ + 256;
    if (moveSecond) {
      Fetch(P0_, kept, sx, sy, &held_[0]);
    } else {
      Fetch(P1_, kept, sx, sy, &held_[1]);
    }
    const uint8_t* moving = moveSecond ? P1_ : P0_;
    const int32_t ia = 3 - HalfBit(cx - 1) - 2 * HalfBit(cy), id = 3 - HalfBit(cx) - 2 * HalfBit(cy - 1);
    const uint8_t* const left = At(moving, cx - 1, cy);
    const uint8_t* const right = At(moving, cx + 1, cy);
    const uint8_t* const up = At(moving, cx, cy - 1);
    const uint8_t* const down = At(moving, cx, cy + 1);
    // The four in one pass where the processor has a form for the phases.
    if (const HeldCross16x16Error_fn cross = getErrHeldCross16x16[4 * ia + id]; cross != nullptr) {
      cross(left, right, up, down, W_, kept, block_, errors);
      return true;
    }
    getErrHeldPair16x16[ia](left, right, W_, kept, block_, errors);
    getErrHeldPair16x16[id](up, down, W_, kept, block_, errors + 2);
    return true;
  }

  // Get16x16BlockA of a vector that Error has already found inside the
  // reachable area, inline: the diamonds fetch one prediction for nearly
  // every pair they measure, and the call and its second area test cost
  // about as much as the copy.
  void Fetch(const uint8_t* ref, uint8_t* dst, int32_t vx, int32_t vy, Held* held) {
    using zorl::search::HalfBit;
    if (Holds(*held, vx, vy)) return;
    getBlock16x16[3 - HalfBit(vx) - 2 * HalfBit(vy)](At(ref, vx, vy), dst, W_, 16);
    *held = Key(vx, vy);
  }

  Held held_[2] = {kEmpty, kEmpty};
  const uint8_t* P0_;
  const uint8_t* P1_;
  int32_t W_;
  const uint8_t* block_;
  uint8_t* predictions_;
  int32_t bias_;
  // The addressed pixel of vector (4096, 4096) less the block's position
  // halved back in: At adds ceil of the halved vector.
  int32_t originX_;
  intptr_t origin_;
  Range x_, y_;
};

}  // namespace

int32_t FindInterpolatedError(const uint8_t* P0, const uint8_t* P1, int32_t W, int32_t H, const BlockMotionRecord* rec,
                              const uint8_t* block, uint8_t* predictions, int32_t x, int32_t y, bool bandFirstRow,
                              int32_t* v0x, int32_t* v0y, int32_t* v1x, int32_t* v1y, int32_t bias) {
  constexpr int32_t Z = kZeroVector;
  PairSearch s(P0, P1, W, H, block, predictions, x, y, bias);
  // The starting pairs often repeat one another (neighbours that share
  // their vectors, a mix that equals a whole pair). With a bias that is not
  // negative a pair tried before is never taken again: it was either taken,
  // and the error so far is at most its own, or refused, and the error has
  // only fallen since. So a repeat is not measured.
  // A pair's key also sets one bit of a 64-bit mask, picked by a hash of the
  // key: a pair whose bit is clear was not tried, and only one whose bit is
  // set is looked for in the list. A third of the pairs repeat; the rest
  // had walked the whole list.
  uint64_t tried[14];
  int32_t triedCount = 0;
  uint64_t triedBits = 0;
  const auto key = [](const Pair& p) {
    return static_cast<uint64_t>(static_cast<uint16_t>(p.v0x)) |
           static_cast<uint64_t>(static_cast<uint16_t>(p.v0y)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(p.v1x)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(p.v1y)) << 48;
  };
  const auto bit = [](uint64_t k) { return uint64_t{1} << ((k * 0x9E3779B97F4A7C15u) >> 58); };
  const auto remember = [&](uint64_t k) {
    tried[triedCount++] = k;
    triedBits |= bit(k);
  };
  const auto tryOnce = [&](const Pair& p) {
    const uint64_t k = key(p);
    if (bias >= 0 && (triedBits & bit(k)) != 0) {
      for (int32_t i = 0; i < triedCount; ++i) {
        if (tried[i] == k) return;
      }
    }
    remember(k);
    s.Try(p);
  };
  s.Start({*v0x, *v0y, *v1x, *v1y});
  remember(key(s.cur));
  tryOnce({Z, Z, Z, Z});

  // The local record stands in for a neighbour the macroblock does not have
  // (or, for the band's first row, must not read).
  BlockMotionRecord R{};
  R.Vec16X = static_cast<int16_t>(s.cur.v0x);
  R.Vec16Y = static_cast<int16_t>(s.cur.v0y);
  R.Vec2X = static_cast<int16_t>(s.cur.v1x);
  R.Vec2Y = static_cast<int16_t>(s.cur.v1y);
  const BlockMotionRecord& L = x > 0 ? rec[-1] : R;
  const BlockMotionRecord& U = !bandFirstRow ? rec[-(W / 8)] : R;

  const int32_t a0x = (L.Vec16X + U.Vec16X) >> 1, a0y = (L.Vec16Y + U.Vec16Y) >> 1;
  const int32_t a1x = (L.Vec2X + U.Vec2X) >> 1, a1y = (L.Vec2Y + U.Vec2Y) >> 1;
  tryOnce({a0x, a0y, a1x, a1y});
  tryOnce({U.Vec16X, U.Vec16Y, U.Vec2X, U.Vec2Y});
  tryOnce({L.Vec16X, L.Vec16Y, L.Vec2X, L.Vec2Y});
  tryOnce({a0x, a0y, s.cur.v1x, s.cur.v1y});
  tryOnce({s.cur.v0x, s.cur.v0y, a1x, a1y});
  tryOnce({U.Vec16X, U.Vec16Y, s.cur.v1x, s.cur.v1y});
  tryOnce({s.cur.v0x, s.cur.v0y, U.Vec2X, U.Vec2Y});
  tryOnce({L.Vec16X, L.Vec16Y, s.cur.v1x, s.cur.v1y});
  tryOnce({s.cur.v0x, s.cur.v0y, L.Vec2X, L.Vec2Y});
  tryOnce({s.cur.v0x, s.cur.v0y, Z, Z});
  tryOnce({Z, Z, s.cur.v1x, s.cur.v1y});

  // Alternate refinement of the two vectors on a budget of 64 units.
  int32_t units = 64;
  while (units > 0) {
    bool any = false;
    if (units > 4) {
      const int32_t start = units;
      units -= 1;
      any = s.Diamond(true, start - 4, &units) || any;
    }
    if (units >= 1) {
      const int32_t start = units;
      units -= 1;
      any = s.Diamond(false, start, &units) || any;
    }
    if (!any) break;
  }

  *v0x = s.cur.v0x;
  *v0y = s.cur.v0y;
  *v1x = s.cur.v1x;
  *v1y = s.cur.v1y;
  return s.e;
}
