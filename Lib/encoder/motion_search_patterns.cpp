// The search patterns of the macroblock search: small diamond, level diamond,
// cross and the neighbours' predictor. Each runs on one candidate test, so
// the same pattern serves frame and field vectors in either reference.
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search_functions.h"

namespace zorl::search {

namespace {

// Direction codes in the order they are tried: 3 left, 2 right, 4 up, 1 down.
constexpr int32_t kCodes[4] = {3, 2, 4, 1};
constexpr int32_t kDx[4] = {-1, 1, 0, 0};
constexpr int32_t kDy[4] = {0, 0, -1, 1};
// The point that steps straight back after a move with this code.
int32_t Opposite(int32_t code) {
  switch (code) {
    case 2: return 3;
    case 3: return 2;
    case 1: return 4;
    case 4: return 1;
    default: return 0;
  }
}

// Above this a search that ended without reaching T does not trust its
// result and takes the zero vector with the first reference's error.
constexpr int32_t kTrustedCost = 12799;

void FallBack(const CandidateTest& test) {
  if (test.rec->Cost > kTrustedCost) {
    test.rec->Vec16X = kZeroVector;
    test.rec->Vec16Y = kZeroVector;
    test.rec->Cost = test.rec->ZeroCost;
  }
}

// The four points at step s around (cx, cy) in the order of kCodes, the one
// whose code is `skip` left out; returns the code of the last accepted
// point, 0 when none was. Left and right, and up and down, share a half-pel
// phase, so each pair is measured in one pass where the processor allows;
// the points are still offered one by one in order, so the outcome is that
// of trying them one after another.
int32_t TryFour(const CandidateTest& test, int32_t cx, int32_t cy, int32_t s, int32_t skip) {
  int32_t e[4];
  // Mostly all four points are reachable: both pairs are measured in one
  // call, the skipped point's with its partner, and offered in order.
  if (test.CrossErrors(cx, cy, s, e)) {
    int32_t code = 0;
    if (skip != 3 && test.Offer(cx - s, cy, e[0])) code = 3;
    if (skip != 2 && test.Offer(cx + s, cy, e[1])) code = 2;
    if (skip != 4 && test.Offer(cx, cy - s, e[2])) code = 4;
    if (skip != 1 && test.Offer(cx, cy + s, e[3])) code = 1;
    return code;
  }
  bool measured[4] = {false, false, false, false};
  for (int k = 0; k < 4; k += 2) {
    if (kCodes[k] == skip || kCodes[k + 1] == skip) continue;
    measured[k] = measured[k + 1] =
        test.PairErrors(cx + s * kDx[k], cy + s * kDy[k], cx + s * kDx[k + 1], cy + s * kDy[k + 1], e + k);
  }
  int32_t code = 0;
  for (int k = 0; k < 4; ++k) {
    if (kCodes[k] == skip) continue;
    const int32_t vx = cx + s * kDx[k], vy = cy + s * kDy[k];
    if (measured[k] ? test.Offer(vx, vy, e[k]) : test.Try(vx, vy)) code = kCodes[k];
  }
  return code;
}

// The best candidate of a diamond as its rounds see it. RecordBest is the
// record itself, for a search under rolling refresh. HeldBest keeps it in
// locals while the rounds run: the record lives in memory, and every kernel
// call (through a pointer) may write memory, so a round that offered to the
// record reloaded the best vector and cost after each measure and stored
// them back on every acceptance. The record gets the held copies back
// (Store) before anything else reads it.
struct RecordBest {
  const CandidateTest& test;
  int32_t X() const { return test.rec->Vec16X; }
  int32_t Y() const { return test.rec->Vec16Y; }
  int32_t Cost() const { return test.rec->Cost; }
  void Store() const {}
  int32_t Round(int32_t cx, int32_t cy, int32_t s, int32_t skip) { return TryFour(test, cx, cy, s, skip); }
  int32_t FirstRound(int32_t cx, int32_t cy, int32_t s, int32_t skip) { return Round(cx, cy, s, skip); }
  void KeepEnding(int32_t, int32_t, int32_t) const {}
};

template <bool kField>
class HeldBest {
 public:
  explicit HeldBest(const CandidateTest& test) : test_(test) { Load(); }
  int32_t X() const { return vx_; }
  int32_t Y() const { return vy_; }
  int32_t Cost() const { return cost_; }
  void Store() const {
    test_.rec->Vec16X = static_cast<int16_t>(vx_);
    test_.rec->Vec16Y = static_cast<int16_t>(vy_);
    test_.rec->Cost = cost_;
  }
  // TryFour on the held copies: the round's measures and offers inline. A
  // round CrossErrorsOf refuses (a point near the reachable area's edge)
  // goes through TryFour on the record.
  [[gnu::always_inline]] int32_t Round(int32_t cx, int32_t cy, int32_t s, int32_t skip) {
    measured_ = CrossErrorsOf<kField>(test_, cx, cy, s, e_);
    if (measured_) [[likely]] return Offers(cx, cy, s, skip, e_);
    Store();
    const int32_t code = TryFour(test_, cx, cy, s, skip);
    Load();
    return code;
  }
  // Round for a diamond's (or a level's) first round, which is often the
  // round the test's last diamond ended on: the same points of the same
  // test have the same errors, so the held ones are offered instead.
  [[gnu::always_inline]] int32_t FirstRound(int32_t cx, int32_t cy, int32_t s, int32_t skip) {
    const CandidateTest::EndingRound& h = test_.ending;
    if (h.s == s && h.cx == cx && h.cy == cy) {
      measured_ = false;
      return Offers(cx, cy, s, skip, h.e);
    }
    return Round(cx, cy, s, skip);
  }
  // After a round at (cx, cy, s) that took no point: its errors for the
  // next diamond of the test, when it measured all four in one pass.
  void KeepEnding(int32_t cx, int32_t cy, int32_t s) const {
    if (!measured_) return;
    test_.ending = {cx, cy, s, {e_[0], e_[1], e_[2], e_[3]}};
  }

