/*
 * Decodes AC and DC levels one binary decision at a time. Each decision goes through Counted,
 * which raises the caller's count before decoding, so the count also covers blocks that end in an
 * error. Levels written before an AC error stay in the block.
 */
#include "tests/support/residual_levels_reference.h"

namespace zorl::test {

namespace {

struct Counted {
  AC_CoderState* s;
  int64_t* n;
  int32_t operator()(int32_t context) {
    ++*n;
    return AC_Decode_Bit(s, context);
  }
};

}  // namespace

int32_t ReferenceAcLevels(int32_t base, int32_t N, int16_t* block, AC_CoderState* ac, const int16_t* C,
                          int64_t* decisions) {
  if (N < 2) return 1;
  if (N > 64) return -1;
  Counted bit{ac, decisions};
  const int32_t t = N >= 37 ? 2 : 3;
  int32_t b = 1;
  int32_t i = 1;
  while (i < N) {
    if (C[i] == 0) {
      i = i + 1;
      continue;
    }
    if (bit(base + b + 128) == 1) return i;
    if (i < N - 1) {
      int32_t j = 0;
      bool level = false;
      while (!level) {
        if (C[i] != 0) {
          if (bit(2 * b + 2 * j + (j < t ? 1 : 0)) == 1) {
            level = true;
            continue;
          }
          j = j + 1;
        }
        i = i + 1;
        // Reaching the last position ends the run without a decision: the block was not ended, so
        // a level must follow.
        if (i == N - 1) level = true;
      }
    }
    int32_t magnitude;
    if (C[i] == 1 || bit(8 * i + 256) == 1) {
      magnitude = 1;
    } else {
      int32_t mantissa = 0;
      int32_t K = 0;
      int32_t stop = 0;
      // Each round reads one mantissa bit, lowest first, then a stop bit. One round gives 2..3,
      // two give 4..7; the limit of 14 keeps the magnitude within 32767.
      while (stop == 0) {
        if (K == 14) return -1;
        mantissa |= bit(1000 + K) << K;
        stop = bit(8 * i + 257 + K);
        K = K + 1;
      }
      magnitude = (1 << K) + mantissa;
    }
    block[i] = static_cast<int16_t>(bit(1023) == 1 ? -magnitude : magnitude);
    b = i + 1;
    i = i + 1;
  }
  return N;
}

bool ReferenceDcLevel(int32_t prediction, AC_CoderState* dc, int32_t intra, int16_t* level, int64_t* decisions) {
  Counted bit{dc, decisions};
  int32_t base = prediction;
  int32_t u = prediction < 0 ? 2 : 0;
  if (bit(1023) == 1) {
    base = 0;
    u = 1;
  }
  const int32_t X = 4 * (intra != 0 ? 1 : 0) + u;
  int32_t value = base;
  if (bit(16 * X) == 0) {
    int32_t K = 0;
    int32_t one = 0;
    while (one == 0) {
      K = K + 1;
      if (K > 15) return false;
      one = bit(16 * X + K);
    }
    // A zero difference was already signalled above, so G - 1 starts at 1: K = 1 gives 1..2, K = 2
    // gives 3..6.
    int32_t G = 1 << K;
    for (int32_t j = 0; j < K; ++j) G |= bit(512 + j) << j;
    value = bit(1022 - X) == 1 ? base - (G - 1) : base + (G - 1);
  }
  if (value < -32768 || value > 32767) return false;
  *level = static_cast<int16_t>(value);
  return true;
}

}  // namespace zorl::test
