// The 8x8 split: after the frame search each macroblock tries four vectors
// of its own 8x8 blocks, each into the first or the second reference, and
// keeps them only when they pay for the three extra vectors.
#include <atomic>
#include <cstdint>
#include <limits>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/prefetch_lines.h"
#include "Lib/encoder/block_diamond.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"
#include "Lib/encoder/parallel_team.h"
#include "Platform/cpu_features.h"

namespace {

using zorl::search::PredictComponent;

// Above this a block search that ended without reaching T does not trust
// its vector and takes the zero vector with its error.
constexpr int32_t kTrusted8x8Cost = 3200;

// The 8x8 candidate test against ref.
// The test of a candidate whose error e is measured.
int32_t Accept8x8(BlockMotionRecord* rec, int32_t cx, int32_t cy, int32_t e, int32_t T) {
  if (e == kNoCandidate) return 0;
  if (!(static_cast<int64_t>(e) + T < rec->BlockCost)) return 0;
  rec->VecX = static_cast<int16_t>(cx);
  rec->VecY = static_cast<int16_t>(cy);
  rec->BlockCost = e;
  return 1;
}

int32_t Test8x8(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* src, BlockMotionRecord* rec,
                int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t T) {
  return Accept8x8(rec, cx, cy, Get8x8PredictionError(inst, ref, src, cx, cy, x, y), T);
}

// The candidate test of one block as the diamonds drive it.
struct BlockTest {
  const _CodecInstanceStruct* inst;
  const uint8_t* ref;
  const uint8_t* src;
  BlockMotionRecord* rec;
  int32_t x, y, T;
  bool Try(int32_t cx, int32_t cy) { return Test8x8(inst, ref, src, rec, x, y, cx, cy, T) != 0; }
  // Two candidates' errors in one pass (see DiamondIteration), and the test
  // of a candidate whose error is measured.
  bool PairErrors(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t* e) const {
    return zorl::search::PairErrors8x8(inst, ref, src, ax, ay, bx, by, x, y, e);
  }
  bool Offer(int32_t cx, int32_t cy, int32_t e) { return Accept8x8(rec, cx, cy, e, T) != 0; }
  int32_t X() const { return rec->VecX; }
  int32_t Y() const { return rec->VecY; }
  int32_t Cost() const { return rec->BlockCost; }
};

void FallBack8x8(BlockMotionRecord* rec) {
  if (rec->BlockCost >= kTrusted8x8Cost) {
    rec->BlockCost = rec->BlockZeroCost;
    rec->VecX = kZeroVector;
    rec->VecY = kZeroVector;
  }
}

// The round about (cx, cy) after a move with code `last` where not all four
// points lie in the reachable area: the two points of each axis in one pass
// where both lie in it, else one by one (kNoCandidate outside it), each
// point the round offers. A point's error does not depend on what the
// round takes before it, so measuring ahead of the offers changes nothing.
void MeasureNearEdge(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* src, int32_t x, int32_t y,
                     int32_t cx, int32_t cy, int32_t last, int32_t* e) {
  using zorl::search::PairErrors8x8;
  const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  // The code of the move each point would undo.
  const int32_t back[4] = {2, 3, 1, 4};
  bool measured[2] = {false, false};
  if (last != 2 && last != 3) measured[0] = PairErrors8x8(inst, ref, src, cx - 1, cy, cx + 1, cy, x, y, e);
  if (last != 1 && last != 4) measured[1] = PairErrors8x8(inst, ref, src, cx, cy - 1, cx, cy + 1, x, y, e + 2);
  for (int32_t k = 0; k < 4; ++k) {
    if (last != back[k] && !measured[k >> 1]) {
      e[k] = Get8x8PredictionError(inst, ref, src, cx + dx[k], cy + dy[k], x, y);
    }
  }
}

// SmallBlockDiamond(test, 64, T) of a BlockTest, with the search's state in
// locals: the generic diamond reads the record and the test back from
// memory after every kernel call, which costs more than the kernels' own
// work at this block size. A round's four points are measured in one pass
// wherever all lie in the reachable area (the point the round skips is
// measured and not offered); elsewhere the two points of each axis, which
// share a half-pel phase (they are two half-pels apart), are measured in
// one pass where both lie in it. Every point is still offered in the
// generic order, so the outcome is the generic diamond's. A round is
// measured and then decided in two steps, so that two diamonds can run
// side by side (see BothDiamonds8x8). The state stays in the caller's
// frame: its address never reaches a kernel, so the compiler keeps it in
// registers across the calls.
struct Diamond8x8 {
  const _CodecInstanceStruct* inst;
  const uint8_t* ref;
  const uint8_t* src;
  int32_t W, x, y, T;
  const Cross8x8Error_fn* cross;
  zorl::search::CentreRange centresX, centresY;
  int32_t vx, vy, cost;
  int32_t last = 0, rounds = 0;
  bool reached = false;
  // Whether one pass measured all four points of the round.
  bool crossed = false;