 private:
  void Load() {
    vx_ = test_.rec->Vec16X;
    vy_ = test_.rec->Vec16Y;
    cost_ = test_.rec->Cost;
  }
  // CandidateTest::Offer on the copies, for a point of a round, whose
  // error a kernel measured. The test's two refusals that do not look at
  // the error never apply here, so neither is made:
  // - it passes over the search vector itself, and no point of a round is
  //   that vector: a round's centre is the best vector (or, on a coarse
  //   level's first round, the best with its odd components made even, at
  //   most one half-pel off on each axis), its points lie s away on one
  //   axis (s at least 2 where the centre is made even), and a point taken
  //   during the round is one of the round's other points;
  // - it refuses kNoCandidate, which a 16x16 error (at most 256 x 255)
  //   never reaches.
  [[gnu::always_inline]] int32_t Offers(int32_t cx, int32_t cy, int32_t s, int32_t skip, const int32_t* e) {
    int32_t code = 0;
    if (skip != 3 && OfferPoint(cx - s, cy, e[0])) code = 3;
    if (skip != 2 && OfferPoint(cx + s, cy, e[1])) code = 2;
    if (skip != 4 && OfferPoint(cx, cy - s, e[2])) code = 4;
    if (skip != 1 && OfferPoint(cx, cy + s, e[3])) code = 1;
    return code;
  }
  [[gnu::always_inline]] bool OfferPoint(int32_t x, int32_t y, int32_t e) {
    if (!(e + test_.T < cost_)) return false;
    // As the record would hold them.
    vx_ = static_cast<int16_t>(x);
    vy_ = static_cast<int16_t>(y);
    cost_ = e;
    return true;
  }

  const CandidateTest& test_;
  int32_t vx_, vy_, cost_;
  int32_t e_[4];
  bool measured_ = false;
};

template <class Best>
void SmallDiamondOn(const CandidateTest& test, Best best, int32_t iterations) {
  int32_t last = 0;
  for (int32_t i = 0; i < iterations; ++i) {
    const int32_t cx = best.X(), cy = best.Y();
    const int32_t code = i == 0 ? best.FirstRound(cx, cy, 1, 0) : best.Round(cx, cy, 1, Opposite(last));
    if (code == 0) {
      best.KeepEnding(cx, cy, 1);
      break;
    }
    if (best.Cost() < test.T) {
      best.Store();
      return;
    }
    last = code;
  }
  best.Store();
  FallBack(test);
}

template <class Best>
void LevelDiamondOn(const CandidateTest& test, Best best, int32_t budget, int32_t level) {
  int32_t units = budget;
  for (int32_t L = level; L >= 0; --L) {
    if (units < 1) break;
    units -= 1;
    const int32_t s = 1 << L;
    int32_t cx = best.X(), cy = best.Y();
    if (L > 0) {
      cx -= cx & 1;
      cy -= cy & 1;
    }
    int32_t last = 0;
    for (bool first = true;; first = false) {
      const int32_t code = first ? best.FirstRound(cx, cy, s, 0) : best.Round(cx, cy, s, Opposite(last));
      if (code == 0) {
        best.KeepEnding(cx, cy, s);
        break;
      }
      if (best.Cost() < test.T) {
        best.Store();
        return;
      }
      if (units < 1) {
        best.Store();
        FallBack(test);
        return;
      }
      units -= 1;
      cx = best.X();
      cy = best.Y();
      last = code;
    }
  }
  best.Store();
  FallBack(test);
}

}  // namespace

void SmallDiamond(const CandidateTest& test, int32_t iterations) {
  if (test.Refreshing()) {
    SmallDiamondOn(test, RecordBest{test}, iterations);
  } else if (test.field) {
    SmallDiamondOn(test, HeldBest<true>(test), iterations);
  } else {
    SmallDiamondOn(test, HeldBest<false>(test), iterations);
  }
}

void LevelDiamond(const CandidateTest& test, int32_t budget, int32_t level) {
  if (test.Refreshing()) {
    LevelDiamondOn(test, RecordBest{test}, budget, level);
  } else if (test.field) {
    LevelDiamondOn(test, HeldBest<true>(test), budget, level);
  } else {
    LevelDiamondOn(test, HeldBest<false>(test), budget, level);
  }
}

void Cross(const CandidateTest& test, int32_t cx, int32_t cy) { TryFour(test, cx, cy, 4, 0); }

}  // namespace zorl::search

using namespace zorl::search;

int32_t MVPreciseLoop16x16F(const _CodecInstanceStruct* inst, int32_t budget, const uint8_t* ref, int32_t W, int32_t H,
                            const uint8_t* block, BlockMotionRecord* rec, int32_t mbCol, int32_t mbRow, int32_t level,
                            int32_t T) {
  const CandidateTest test{inst, ref, W, H, block, rec, 16 * mbCol, 16 * mbRow, T, false};
  LevelDiamond(test, budget, level);
  return 1;
}

int32_t MVPreciseLoop16x8F(const _CodecInstanceStruct* inst, int32_t budget, const uint8_t* ref, int32_t W, int32_t H,
                           const uint8_t* block, BlockMotionRecord* rec, int32_t mbCol, int32_t mbRow, int32_t level,
                           int32_t T) {
  const CandidateTest test{inst, ref, W, H, block, rec, 16 * mbCol, 16 * mbRow, T, true};
  LevelDiamond(test, budget, level);
  return 1;
}
