// One macroblock's motion description: the best vector into the first
// reference, then whether the second reference, a pair of field vectors, an
// averaged pair or the zero vector after removing a brightness change beats
// it. Every candidate must beat the current best by more than T, so costs
// that are nearly equal keep the earlier, cheaper-to-code description.
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/macroblock_vector_decision.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"

namespace zorl::search {

namespace {

constexpr int32_t Z = kZeroVector;

struct Vector {
  int32_t x, y;
};

Vector Predictor(int32_t la, int32_t lb, int32_t ua, int32_t ub) {
  return {PredictComponent(la, ua), PredictComponent(lb, ub)};
}

void ResetBest(BlockMotionRecord* r) {
  r->Cost = kNoCandidate;
  r->Vec16X = -1;
  r->Vec16Y = -1;
}

bool IsBest(const BlockMotionRecord* r, Vector v) { return r->Vec16X == v.x && r->Vec16Y == v.y; }

// Stage 1 against the first reference. Returns false when the macroblock is
// finished (zero vector good enough, or the fast mode).
bool FirstReference(const Macroblock& mb, int32_t mode, int32_t budget) {
  BlockMotionRecord* r = mb.head;
  const CandidateTest test{mb.inst, mb.P0, mb.W, mb.H, mb.block, r, mb.x, mb.y, mb.T, false};
  test.TryZero();
  r->ZeroCost = r->Cost;
  if (r->Cost <= mb.T) return false;

  const Vector pred = Predictor(mb.left->Vec16X, mb.left->Vec16Y, mb.up->Vec16X, mb.up->Vec16Y);
  const bool predAccepted = !IsBest(r, pred) && test.Try(pred.x, pred.y);

  if (mode == -1) {
    if (r->Cost > mb.T) {
      const Vector centre{r->Vec16X, r->Vec16Y};
      test.Try(r->VecX, r->VecY);
      Cross(test, centre.x, centre.y);
    }
    return false;
  }
  if (r->Cost <= mb.T) return true;
  if (!predAccepted) {
    SmallDiamond(test, 16);
    if (r->Cost <= mb.T) return true;
  }
  const Vector tries[3] = {{mb.left->Vec16X, mb.left->Vec16Y}, {mb.up->Vec16X, mb.up->Vec16Y}, {r->VecX, r->VecY}};
  for (const Vector& v : tries) {
    test.Try(v.x, v.y);
    if (r->Cost <= mb.T) return true;
  }
  LevelDiamond(test, budget, 3);
  return true;
}

// Stage 2 against the second reference; (x0, y0) and (x1, y1) receive the
// two references' vectors.
void SecondReference(const Macroblock& mb, int32_t budget, Vector* first, Vector* second) {
  BlockMotionRecord* r = mb.head;
  const int32_t cost0 = r->Cost;
  *first = {r->Vec16X, r->Vec16Y};
  const uint8_t dual0 = r->FieldVectors;
  const int16_t mv2x = r->Vec2X, mv2y = r->Vec2Y;

  ResetBest(r);
  const CandidateTest test{mb.inst, mb.P1, mb.W, mb.H, mb.block, r, mb.x, mb.y, mb.T, false};
  test.TryZero();
  const Vector pred = Predictor(mb.left->Vec16X, mb.left->Vec16Y, mb.up->Vec16X, mb.up->Vec16Y);
  if (!IsBest(r, pred)) test.Try(pred.x, pred.y);
  SmallDiamond(test, budget);
  if (r->Cost > mb.T) {
    const Vector tries[3] = {{mb.left->Vec16X, mb.left->Vec16Y}, {mb.up->Vec16X, mb.up->Vec16Y}, *first};
    bool done = false;
    for (const Vector& v : tries) {
      test.Try(v.x, v.y);
      if (r->Cost <= mb.T) {
        done = true;
        break;
      }
    }
    if (!done) SmallDiamond(test, budget);
  }

  *second = {r->Vec16X, r->Vec16Y};
  if (r->Cost + mb.T < cost0) {
    r->AltRef = 1;
    r->FieldVectors = 0;
    return;
  }
  r->Cost = cost0;
  r->Vec16X = static_cast<int16_t>(first->x);
  r->Vec16Y = static_cast<int16_t>(first->y);
  r->FieldVectors = dual0;
  r->Vec2X = mv2x;
  r->Vec2Y = mv2y;
}

// One field's search; returns its cost, the vector in *v.
int32_t SearchField(const Macroblock& mb, int32_t budget, const Vector (&tries)[3], Vector* v) {
  BlockMotionRecord* r = mb.head;
  ResetBest(r);
  const CandidateTest test{mb.inst, mb.P0, mb.W, mb.H, mb.fieldBlock, r, mb.x, mb.y, mb.T, true};
  test.TryZero();
  if (r->Cost > mb.T) {
    bool done = false;
    for (const Vector& t : tries) {
      test.Try(t.x, t.y);
      if (r->Cost <= mb.T) {
        done = true;
        break;
      }
    }
    if (!done) LevelDiamond(test, budget, 3);
  }
  *v = {r->Vec16X, r->Vec16Y};
  return r->Cost;
}

// Stage 3: a pair of 16x8 field vectors into the first reference.
void Fields(const Macroblock& mb, int32_t budget, Vector first, Vector second) {
  BlockMotionRecord* r = mb.head;
  if (mb.left->FieldVectors == 0 && mb.up->FieldVectors == 0 && CheckBlockInterlaced(mb.block) == 0) return;

  const BlockMotionRecord saved = *r;
  const uint8_t* src = mb.source + static_cast<intptr_t>(mb.y) * mb.W + mb.x;

  Get16x8Block(src, mb.fieldBlock, 2 * mb.W);
  const Vector topTries[3] = {first, second,
                              Predictor(mb.left->Vec16X, mb.left->Vec16Y, mb.up->Vec16X, mb.up->Vec16Y)};
  Vector top;
  const int32_t topCost = SearchField(mb, budget, topTries, &top);

  Get16x8Block(src + mb.W, mb.fieldBlock, 2 * mb.W);
  const Vector bottomTries[3] = {second, first, Predictor(mb.left->Vec2X, mb.left->Vec2Y, mb.up->Vec2X, mb.up->Vec2Y)};
  Vector bottom;
  const int32_t bottomCost = SearchField(mb, budget, bottomTries, &bottom);

  if (mb.fieldPenalty + topCost + bottomCost < saved.Cost) {
    r->Vec16X = static_cast<int16_t>(top.x);
    r->Vec16Y = static_cast<int16_t>(top.y);
    r->Vec2X = static_cast<int16_t>(bottom.x);
    r->Vec2Y = static_cast<int16_t>(bottom.y);
    r->FieldVectors = 1;
    r->AltRef = 0;
    r->Cost = topCost + bottomCost;
    return;
  }
  r->Vec16X = saved.Vec16X;
  r->Vec16Y = saved.Vec16Y;
  r->Cost = saved.Cost;
  r->FieldVectors = saved.FieldVectors;
  r->AltRef = saved.AltRef;
  r->Vec2X = saved.Vec2X;
  r->Vec2Y = saved.Vec2Y;
}

// Stage 4: the averaged pair.
void AveragedPair(const Macroblock& mb, Vector first, Vector second) {
  BlockMotionRecord* r = mb.head;
  // mb.block still holds the macroblock: the stages before read it only
  // (the fields are copied to a block of their own).
  int32_t v0x = first.x, v0y = first.y, v1x = second.x, v1y = second.y;
  const int32_t bias = 4 * mb.T;
  const int32_t e = FindInterpolatedError(mb.P0, mb.P1, mb.W, mb.H, r, mb.block, mb.predictions, mb.x, mb.y,
                                          mb.bandFirstRow, &v0x, &v0y, &v1x, &v1y, bias);
  if (e + bias < r->Cost) {
    r->AltRef = 1;
    r->FieldVectors = 1;
    r->Vec16X = static_cast<int16_t>(v0x);
    r->Vec16Y = static_cast<int16_t>(v0y);
    r->Vec2X = static_cast<int16_t>(v1x);
    r->Vec2Y = static_cast<int16_t>(v1y);
    r->Cost = e + bias;
  }
}

// The error of the prediction at refAt once the macroblock's rounded mean
// difference to it is taken out. mb.block still holds the macroblock (the
// stages before only read it); without a processor form it is adjusted in
// place, with the prediction copied to mb.second, the last use of either
// before the next macroblock fetches its own.
int32_t DcAdjustedError(const Macroblock& mb, const uint8_t* refAt) {
  if (dcAdjustedError16x16 != nullptr) return dcAdjustedError16x16(mb.block, refAt, mb.W);
  Get16x16Block(refAt, mb.second, mb.W);
  GetDC_Ajusted16x16(mb.block, mb.second);
  return Copy16x16NA_E(refAt, mb.block, mb.W, 16);
}

// Stage 5: the zero vector once the mean brightness difference to the
// reference is taken out of the current block.
void ZeroAfterDcAdjustment(const Macroblock& mb) {
  BlockMotionRecord* r = mb.head;
  if (r->AltRef == 1 && r->FieldVectors == 1) return;
  if (!(r->Cost > mb.T)) return;
  if (r->FieldVectors == 0 && r->Vec16X == Z && r->Vec16Y == Z) return;
  const uint8_t* Pk = r->AltRef == 1 && r->FieldVectors == 0 ? mb.P1 : mb.P0;
  const uint8_t* refAt = Pk + static_cast<intptr_t>(mb.y) * mb.W + mb.x;
  if (!CandidateAllowed(mb.inst, mb.W, mb.H, mb.x, mb.y, mb.x, mb.x, mb.y, mb.y, 15)) return;
  const int32_t e = DcAdjustedError(mb, refAt);
  const int32_t bias = r->FieldVectors != 0 ? 0 : mb.T;
  if (e < kNoCandidate && e + bias < r->Cost) {
    r->Vec16X = Z;
    r->Vec16Y = Z;
    r->FieldVectors = 0;
    r->Cost = e;
  }
}

}  // namespace

void DecideMacroblockVector(const Macroblock& mb) {
  _CodecInstanceStruct* inst = mb.inst;
  const int32_t mode = inst->SearchMode;
  const int32_t budget = mode >= 1 ? 64 : 32;
  Vector first{Z, Z}, second{Z, Z};

  if (!FirstReference(mb, mode, budget)) return;

  const bool twoReferences = mode >= 0 && inst->RefreshMode == 0 && inst->MotionOption == 0;
  if (twoReferences) {
    SecondReference(mb, budget, &first, &second);
  } else {
    first = {mb.head->Vec16X, mb.head->Vec16Y};
    second = {mb.head->Vec2X, mb.head->Vec2Y};
  }
  if (mode != 0 && inst->InterlacedCoding != 0 && mb.head->Cost > mb.T) Fields(mb, budget, first, second);
  if (twoReferences) AveragedPair(mb, first, second);
  if (mode >= 1) ZeroAfterDcAdjustment(mb);
}

}  // namespace zorl::search