  [[gnu::always_inline]] explicit Diamond8x8(const BlockTest& test)
      : inst(test.inst),
        ref(test.ref),
        src(test.src),
        W(test.inst->Width),
        x(test.x),
        y(test.y),
        T(test.T),
        cross(getErrCross8x8[0] != nullptr ? getErrCross8x8 : nullptr),
        centresX(zorl::search::CrossCentres(test.x, test.inst->Width)),
        centresY(zorl::search::CrossCentres(test.y, test.inst->Height)),
        vx(test.rec->VecX),
        vy(test.rec->VecY),
        cost(test.rec->BlockCost) {}

  // Measures the round about the current centre into e (left, right, up,
  // down; near the reachable area's edge only the points the round offers).
  [[gnu::always_inline]] void Measure(int32_t* e) {
    using namespace zorl::search;
    const int32_t cx = vx, cy = vy;
    crossed = cross != nullptr && centresX.Holds(cx) && centresY.Holds(cy);
    if (crossed) [[likely]] {
      // One pass measures all four, the one this round skips included.
      const int32_t hx = HalfBit(cx), hy = HalfBit(cy);
      const int32_t fx = x + FloorOffset(cx), fy = y + FloorOffset(cy);
      const uint8_t* const across = ref + static_cast<intptr_t>(fy + hy) * W + fx;
      const uint8_t* const down = ref + static_cast<intptr_t>(fy) * W + fx + hx;
      cross[3 - hx - 2 * hy](across, down, src, W, e);
      return;
    }
    MeasureNearEdge(inst, ref, src, x, y, cx, cy, last, e);
  }

  // Offers the measured round's points in the generic order; false once the
  // diamond has ended.
  [[gnu::always_inline]] bool Decide(const int32_t* e) {
    const int32_t cx = vx, cy = vy;
    // A point's offer; kMeasured when a kernel gave its error, which is then
    // at most 64 x 255 and never kNoCandidate.
    const auto offer = [&]<bool kMeasured>(int32_t px, int32_t py, int32_t error) __attribute__((always_inline)) {
      if (!kMeasured && error == kNoCandidate) return false;
      if (!(error + T < cost)) return false;
      vx = px;
      vy = py;
      cost = error;
      return true;
    };
    // The round's points in the generic order, each error taken from
    // errorOf(k) (k: left, right, up, down).
    const auto offerRound = [&]<bool kMeasured>(auto errorOf) __attribute__((always_inline)) {
      int32_t code = 0;
      if (last != 2 && offer.template operator()<kMeasured>(cx - 1, cy, errorOf(0))) code = 3;
      if (last != 3 && offer.template operator()<kMeasured>(cx + 1, cy, errorOf(1))) code = 2;
      if (last != 1 && offer.template operator()<kMeasured>(cx, cy - 1, errorOf(2))) code = 4;
      if (last != 4 && offer.template operator()<kMeasured>(cx, cy + 1, errorOf(3))) code = 1;
      return code;
    };
    const auto errorOf = [&](int32_t k) __attribute__((always_inline)) { return e[k]; };
    const int32_t code =
        crossed ? offerRound.template operator()<true>(errorOf) : offerRound.template operator()<false>(errorOf);
    if (code == 0) return false;
    if (cost < T) {
      reached = true;
      return false;
    }
    last = code;
    return ++rounds < 64;
  }

