// The window searches: full-pel by a coarse scan on half-size copies, then
// the neighbourhood at full size, then half-pel on an interpolated grid.
#include "Lib/encoder/window_search.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Lib/common/kernel_slots.h"

thread_local int32_t c4x = 0;
thread_local int32_t c4y = 0;

namespace {

constexpr int32_t kWindow = 56;
constexpr int32_t kHalfWindow = 28;
constexpr int32_t kCentre = 24;
// An 8x8 block at 47 covers columns 47 to 54, which leaves one spare column in the 56-wide window
// for half-pel samples.
constexpr int32_t kLastFullPel = 47;
constexpr int32_t kLastHalfPel = 95;
// The neighbours of a position, in the order they are tried.
constexpr int32_t kNx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t kNy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

int32_t Avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// 2x2 rounded means of an 8x8 block into a 4x4 one.
void HalveBlock(const uint8_t* block, uint8_t* half) {
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      const uint8_t* p = block + 16 * r + 2 * c;
      // Adding 1 rather than 2 rounds an exact half down: 10, 10, 11, 11 gives 43 >> 2 = 10.
      // C_FindMVector8x8 halves its window with the same formula, so equal areas stay equal at
      // half size.
      half[4 * r + c] = static_cast<uint8_t>((p[0] + p[1] + p[8] + p[9] + 1) >> 2);
    }
  }
}

// The coarse scan over the 24 x 24 positions of the half-size window; with
// pred2 the window is averaged with the half-size second prediction.
// stopBelow16: the first new minimum below 16 ends the scan.
void CoarseScan(const uint8_t* halfBlock, const uint8_t* halfWindow, const uint8_t* halfPred, bool stopBelow16,
                int32_t* bestI, int32_t* bestD) {
  // A 4x4 sum is at most 16 * 255 = 4080, so the first position replaces this start value and the
  // outputs describe a measured position.
  int32_t best = 2000000000;
  *bestI = 0;
  *bestD = 0;
  for (int32_t d = 0; d < 24; ++d) {
    for (int32_t i = 0; i < 24; ++i) {
      int32_t sum = 0;
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
          int32_t w = halfWindow[kHalfWindow * (d + r) + i + c];
          // The prediction is averaged in at half size, mirroring what the full-size B error does
          // later, so the coarse ranking follows the same kind of match.
          if (halfPred != nullptr) w = Avg(halfPred[4 * r + c], w);
          sum += std::abs(w - halfBlock[4 * r + c]);
        }
      }
      // The strict comparison keeps the first of equal positions, in row order from the top left.
      if (sum < best) {
        best = sum;
        *bestI = i;
        *bestD = d;
        if (stopBelow16 && best < 16) return;
      }
    }
  }
}

const uint8_t* At(const uint8_t* window, int32_t x, int32_t y) { return window + kWindow * y + x; }

// The eight full-pel neighbours around (x, y); the best replaces the result
// only when strictly lower.
template <class Error>
int32_t Neighbours(Error error, int32_t* x, int32_t* y, int32_t e) {
  // The best position is held apart from *x and *y, so all eight candidates are taken around the
  // original centre instead of drifting with each improvement.
  int32_t bx = *x, by = *y;
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t nx = *x + kNx[k], ny = *y + kNy[k];
    // Candidates outside 0..47 are skipped, since a block there could read past the window.
    if (nx < 0 || nx > kLastFullPel || ny < 0 || ny > kLastFullPel) continue;
    const int32_t en = error(nx, ny);
    if (en < e) {
      e = en;
      bx = nx;
      by = ny;
    }
  }
  *x = bx;
  *y = by;
  return e;
}

// The half-pel refinement of both forms; pred2 null for the plain one,
// whose search stops at once on an error below 10.
int32_t Refine(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* x, int32_t* y,
               int32_t limit) {
  *x = std::clamp(*x, 1, kLastFullPel - 1);
  *y = std::clamp(*y, 1, kLastFullPel - 1);
  alignas(16) uint8_t grid[17 * 17 + 15];
  GetInterpolated17x17(At(window, *x, *y), grid, kWindow);
  // The start position is not measured here; limit stands for its error, and a neighbour must be
  // strictly lower to win. If none is, the result is the doubled full-pel position, so x = 24
  // comes back as 48.
  int32_t best = limit, hx = 2 * *x, hy = 2 * *y;
  for (int32_t k = 0; k < 8; ++k) {
    // The clamp above limits x and y to 1..46, so these half-pel positions run from 1 to 93. The
    // offsets themselves, not px and py, select the samples in the grid, which was built around
    // (x, y).
    const int32_t px = 2 * *x + kNx[k], py = 2 * *y + kNy[k];
    if (px < 0 || px > kLastHalfPel || py < 0 || py > kLastHalfPel) continue;
    const int32_t e = pred2 != nullptr ? Get17x17in8x8ErrorB(grid, block, pred2, kNx[k], kNy[k])
                                       : Get17x17in8x8Error(grid, block, kNx[k], kNy[k]);
    if (e < best) {
      best = e;
      hx = px;
      hy = py;
      if (pred2 == nullptr && e < 10) break;
    }
  }
  *x = hx;
  *y = hy;
  return best;
}

}  // namespace

