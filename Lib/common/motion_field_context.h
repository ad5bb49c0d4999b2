// Context rules the motion-field coder and decoder share: section indices,
// neighbour choice, group sides and the value predictions. Internal to the
// codec library.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "Lib/common/arith_binary.h"
#include "Lib/common/block_measures.h"
#include "Lib/common/motion_record.h"

namespace zorl::motion_field {

constexpr int32_t kMotionSections = 5;
// Coder index of each section (section id 16 + index).
enum : int { kSign = 0, kChoice = 1, kMagX = 2, kMagY = 3, kFlags = 4 };
constexpr int32_t kBitContextBase = 512;
constexpr int32_t kMaxComponent = 8191;
constexpr int32_t kFillStart = 128;

inline bool InRange(int64_t v) { return v >= 0 && v <= kMaxComponent; }

// Mean of two biased components, halves rounded away from zero.
inline int32_t Predict(int32_t a, int32_t b) { return AverageBiasedComponents(a, b); }

inline BlockMotionRecord DefaultRecord() {
  BlockMotionRecord r{};
  r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
  r.Mode = 1;
  return r;
}

struct Neighbours {
  const BlockMotionRecord* a;
  const BlockMotionRecord* b;
};

inline Neighbours NeighboursOf(const BlockMotionRecord* records, int32_t cols, int32_t x, int32_t y,
                               const BlockMotionRecord* fallback) {
  const BlockMotionRecord* left = x > 0 ? &records[static_cast<int64_t>(y) * cols + x - 1] : nullptr;
  const BlockMotionRecord* up = y > 0 ? &records[static_cast<int64_t>(y - 1) * cols + x] : nullptr;
  return {left ? left : (up ? up : fallback), up ? up : (left ? left : fallback)};
}

// Side of the group a mode heads: 2x2, 4x4, 8x8 blocks; 1 for a lone block.
inline int32_t GroupSide(uint32_t mode) { return mode >= 1 && mode <= 3 ? 1 << mode : 1; }

// Prediction of a fill value: the mean of the neighbours that are fill
// blocks, or the running default when neither is.
inline int32_t FillPrediction(int32_t a, bool aFill, int32_t b, bool bFill, int32_t running) {
  if (aFill && bFill) return (a + b + 1) >> 1;
  if (aFill) return a;
  if (bFill) return b;
  return running;
}

// ---- Gamma-coded magnitudes ----

// On a writer the caller keeps (one per record), as the field's loop codes.
[[gnu::always_inline]] inline void CodeMagnitude(zorl::arith::DecisionWriter& coder, uint32_t m, int32_t base) {
  // floor(log2 m), as the class table gives it for m <= 8191.
  const int32_t k = std::bit_width(m) - 1;
  for (int32_t i = 0; i < k; ++i) coder.Bit(0, base + i);
  coder.Bit(1, base + k);
  for (int32_t i = 0; i < k; ++i) coder.Bit((m >> i) & 1u, kBitContextBase + i);
}

inline void CodeMagnitude(AC_CoderState* coder, uint32_t m, int32_t base) {
  zorl::arith::DecisionWriter writer(coder);
  CodeMagnitude(writer, m, base);
}

// A signed difference: its sign (when not 0) in context b, then the
// gamma-coded magnitude + 1 from context 16 b. On writers of two distinct
// records. Out of line: inlined at each of the field coder's calls, its
// loops left too many values in flight for the registers.
// The magnitude's run of decisions goes through a local borrower: the
// caller's writer is reached by reference and would be reloaded after every
// context store. noexcept: a call that may throw makes the caller's writers'
// destructors landing pads, and the caller then keeps its writers in memory,
// storing them at every decision.
[[gnu::noinline]] inline void CodeSigned(int32_t v, zorl::arith::DecisionWriter& magnitude,
                                         zorl::arith::DecisionWriter& sign, int32_t b) noexcept {
  if (v != 0) sign.Bit(v < 0 ? 1u : 0u, b);
  const int64_t abs = v < 0 ? -static_cast<int64_t>(v) : v;
  zorl::arith::DecisionWriter local(magnitude, zorl::arith::DecisionWriter::Borrow{});
  CodeMagnitude(local, static_cast<uint32_t>(abs + 1), 16 * b);
}

// A vector component's difference: zero is a lone decision (no sign,
// magnitude 1), coded in place rather than through the call.
[[gnu::always_inline]] inline void CodeDifference(int32_t v, zorl::arith::DecisionWriter& magnitude,
                                                  zorl::arith::DecisionWriter& sign, int32_t b) noexcept {
  if (v == 0) {
    magnitude.Bit(1, 16 * b);
    return;
  }
  CodeSigned(v, magnitude, sign, b);
}

// A vector against its prediction (px, py), or against the zero vector when
// that is cheaper, with the choice coded first. On writers of four distinct
// records.
[[gnu::always_inline]] inline void CodeVector(int32_t x, int32_t y, int32_t px, int32_t py,
                                              zorl::arith::DecisionWriter& sign, zorl::arith::DecisionWriter& choice,
                                              zorl::arith::DecisionWriter& xCoder,
                                              zorl::arith::DecisionWriter& yCoder) {
  const int64_t absolute = std::abs(int64_t{x} - kZeroVector) + std::abs(int64_t{y} - kZeroVector);
  const int64_t differential = std::abs(int64_t{x} - px) + std::abs(int64_t{y} - py);
  int32_t dx, dy, cls;
  if (absolute < differential + 2) {
    choice.Bit(1, 0);
    dx = x - kZeroVector;
    dy = y - kZeroVector;
    cls = 1;
  } else {
    choice.Bit(0, 0);
    dx = x - px;
    dy = y - py;
    cls = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
  }
  CodeDifference(dx, xCoder, sign, cls);
  CodeDifference(dy, yCoder, sign, cls);
}

// The signed difference, or false when the gamma prefix ran past
// kMaxGammaPrefix (the value would be out of range whatever followed).
// On readers the caller keeps, of two distinct records.
[[gnu::always_inline]] inline bool DecodeSigned(zorl::arith::DecisionReader& holder,
                                                zorl::arith::DecisionReader& sign, int32_t cls, int32_t* value) {
  // The magnitude's run goes through a local borrower (see
  // DecisionReader::Borrow).
  zorl::arith::DecisionReader magnitude(holder, zorl::arith::DecisionReader::Borrow{});
  const int32_t base = 16 * cls;
  int32_t k = 0;
  while (magnitude.Bit(base + k) == 0) {
    if (++k == kMaxGammaPrefix) return false;
  }
  // The magnitude's low bits and the sign are near even odds and taken
  // without a branch on their values.
  int32_t m = 1 << k;
  for (int32_t i = 0; i < k; ++i) m |= static_cast<int32_t>(magnitude.EvenBit(kBitContextBase + i)) << i;
  int32_t v = m - 1;
  if (m > 1) {
    const int32_t negative = -static_cast<int32_t>(sign.EvenBit(cls));
    v = (v ^ negative) - negative;
  }
  *value = v;
  return true;
}

// The same on two records, which may be one.
inline bool DecodeSigned(AC_CoderState* magnitude, AC_CoderState* sign, int32_t cls, int32_t* value) {
  const int32_t base = 16 * cls;
  int32_t m;
  {
    zorl::arith::DecisionReader reader(magnitude);
    int32_t k = 0;
    while (reader.Bit(base + k) == 0) {
      if (++k == kMaxGammaPrefix) return false;
    }
    m = 1 << k;
    for (int32_t i = 0; i < k; ++i) m |= static_cast<int32_t>(reader.Bit(kBitContextBase + i)) << i;
  }
  int32_t v = m - 1;
  if (m > 1 && AC_Decode_Bit(sign, cls) != 0) v = -v;
  *value = v;
  return true;
}

}  // namespace zorl::motion_field