  // The test of a starting candidate whose error e is measured
  // (Accept8x8's, in 32 bits as the offers); true while the search is still
  // open, its cost above T.
  [[gnu::always_inline]] bool Start(int32_t cx, int32_t cy, int32_t e) {
    if (e != kNoCandidate && e + T < cost) {
      vx = cx;
      vy = cy;
      cost = e;
    }
    return cost > T;
  }

  // Runs the diamond to its end.
  [[gnu::always_inline]] void Finish() {
    int32_t e[4];
    do {
      Measure(e);
    } while (Decide(e));
  }

  // Writes the outcome to the test's record; true when the cost fell below
  // T.
  [[gnu::always_inline]] bool Store(BlockMotionRecord* rec) const {
    rec->VecX = static_cast<int16_t>(vx);
    rec->VecY = static_cast<int16_t>(vy);
    rec->BlockCost = cost;
    return reached;
  }
};

// Whether Diamond8x8 may run test's diamond: not under rolling refresh, nor
// without a paired form, nor for a T so large that an error plus T could
// leave 32 bits (its offers add them in 32 bits: an error is at most
// kNoCandidate); the generic diamond runs there.
bool FastDiamond8x8(const BlockTest& test) {
  return !zorl::search::UnderRefresh(test.inst) && getErrPair8x8[0] != nullptr &&
         test.T <= std::numeric_limits<int32_t>::max() - kNoCandidate;
}

bool SmallDiamond8x8(BlockTest& test) {
  if (!FastDiamond8x8(test)) return zorl::search::SmallBlockDiamond(test, 64, test.T);
  Diamond8x8 d(test);
  d.Finish();
  return d.Store(test.rec);
}

// The diamonds of both references' searches of one block from their
// states. They share nothing, so they run in step: each round measures both
// before deciding either, and the kernels of the two, which wait on their
// own reference reads, overlap.
void BothDiamonds8x8(Diamond8x8& da, Diamond8x8& db) {
  int32_t ea[4], eb[4];
  bool runA = true, runB = true;
  while (runA && runB) {
    da.Measure(ea);
    db.Measure(eb);
    runA = da.Decide(ea);
    runB = db.Decide(eb);
  }
  if (runA) da.Finish();
  if (runB) db.Finish();
}

// The reference a block's AltRef selects.
const uint8_t* BlockReference(const _CodecInstanceStruct* inst, const BlockMotionRecord* rec) {
  return rec->AltRef != 0 ? inst->PrevY : inst->RefY;
}

// The search of one block with its source copied into src (64 bytes): the
// work of Find8x8VectorF on a source buffer of the caller's, so that
// threads searching different blocks share no scratch. A caller whose src
// already holds this block's source passes fetched, and the copy is skipped.
int32_t Find8x8VectorIn(const _CodecInstanceStruct* inst, uint8_t* src, BlockMotionRecord* rec, int32_t bx,
                        int32_t by, const BlockMotionRecord* outside, int32_t T, bool fetched = false) {
  const int32_t W = inst->Width;
  const int32_t x = 8 * bx, y = 8 * by;
  if (!fetched) Get8x8Block(inst->InputY + static_cast<intptr_t>(y) * W + x, src, W);
  rec->BlockCost = kNoCandidate;
  // R frames never search the second reference.
  if (inst->RefreshMode != 0 && rec->AltRef != 0) {
    rec->BlockZeroCost = kNoCandidate;
    return kNoCandidate;
  }
  BlockTest test{inst, BlockReference(inst, rec), src, rec, x, y, T};
  // The starting candidates often repeat one another (the record's vector
  // is the zero vector's once that is taken; neighbours in one macroblock
  // share a vector). A candidate tried before is never taken again: it was
  // either taken, and the cost is now at most its error, or refused, and
  // the cost has only fallen since. So a repeat is not measured.
  int32_t triedX[5], triedY[5], tried = 0;
  // Refresh is tested once here, and the common path measures inline; the
  // test is forced inline too, since left to itself the compiler made it a
  // call reading its captures from memory five times a block.
  const bool refreshing = zorl::search::UnderRefresh(inst);
  const auto tryOnce = [&](int32_t cx, int32_t cy) __attribute__((always_inline)) {
    for (int32_t i = 0; i < tried; ++i) {
      if (triedX[i] == cx && triedY[i] == cy) return;
    }
    triedX[tried] = cx;
    triedY[tried] = cy;
    ++tried;
    if (refreshing) [[unlikely]] {
      test.Try(cx, cy);
    } else {
      test.Offer(cx, cy, zorl::search::Error8x8InArea(inst, test.ref, src, cx, cy, x, y));
    }
  };
  tryOnce(kZeroVector, kZeroVector);
  rec->BlockZeroCost = rec->BlockCost;
  if (rec->BlockCost <= T) return rec->BlockCost;
  tryOnce(rec->VecX, rec->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;

  const int32_t cols = W / 8;
  const BlockMotionRecord* left = bx > 0 ? rec - 1 : outside;
  const BlockMotionRecord* up = by > 0 ? rec - cols : outside;
  tryOnce(PredictComponent(left->VecX, up->VecX), PredictComponent(left->VecY, up->VecY));
  if (rec->BlockCost <= T) return rec->BlockCost;
  tryOnce(left->VecX, left->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;
  tryOnce(up->VecX, up->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;

  if (SmallDiamond8x8(test)) return rec->BlockCost;
  FallBack8x8(rec);
  return rec->BlockCost;
}

// The largest threshold at which the zero vector is always taken where no
// refresh restricts it: its error is at most 64 * 255, and the cost starts
// at kNoCandidate; the second reference's search runs at twice the first's.
constexpr int32_t kZeroAlwaysTakenT = (kNoCandidate - 64 * 255 - 1) / 2;

// Whether Find8x8BothIn may search both references side by side.
bool SideBySide(const _CodecInstanceStruct* inst, int32_t T) {
  return inst->RefreshMode == 0 && getErrPair8x8[0] != nullptr && T <= kZeroAlwaysTakenT;
}

// Find8x8BothIn where SideBySide holds: both searches measure the same
// starting candidates (the zero vector, the record's vector, which is then
// the zero vector's, the neighbours' prediction, the left and the upper
// neighbours' vectors; repeats skipped) unless an early stop ends one, so
// a candidate both still measure is measured in both references in one
// pass of the paired form, which gives each the error of its own kernel.
// Each search still stops, and measures, exactly where it would alone;
// the second works on rec as before, the first on a record of its own.
int32_t Find8x8BothSideBySide(const _CodecInstanceStruct* inst, uint8_t* src, BlockMotionRecord* rec, int32_t bx,
                              int32_t by, const BlockMotionRecord* outside, int32_t T) {
  using namespace zorl::search;
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t x = 8 * bx, y = 8 * by;
  Get8x8Block(inst->InputY + static_cast<intptr_t>(y) * W + x, src, W);
  rec->FieldVectors = 0;
  rec->AltRef = 1;
  rec->BlockCost = kNoCandidate;
  // The first search's record holds only the fields its search reads and
  // writes: a whole copy of *rec read it back in wide loads straight after
  // the narrower stores above, which cannot be forwarded to them, and each
  // block waited for those stores to be written out.
  BlockMotionRecord first;
  first.VecX = rec->VecX;
  first.VecY = rec->VecY;
  first.BlockCost = kNoCandidate;
  const BlockTest tests[2] = {{inst, inst->RefY, src, &first, x, y, T}, {inst, inst->PrevY, src, rec, x, y, 2 * T}};
  // Both searches keep their state in locals until they end (see
  // Diamond8x8); SideBySide holds everything FastDiamond8x8 asks.
  Diamond8x8 da(tests[0]), db(tests[1]);
  bool open[2] = {true, true};
  // Measures (cx, cy) in the searches still open and offers it to them;
  // true once both have stopped.
  const auto step = [&](int32_t cx, int32_t cy) __attribute__((always_inline)) {
    const Position p = FramePosition(x, y, cx, cy);
    const bool inside = InsideInactiveArea(W, H, p.px, p.py);
    const intptr_t at = static_cast<intptr_t>(p.qy) * W + p.qx;
    const int32_t phase = 3 - p.hx - 2 * p.hy;
    if (open[0] && open[1]) {
      int32_t e[2] = {kNoCandidate, kNoCandidate};
      if (inside) getErrPair8x8[phase](tests[0].ref + at, tests[1].ref + at, src, W, e);
      open[0] = da.Start(cx, cy, e[0]);
      open[1] = db.Start(cx, cy, e[1]);
    } else if (open[0]) {
      open[0] = da.Start(cx, cy, inside ? getErrBlock8x8[phase](tests[0].ref + at, src, W, 8) : kNoCandidate);
    } else {
      open[1] = db.Start(cx, cy, inside ? getErrBlock8x8[phase](tests[1].ref + at, src, W, 8) : kNoCandidate);
    }
    return !open[0] && !open[1];
  };
  // The better of the two records' outcomes.
  const auto choose = [&]() {
    const int32_t firstCost = first.BlockCost, secondCost = rec->BlockCost;
    if (static_cast<int64_t>(secondCost) + 2 * static_cast<int64_t>(T) < firstCost) return secondCost;
    rec->AltRef = 0;
    rec->VecX = first.VecX;
    rec->VecY = first.VecY;
    rec->BlockCost = firstCost;
    return firstCost;
  };
  const auto finish = [&]() {
    da.Store(&first);
    db.Store(rec);
    return choose();
  };
  const bool stopped = step(kZeroVector, kZeroVector);
  first.BlockZeroCost = da.cost;
  rec->BlockZeroCost = db.cost;
  if (stopped) return finish();
  const int32_t cols = W / 8;
  const BlockMotionRecord* left = bx > 0 ? rec - 1 : outside;
  const BlockMotionRecord* up = by > 0 ? rec - cols : outside;
  const int32_t px = PredictComponent(left->VecX, up->VecX), py = PredictComponent(left->VecY, up->VecY);
  const auto same = [](int32_t ax, int32_t ay, int32_t bx2, int32_t by2) { return ax == bx2 && ay == by2; };
  const bool predNew = !same(px, py, kZeroVector, kZeroVector);
  if (predNew && step(px, py)) return finish();
  const bool leftNew = !same(left->VecX, left->VecY, kZeroVector, kZeroVector) && !same(left->VecX, left->VecY, px, py);
  if (leftNew && step(left->VecX, left->VecY)) return finish();
  const bool upNew = !same(up->VecX, up->VecY, kZeroVector, kZeroVector) && !same(up->VecX, up->VecY, px, py) &&
                     !same(up->VecX, up->VecY, left->VecX, left->VecY);
  if (upNew && step(up->VecX, up->VecY)) return finish();
  if (open[0] && open[1]) {
    BothDiamonds8x8(da, db);
  } else if (open[0]) {
    da.Finish();
  } else {
    db.Finish();
  }
  // A search that ended without reaching its T falls back.
  const bool reachedA = da.Store(&first), reachedB = db.Store(rec);
  if (open[0] && !reachedA) FallBack8x8(&first);
  if (open[1] && !reachedB) FallBack8x8(rec);
  return choose();
}

// Both references for one block (Find8x8Vector's rule) on the caller's
// source buffer.
int32_t Find8x8BothIn(const _CodecInstanceStruct* inst, uint8_t* src, BlockMotionRecord* rec, int32_t bx, int32_t by,
                      const BlockMotionRecord* outside, int32_t T) {
  if (SideBySide(inst, T)) return Find8x8BothSideBySide(inst, src, rec, bx, by, outside, T);
  rec->FieldVectors = 0;
  rec->AltRef = 0;
  const int32_t first = Find8x8VectorIn(inst, src, rec, bx, by, outside, T);
  const int16_t vx = rec->VecX, vy = rec->VecY;
  rec->AltRef = 1;
  // src still holds the block's source from the first search.
  const int32_t second = Find8x8VectorIn(inst, src, rec, bx, by, outside, 2 * T, true);
  if (static_cast<int64_t>(second) + 2 * static_cast<int64_t>(T) < first) return rec->BlockCost;
  rec->AltRef = 0;
  rec->VecX = vx;
  rec->VecY = vy;
  rec->BlockCost = first;
  return first;
}

// The split decision of macroblock (c, r): it reads the vectors of the
// blocks left of and above its own, and writes only its own four records.
void SplitMacroblock(const _CodecInstanceStruct* inst, uint8_t* src, int32_t c, int32_t r,
                     const BlockMotionRecord* outside, int32_t T8, int32_t Tsplit) {
  const int32_t cols = inst->Width / 8;
  BlockMotionRecord* records = inst->MotionRecords;
  const int32_t bx = 2 * c, by = 2 * r;
  // The source rows of a macroblock row lie a picture width apart, and by
  // the time this search reaches them the frame's earlier passes have
  // pushed them out of the near caches: each block's copy stalled on its
  // eight rows. Every fourth macroblock asks for the next 64 columns of
  // its sixteen rows, which the four macroblocks after it read. The rows of
  // both references about them (four more above and five below, for
  // vertical motion and half-pel reads) had left the near caches too, and
  // the starting candidates waited on them; they are asked for with the
  // source.
  if ((c & 3) == 0 && 16 * c + 64 < inst->Width) {
    PrefetchLines(inst->InputY, 16 * r, 16 * c + 64, inst->Width, 16);
    PrefetchLines(inst->RefY, 16 * r - 4, 16 * c + 64, inst->Width, 25);
    PrefetchLines(inst->PrevY, 16 * r - 4, 16 * c + 64, inst->Width, 25);
  }
  BlockMotionRecord* head = &records[static_cast<intptr_t>(by) * cols + bx];
  const uint8_t savedDual = head->FieldVectors;
  const uint8_t savedAlt = head->AltRef;
  int64_t sum = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t x = bx + (k & 1), y = by + (k >> 1);
    sum += Find8x8BothIn(inst, src, &records[static_cast<intptr_t>(y) * cols + x], x, y, outside, T8);
  }
  if (inst->InterlacedCoding != 0 && savedDual == 1) sum -= T8;
  if (sum + Tsplit < head->Cost) {
    head->Cost = static_cast<int32_t>(sum);
    head->Mode = 0;
    head[1].Mode = 0;
    head[cols].Mode = 0;
    head[cols + 1].Mode = 0;
  } else {
    head->FieldVectors = savedDual;
    head->AltRef = savedAlt;
  }
}

// Asks ahead for the four records of macroblock (c, r), which its split
// decision reads and writes. On a team the records were last written by the
// threads that cleared them and searched their rows, each record on a line
// that another core held: taken on demand, they made the split search about
// 40% slower on a team than on one thread.
void PrefetchMacroblockRecords(const BlockMotionRecord* records, int32_t cols, int32_t c, int32_t r, bool owned) {
  const BlockMotionRecord* head = &records[static_cast<intptr_t>(2 * r) * cols + 2 * c];
  PrefetchForWriting(head, owned);
  PrefetchForWriting(head + 1, owned);
  PrefetchForWriting(head + cols, owned);
  PrefetchForWriting(head + cols + 1, owned);
}

}  // namespace

int32_t MVTest8x8F(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t x, int32_t y,
                   int32_t cx, int32_t cy, int32_t T) {
  return Test8x8(inst, inst->SearchRef, src, rec, x, y, cx, cy, T);
}

int32_t Find8x8VectorF(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                       const BlockMotionRecord* outside, int32_t T) {
  inst->SearchRef = BlockReference(inst, rec);
  return Find8x8VectorIn(inst, inst->SearchBlocks[0], rec, bx, by, outside, T);
}

int32_t Find8x8Vector(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                      const BlockMotionRecord* outside, int32_t T) {
  const int32_t cost = Find8x8BothIn(inst, inst->SearchBlocks[0], rec, bx, by, outside, T);
  // The second reference was searched last.
  inst->SearchRef = inst->PrevY;
  return cost;
}

int32_t MVPreciseLoop8x8(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t bx,
                         int32_t by, int32_t level, int32_t T) {
  BlockTest test{inst, inst->SearchRef, src, rec, 8 * bx, 8 * by, T};
  if (zorl::search::LevelBlockDiamond(test, level, T)) return 1;
  FallBack8x8(rec);
  return 1;
}

int32_t MVSearchLoopNew8x8(_CodecInstanceStruct* inst) {
  const int32_t W = inst->Width, H = inst->Height;
  if (H < 8 || W < 16) return 0;
  const int32_t T8 = MotionBiasThreshold(inst, 20.0);
  const int32_t Tsplit = MotionBiasThreshold(inst, 100.0);

  // Stands in for a neighbour beyond the picture edge.
  BlockMotionRecord outside{};
  outside.VecX = kZeroVector;
  outside.VecY = kZeroVector;

  const int32_t mbRows = H >> 4, mbCols = W >> 4;
  if (inst->Threads == 0 || mbRows < 2) {
    for (int32_t r = 0; r < mbRows; ++r) {
      for (int32_t c = 0; c < mbCols; ++c) SplitMacroblock(inst, inst->SearchBlocks[0], c, r, &outside, T8, Tsplit);
    }
  } else {
    // Pairs of macroblock rows, taken in order by whichever thread is free.
    // A thread walks both rows of its pair, the lower a macroblock behind
    // the upper, and the pairs run as a wavefront, each upper row level
    // with the lower row of the pair above: a macroblock reads only the
    // vectors left of and above its own, so every row sees what the
    // one-row-at-a-time order would have shown it. With a thread per row,
    // rows of one cost kept catching up with the row above and waiting;
    // now only every other row waits for another thread, and a thread held
    // up by the machine delays no fixed share of the rows. A pair publishes
    // every kPublishedMacroblocks (see LineWavefront). A row asks for the
    // records of the macroblock kRecordsAhead on (see
    // PrefetchMacroblockRecords); alone, a thread finds them still in its
    // own caches, and the asking gained nothing there.
    constexpr int32_t kPublishedMacroblocks = 4;
    constexpr int32_t kRecordsAhead = 2;
    const int32_t pairs = (mbRows + 1) / 2;
    const int32_t cols = W / 8;
    const bool owned = zorl::platform::HasPrefetchForWrite();
    LineWavefront wavefront(pairs, mbCols, kPublishedMacroblocks);
    std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    {
      alignas(64) uint8_t src[64];
      const auto split = [&](int32_t c, int32_t r) {
        if (c + kRecordsAhead < mbCols) {
          PrefetchMacroblockRecords(inst->MotionRecords, cols, c + kRecordsAhead, r, owned);
        }
        SplitMacroblock(inst, src, c, r, &outside, T8, Tsplit);
      };
      for (int32_t pair = next++; pair < pairs; pair = next++) {
        const int32_t upper = 2 * pair;
        wavefront.WalkPair(
            pair, mbCols, 0, 1, upper + 1 < mbRows, [&](int32_t c) { split(c, upper); },
            [&](int32_t c) { split(c, upper + 1); });
      }
    }
  }
  // The second reference was searched last.
  if (mbRows > 0 && mbCols > 0) inst->SearchRef = inst->PrevY;
  return 0;
}