int32_t C_FindMVector8x8(const uint8_t* block, const uint8_t* window, int32_t* outX, int32_t* outY) {
  const int32_t e0 = Get8x8in56x56Error(block, At(window, kCentre, kCentre));
  // A good match at zero displacement ends the search before any half-size copy is built.
  if (e0 < 15) {
    *outX = *outY = kCentre;
    return e0;
  }
  alignas(16) uint8_t halfWindow[kHalfWindow * kHalfWindow];
  alignas(16) uint8_t halfBlock[16];
  for (int32_t r = 0; r < kHalfWindow; ++r) {
    for (int32_t c = 0; c < kHalfWindow; ++c) {
      const uint8_t* p = At(window, 2 * c, 2 * r);
      halfWindow[kHalfWindow * r + c] = static_cast<uint8_t>((p[0] + p[1] + p[kWindow] + p[kWindow + 1] + 1) >> 2);
    }
  }
  HalveBlock(block, halfBlock);
  int32_t i, d;
  CoarseScan(halfBlock, halfWindow, nullptr, true, &i, &d);
  // Coarse steps are two pixels wide: index 12 maps to the centre 24, and the last index, 23, to
  // 46. Odd positions, 47 included, are only reached through Neighbours.
  int32_t x = std::min(2 * i, kLastFullPel), y = std::min(2 * d, kLastFullPel);
  int32_t e = Get8x8in56x56Error(block, At(window, x, y));
  // The centre is kept unless the coarse result is better by at least 5. With e0 = 40, a coarse
  // error of 36 still keeps the centre, while 35 replaces it.
  if (e0 < e + 5) {
    x = y = kCentre;
    e = e0;
  }
  // The neighbourhood is searched around whichever position won above, and e can only fall from
  // here.
  e = Neighbours([&](int32_t nx, int32_t ny) { return Get8x8in56x56Error(block, At(window, nx, ny)); }, &x, &y, e);
  *outX = x;
  *outY = y;
  return e;
}

int32_t C_FindMVector8x8B(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* outX,
                          int32_t* outY) {
  alignas(16) uint8_t halfWindow[kHalfWindow * kHalfWindow];
  alignas(16) uint8_t halfBlock[16];
  alignas(16) uint8_t halfPred[16];
  // Unlike the plain search, this one has no early exit at the centre, no preference for it and no
  // early stop in the scan, so the coarse minimum is always the starting point.
  SubsampleChannel(window, halfWindow, kWindow, kWindow);
  HalveBlock(block, halfBlock);
  HalveBlock(pred2, halfPred);
  int32_t i, d;
  CoarseScan(halfBlock, halfWindow, halfPred, false, &i, &d);
  int32_t x = std::min(2 * i, kLastFullPel), y = std::min(2 * d, kLastFullPel);
  auto error = [&](int32_t nx, int32_t ny) { return Get8x8in56x56ErrorB(block, At(window, nx, ny), pred2); };
  // The start position's own error is computed before Neighbours moves x and y, and it is the
  // value a neighbour has to beat.
  const int32_t e = Neighbours(error, &x, &y, error(x, y));
  *outX = x;
  *outY = y;
  return e;
}

int32_t FindMVector8x8Ex(const uint8_t* block, const uint8_t* window, int32_t* x, int32_t* y, int32_t limit) {
  return Refine(block, window, nullptr, x, y, limit);
}

int32_t FindMVector8x8ExB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* x, int32_t* y,
                          int32_t limit) {
  return Refine(block, window, pred2, x, y, limit);
}

int32_t FindMVector(const uint8_t* block, const uint8_t* window, int32_t* outX, int32_t* outY) {
  int32_t x = 0, y = 0;
  const int32_t b = FindMVector8x8(block, window, &x, &y);
  // At 10 or below the half-pel step is skipped, but the position is still doubled so that both
  // exits return half-pel units.
  if (b <= 10) {
    *outX = 2 * x;
    *outY = 2 * y;
    return b;
  }
  // Refine takes x and y in full-pel units and overwrites them in half-pel units. Passing b as the
  // limit means the returned error never exceeds the full-pel one.
  const int32_t e = Refine(block, window, nullptr, &x, &y, b);
  *outX = x;
  *outY = y;
  return e;
}

int32_t FindMVectorB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* outX, int32_t* outY) {
  int32_t x = 0, y = 0;
  const int32_t b = FindMVector8x8B(block, window, pred2, &x, &y);
  // The averaged search uses the same cut-off and the same doubling as FindMVector.
  if (b <= 10) {
    *outX = 2 * x;
    *outY = 2 * y;
    return b;
  }
  const int32_t e = Refine(block, window, pred2, &x, &y, b);
  *outX = x;
  *outY = y;
  return e;
}

int32_t Get4x4in10x10Error(const uint8_t* block, const uint8_t* window) {
  int32_t sum = 0;
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) sum += std::abs(block[4 * r + c] - window[10 * r + c]);
  return sum;
}

void Put4x4in10x10(uint8_t* dst, const uint8_t* window, int32_t dstPitch) {
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) dst[static_cast<intptr_t>(dstPitch) * r + c] = window[10 * r + c];
}

int32_t FindMVectorScaled(const uint8_t* block, const void*, const void*, const uint8_t* window) {
  int32_t best = INT32_MAX;
  // The position is left in thread-local variables, so a caller must read it before the next
  // search on the same thread.
  c4x = 0;
  c4y = 0;
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      const int32_t e = Get4x4in10x10Error(block, window + 10 * y + x);
      // Ties keep the earliest position in row order.
      if (e < best) {
        best = e;
        c4x = x;
        c4y = y;
      }
    }
  }
  return best;
}

int32_t GetMinNumber(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Strict comparisons let the earlier index win: for 5, 3, 3, 9 the pair minima are equal, so the
  // first pair is used and the result is 1.
  if (std::min(c, d) < std::min(a, b)) return d < c ? 3 : 2;
  return b < a ? 1 : 0;
}
