// Portable block-edge deblocking kernels.
#include "Lib/common/deblock_kernels.h"

#include <cstddef>
#include <cstring>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"

const int32_t BETA_TABLE[32] = {0, 0, 0, 0, 0, 0, 0, 0, 3,  3,  3,  4,  4,  4,  6,  6,
                                6, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

const uint8_t CLIP_TBL[108] = {
    // class 0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // class 1
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 5, 5,
    // class 2
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 7, 8, 9,
    // padding
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Same value as the shared CLIP_BYTE lookup wherever that table is defined,
// and safe for any argument.
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Filters one line of pixels across an edge. `e` points at q0; `across` is
// the distance from one pixel of the line to the next away from the edge
// (1 for a row, the pitch for a column), so q_k = e[k * across] and
// p_k = e[-(k + 1) * across]. cq and cp are the clip limits of the two sides;
// the slot kernels pass the class-2 limit for both.
inline void FilterEdgeLine(uint8_t* e, std::ptrdiff_t across, int32_t s, bool strongAllowed, int32_t outer,
                           int32_t cq, int32_t cp) {
  auto q = [&](int k) -> int32_t { return e[k * across]; };
  auto p = [&](int k) -> int32_t { return e[-(k + 1) * across]; };
  const int32_t beta = BETA_TABLE[2 * s];
  const int32_t q0 = q(0), q1 = q(1), p0 = p(0), p1 = p(1);
  if (Abs(q0 - q1) > beta || Abs(p0 - p1) > beta) return;

  const int32_t delta = (4 * (q0 - p0) + p1 - q1 + 4) >> 3;
  // The flat runs examine q2.., p2.. up to (not including) the limit.
  const int32_t limit = s >= 12 ? 11 - (s >> 1) : 6;
  int32_t j = 2;
  while (j < limit && Abs(q0 - q(j)) <= beta) ++j;
  int32_t k = 2;
  while (k < limit && Abs(p0 - p(k)) <= beta) ++k;

  uint8_t* const P0 = e - across;
  uint8_t* const P1 = e - 2 * across;
  uint8_t* const P2 = e - 3 * across;
  uint8_t* const Q0 = e;
  uint8_t* const Q1 = e + across;
  uint8_t* const Q2 = e + 2 * across;

  if (s < 12) {
    const int32_t step = Abs(q0 - p0);
    if (strongAllowed && j == 6 && k == 6 && step >= 2 && step < 3 * s) {
      const int32_t p2 = p(2), p3 = p(3), q2 = q(2), q3 = q(3);
      const int32_t np0 = (26 * (p1 + p0 + q0) + 25 * (q1 + p2) + 64) >> 7;
      const int32_t np1 = (26 * (np0 + p1 + p2) + 25 * (q0 + p3) + 64) >> 7;
      const int32_t nq0 = (26 * (q0 + q1 + p0) + 25 * (p1 + q2) + 64) >> 7;
      const int32_t nq1 = (26 * (q1 + q2 + nq0) + 25 * (p0 + q3) + 64) >> 7;
      *P0 = static_cast<uint8_t>(np0);
      *P1 = static_cast<uint8_t>(np1);
      *Q0 = static_cast<uint8_t>(nq0);
      *Q1 = static_cast<uint8_t>(nq1);
      if (outer != 0) {
        *P2 = static_cast<uint8_t>((26 * (np1 + p2 + p3) + 25 * (np0 + p2) + 64) >> 7);
        *Q2 = static_cast<uint8_t>((26 * (nq1 + q2 + q3) + 25 * (nq0 + q2) + 64) >> 7);
      }
      return;
    }
  }

  const int32_t tc = (cq + cp + j + k) >> 1;
  const int32_t d = Clamp(delta, -tc, tc);
  *P0 = static_cast<uint8_t>(Clamp255(p0 + d));
  *Q0 = static_cast<uint8_t>(Clamp255(q0 - d));
  if (s < 12) {
    // The corrections move p1 / q1 at most halfway towards the mean of their
    // neighbours, so they stay within 0..255.
    if (k == 6) *P1 = static_cast<uint8_t>(p1 + Clamp((p0 + p(2) - 2 * p1) >> 1, -cp, cp));
    if (j == 6) *Q1 = static_cast<uint8_t>(q1 + Clamp((q0 + q(2) - 2 * q1) >> 1, -cq, cq));
  }
}

// Eight lines of an edge: rows (vertical edge) or columns (horizontal edge).
inline void FilterEdge8(uint8_t* edge, int32_t pitch, bool horizontalEdge, int32_t s, bool strongAllowed,
                        int32_t outer, int32_t cq, int32_t cp) {
  const std::ptrdiff_t across = horizontalEdge ? pitch : 1;
  const std::ptrdiff_t along = horizontalEdge ? 1 : pitch;
  for (int line = 0; line < 8; ++line) {
    FilterEdgeLine(edge + line * along, across, s, strongAllowed, outer, cq, cp);
  }
}

// [1 14 1] smoothing of p0 and q0 on eight lines, from the values before the
// change. The weights sum to 16, so the results need no clamp.
inline void FixedEdgeSmooth(uint8_t* edge, std::ptrdiff_t across, std::ptrdiff_t along) {
  for (int line = 0; line < 8; ++line) {
    uint8_t* e = edge + line * along;
    const int32_t a = e[-across], b = e[0];
    const int32_t p1 = e[-2 * across], q1 = e[across];
    e[-across] = static_cast<uint8_t>((b + 14 * a + p1 + 7) >> 4);
    e[0] = static_cast<uint8_t>((a + 14 * b + q1 + 7) >> 4);
  }
}

}  // namespace

void C_FilterVert(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                  int32_t outer) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  const int32_t clip = CLIP_TBL[64 + 2 * s];
  FilterEdge8(edge, pitch, false, s, noStrong == 0, outer, clip, clip);
}

