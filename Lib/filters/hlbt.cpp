// The HLBT line and plane transforms (see hlbt.h). All line arithmetic is in
// single precision; the library is built without contraction, so no step is
// fused into a multiply-add and every build gives the same values.
#include "Lib/filters/hlbt.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/filters/lapped_windows.h"

using zorl::filters::PoolPlane;
using zorl::filters::RoundHalfAwayToInt16;

const int16_t HLBTWeigth[8] = {1, 2, 3, 4, 5, 6, 7, 8};

namespace {

// k1 and k2 weigh the odd terms of the 4-point DCT. Since k1^2 + k2^2 = 1/2, going forward and
// back yields half of a0 - a3 and of a1 - a2, just what the inverse adds and subtracts. h cancels
// r2, and ca, sa form a rotation (ca^2 + sa^2 = 1). A change to one of a pair breaks the round
// trip.
constexpr float k1 = static_cast<float>(0.2705980500730996);
constexpr float k2 = static_cast<float>(0.6532814824381907);
constexpr float r2 = static_cast<float>(1.4142135623731);
constexpr float ca = static_cast<float>(0.9557930147983);
constexpr float sa = static_cast<float>(0.2940403252323);
constexpr float q = static_cast<float>(0.353553390593274);
constexpr float h = static_cast<float>(0.70710678118655);

// Both directions apply this same test, so a line the forward transform skips is skipped by the
// inverse too. A multiple of 8 gives an even number of 4-value blocks, which are later combined in
// pairs.
bool Transformable(int32_t n) { return n >= 8 && n % 8 == 0; }

inline int16_t Round(float v) { return RoundHalfAwayToInt16(static_cast<double>(v)); }

}  // namespace

// Mirrors the ends, takes a DCT of each group of four, mixes neighbouring groups into blocks and
// folds block pairs into eight outputs. For eight values of 8, every F0 is 16 and each block's
// first value is 32, so y[0] = 64 * q = 22.6, stored as 23, and the other seven are 0.
void hlbtvec_msk(int16_t* line, int32_t n, float* scratchA, float* scratchB) {
  if (!Transformable(n)) return;
  // Symmetric extension by two values at each end.
  float* e = scratchA;
  e[0] = line[1];
  e[1] = line[0];
  for (int32_t i = 0; i < n; ++i) e[2 + i] = line[i];
  e[n + 2] = line[n - 1];
  e[n + 3] = line[n - 2];

  // 4-point DCT of every group of four; F[4g + k] is Fk of group g.
  const int32_t groups = n / 4 + 1;
  float* F = scratchB;
  for (int32_t g = 0; g < groups; ++g) {
    const float a0 = e[4 * g], a1 = e[4 * g + 1], a2 = e[4 * g + 2], a3 = e[4 * g + 3];
    F[4 * g] = (a0 + a3 + (a1 + a2)) / 2;
    F[4 * g + 2] = (a0 + a3 - (a1 + a2)) / 2;
    if (g == 0 || g == groups - 1) {
      // The extended ends are symmetric groups: no odd terms.
      F[4 * g + 1] = 0.0f;
      F[4 * g + 3] = 0.0f;
    } else {
      F[4 * g + 1] = (k2 * (a0 - a3) + k1 * (a1 - a2)) * r2;
      F[4 * g + 3] = k1 * (a0 - a3) - k2 * (a1 - a2);
    }
  }

  // Blocks straddling two groups, butterflied and rotated; written over e.
  const int32_t blocks = n / 4;
  float* c = scratchA;
  for (int32_t i = 0; i < blocks; ++i) {
    const float* g0 = F + 4 * i;
    const float* g1 = F + 4 * (i + 1);
    // An inner group gives its sums to the block on its left and its differences to the block on
    // its right. This sharing makes the transform lapped and lets the inverse recover both terms.
    const float b0 = g0[0] - g0[1], b1 = g0[2] - g0[3], b2 = g1[0] + g1[1], b3 = g1[2] + g1[3];
    const float a0 = b0 + b2, a1 = b1 + b3, a2 = b0 - b2, a3 = b1 - b3;
    c[4 * i] = a0;
    c[4 * i + 1] = ca * a2 - sa * a3;
    c[4 * i + 2] = a1;
    c[4 * i + 3] = sa * a2 + ca * a3;
  }

  for (int32_t p = 0; p < blocks / 2; ++p) {
    const float* c0 = c + 8 * p;
    const float* c4 = c0 + 4;
    int16_t* y = line + 8 * p;
    // The blocks' first values get one more sum and difference. The other values of the two blocks
    // are interleaved, so the index rises with the coefficient's place in the block.
    y[0] = Round((c0[0] + c4[0]) * q);
    y[1] = Round((c0[0] - c4[0]) * q);
    y[2] = Round(c0[1] / 2);
    y[3] = Round(c4[1] / 2);
    y[4] = Round(c0[2] / 2);
    y[5] = Round(c4[2] / 2);
    y[6] = Round(c0[3] / 2);
    y[7] = Round(c4[3] / 2);
  }
}

// Undoes the forward steps in reverse order. Only the rounding to 16 bits loses anything: the 23
// from eight values of 8 comes back as 8.13, which rounds to 8.
void ihlbtvec_msk(int16_t* line, int32_t n, float* scratchA, float* scratchB) {
  if (!Transformable(n)) return;
  const int32_t blocks = n / 4;
  // b[4i + k] = bk of block i.
  float* b = scratchA;
  for (int32_t p = 0; p < blocks / 2; ++p) {
    const int16_t* y = line + 8 * p;
    const float y0 = y[0], y1 = y[1];
    // Every entry is now a quarter of the forward c value: q * q * 2 = 1/4 for the first ones, and
    // two halvings for the rest.
    const float c[8] = {(y0 + y1) * q, y[2] / 2.0f, y[4] / 2.0f, y[6] / 2.0f,
                        (y0 - y1) * q, y[3] / 2.0f, y[5] / 2.0f, y[7] / 2.0f};
    for (int half = 0; half < 2; ++half) {
      const float* cb = c + 4 * half;
      const float a0 = cb[0], a1 = cb[2], a2 = ca * cb[1] + sa * cb[3], a3 = ca * cb[3] - sa * cb[1];
      float* out = b + 4 * (2 * p + half);
      // The butterfly doubles, so b holds half of the forward values, and the plain sums and
      // differences below restore F at full scale.
      out[0] = a0 + a2;
      out[1] = a1 + a3;
      out[2] = a0 - a2;
      out[3] = a1 - a3;
    }
  }

  // Groups between blocks, then the inverse 4-point DCT of each.
  const int32_t groups = blocks + 1;
  float* g = scratchB;
  // An end group feeds a single block and has no odd terms, so doubling that block's value
  // replaces the sum of two halves.
  g[0] = 2 * b[0];
  g[1] = 0.0f;
  g[2] = 2 * b[1];
  g[3] = 0.0f;
  for (int32_t k = 1; k < blocks; ++k) {
    const float* prev = b + 4 * (k - 1);
    const float* next = b + 4 * k;
    g[4 * k] = prev[2] + next[0];
    g[4 * k + 1] = prev[2] - next[0];
    g[4 * k + 2] = prev[3] + next[1];
    g[4 * k + 3] = prev[3] - next[1];
  }
  const float* last = b + 4 * (blocks - 1);
  g[4 * blocks] = 2 * last[2];
  g[4 * blocks + 1] = 0.0f;
  g[4 * blocks + 2] = 2 * last[3];
  g[4 * blocks + 3] = 0.0f;

  for (int32_t k = 0; k < groups; ++k) {
    float* gr = g + 4 * k;
    const float g0 = gr[0], g1 = gr[1], g2 = gr[2], g3 = gr[3];
    const float e = (g0 - g2) / 2;
    const float f = g1 * h;
    const float t = k1 * f - k2 * g3;
    const float m = (g0 + g2) / 2;
    const float d = k1 * g3 + k2 * f;
    gr[0] = m + d;
    gr[1] = e + t;
    gr[2] = e - t;
    gr[3] = m - d;
  }
  // The offset of 2 drops the mirrored values at the front; those at the back are never read.
  for (int32_t i = 0; i < n; ++i) line[i] = Round(g[2 + i]);
}

namespace {

// Maps 0..255 to -1024..1016, centred on zero with three fractional bits that limit the rounding
// loss.
inline int16_t ToCoefficient(uint8_t p) { return static_cast<int16_t>(8 * p - 1024); }
inline uint8_t ToPixel(int16_t c) { return static_cast<uint8_t>(std::clamp((c >> 3) + 128, 0, 255)); }

// Per-call scratch of a plane transform: two float lines and a column.
struct PlaneScratch {
  // Rows and columns share the float lines, so these fit the longer side; the 8 extra cover the n
  // + 4 floats of the extended line.
  PlaneScratch(CodecMemoryPool* pool, int32_t rows, int32_t width)
      : a(pool, std::max(rows, width) + 8), b(pool, std::max(rows, width) + 8), column(pool, rows) {}
  bool ok() const { return a.ok() && b.ok() && column.ok(); }
  PoolPlane<float> a, b;
  PoolPlane<int16_t> column;
};

// The line transforms need contiguous values, so each column is copied out and back.
void TransformColumns(int16_t* plane, int32_t rows, int32_t width, PlaneScratch& s, bool inverse) {
  if (!Transformable(rows)) return;
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < rows; ++y) s.column[y] = plane[static_cast<std::ptrdiff_t>(y) * width + x];
    if (inverse)
      ihlbtvec_msk(s.column.data(), rows, s.a.data(), s.b.data());
    else
      hlbtvec_msk(s.column.data(), rows, s.a.data(), s.b.data());
    for (int32_t y = 0; y < rows; ++y) plane[static_cast<std::ptrdiff_t>(y) * width + x] = s.column[y];
  }
}

}  // namespace

void forward_hlbt_msk(_CodecInstanceStruct* inst, const uint8_t* pixels, int16_t* coefficients, int32_t rows,
                      int32_t width) {
  if (inst == nullptr || rows <= 0 || width <= 0) return;
  PlaneScratch s(inst->Pool, rows, width);
  if (!s.ok()) return;
  for (int32_t y = 0; y < rows; ++y) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) coefficients[at + x] = ToCoefficient(pixels[at + x]);
    hlbtvec_msk(coefficients + at, width, s.a.data(), s.b.data());
  }
  TransformColumns(coefficients, rows, width, s, false);
}

void inverse_hlbt_msk(_CodecInstanceStruct* inst, int16_t* coefficients, uint8_t* pixels, int32_t rows,
                      int32_t width) {
  if (inst == nullptr || rows <= 0 || width <= 0) return;
  PlaneScratch s(inst->Pool, rows, width);
  if (!s.ok()) return;
  // Columns come first because the forward transform did them last.
  TransformColumns(coefficients, rows, width, s, true);
  for (int32_t y = 0; y < rows; ++y) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width;
    ihlbtvec_msk(coefficients + at, width, s.a.data(), s.b.data());
    for (int32_t x = 0; x < width; ++x) pixels[at + x] = ToPixel(coefficients[at + x]);
  }
}