void C_FilterHoriz(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                   int32_t outer) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  const int32_t clip = CLIP_TBL[64 + 2 * s];
  FilterEdge8(edge, pitch, true, s, noStrong == 0, outer, clip, clip);
}

void C_EdgeLoop(uint8_t* edge, int32_t strength, int32_t noStrong, int32_t qClass, int32_t pClass, int32_t force,
                int32_t direction, int32_t pitch, int32_t outer) {
  if (qClass == 0 && pClass == 0 && force == 0) return;
  const int32_t s = zorl::ClampDeblockStrength(strength);
  // Classes outside the three rows of the table would read past it.
  const int32_t qc = Clamp(qClass, 0, 2), pc = Clamp(pClass, 0, 2);
  const int32_t cq = CLIP_TBL[32 * qc + 2 * s];
  const int32_t cp = CLIP_TBL[32 * pc + 2 * s];
  const bool strongAllowed = noStrong == 0 && (qc == 2 || pc == 2);
  FilterEdge8(edge, pitch, direction != 0, s, strongAllowed, outer, cq, cp);
}

void C_FilterDemosquito(const uint8_t* window, int32_t threshold, uint8_t* block, int32_t pitch) {
  int32_t mx = window[0], mn = window[0];
  for (int i = 1; i < 100; ++i) {
    if (window[i] > mx) mx = window[i];
    if (window[i] < mn) mn = window[i];
  }
  if (mx - mn < threshold) return;

  const int32_t mid = (mx + mn + 1) >> 1;
  uint8_t high[100];
  for (int i = 0; i < 100; ++i) high[i] = window[i] >= mid ? 1 : 0;

  const int32_t reach = threshold >> 2;
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 8; ++x) {
      const int c = (r + 1) * 10 + x + 1;
      const int classes = high[c - 11] + high[c - 10] + high[c - 9] + high[c - 1] + high[c] + high[c + 1] +
                          high[c + 9] + high[c + 10] + high[c + 11];
      if (classes != 0 && classes != 9) continue;
      const int32_t ctr = window[c];
      const int32_t diagonal = window[c - 11] + window[c - 9] + window[c + 9] + window[c + 11];
      const int32_t direct = window[c - 10] + window[c - 1] + window[c + 1] + window[c + 10];
      int32_t v = (diagonal + 2 * direct + 4 * ctr + 7) >> 4;
      if (v < ctr - reach) v = ctr - reach;
      if (v > ctr + reach) v = ctr + reach;
      block[r * pitch + x] = static_cast<uint8_t>(Clamp255(v));
    }
  }
}

void C_FilterDemosquitoInPlace(uint8_t* block, int32_t threshold, int32_t pitch) {
  alignas(16) uint8_t window[112];
  C_Get10x10Block(window, block, pitch);
  C_FilterDemosquito(window, threshold, block, pitch);
}

void FilterVertA(uint8_t* edge, int32_t pitch) { FixedEdgeSmooth(edge, 1, pitch); }

void FilterHorizA(uint8_t* edge, int32_t pitch) {
  // The four rows across the edge, copied before either changed row is
  // written: the eight columns are then independent of each other and of
  // the pitch, and the compiler takes them together.
  const std::ptrdiff_t across = pitch;
  uint8_t p1[8], p0[8], q0[8], q1[8], np0[8], nq0[8];
  std::memcpy(p1, edge - 2 * across, 8);
  std::memcpy(p0, edge - across, 8);
  std::memcpy(q0, edge, 8);
  std::memcpy(q1, edge + across, 8);
  for (int c = 0; c < 8; ++c) {
    np0[c] = static_cast<uint8_t>((q0[c] + 14 * p0[c] + p1[c] + 7) >> 4);
    nq0[c] = static_cast<uint8_t>((p0[c] + 14 * q0[c] + q1[c] + 7) >> 4);
  }
  std::memcpy(edge - across, np0, 8);
  std::memcpy(edge, nq0, 8);
}

void Filter10x10(uint8_t* block, int32_t pitch, int32_t q, int32_t bx, int32_t by, int32_t bw, int32_t bh) {
  alignas(16) uint8_t window[112];
  Get10x10Block(window, block, pitch);
  zorl::ReplicateWindowRing(window, bx == 0, by == 0, bx == bw - 1, by == bh - 1);
  FilterDemosquito(window, zorl::MosquitoThreshold(q), block, pitch);
}
