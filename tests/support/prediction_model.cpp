#include "tests/support/prediction_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zorl::test {

namespace {

// Whole-pixel part of a biased half-pel component: halved, rounded up.
int32_t Whole(int32_t v) { return (v >> 1) + (v & 1) - 2048; }
int32_t ChromaOf(int32_t v) { return (v >> 1) + 2048; }

// Chroma halves: rounded away from 128.
int32_t RoundAway(int32_t t, int32_t centre, int32_t shift) {
  const int32_t d = t - centre;
  const int32_t m = (std::abs(d) + (1 << (shift - 1))) >> shift;
  return std::clamp(128 + (d < 0 ? -m : m), 0, 255);
}

// Fetches a w x h block at (x + dx, y + dy) of a plane of pitch `pitch`,
// stepping `step` between source lines, into dst (lines dstStep apart).
// A half-pel component averages with the pixel to the left, the line above
// (one source step up).
void Fetch(const uint8_t* plane, int32_t pitch, int32_t step, int32_t w, int32_t h, int32_t x, int32_t y, int32_t vx,
           int32_t vy, bool luma, uint8_t* dst, int32_t dstStep) {
  const uint8_t* src = plane + static_cast<std::ptrdiff_t>(y + Whole(vy)) * pitch + x + Whole(vx);
  const bool hx = vx & 1, hy = vy & 1;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + static_cast<std::ptrdiff_t>(r) * step;
    const uint8_t* u = s - step;
    for (int c = 0; c < w; ++c) {
      int32_t v = s[c];
      if (luma) {
        if (hx && hy) {
          v = (((u[c - 1] + u[c] + 1) >> 1) + ((s[c - 1] + s[c] + 1) >> 1) + 1) >> 1;
        } else if (hx) {
          v = (s[c - 1] + s[c] + 1) >> 1;
        } else if (hy) {
          v = (u[c] + s[c] + 1) >> 1;
        }
      } else {
        if (hx && hy) {
          v = RoundAway(u[c - 1] + u[c] + s[c - 1] + s[c], 512, 2);
        } else if (hx) {
          v = RoundAway(s[c - 1] + s[c], 256, 1);
        } else if (hy) {
          v = RoundAway(u[c] + s[c], 256, 1);
        }
      }
      dst[static_cast<std::ptrdiff_t>(r) * dstStep + c] = static_cast<uint8_t>(v);
    }
  }
}

// Seam smoothing of `lines` lines across an edge: positions lo .. hi of each
// line (along `along`, lines `next` apart) from left to right, each from the
// value just written before it.
void Seam(uint8_t* e, std::ptrdiff_t along, std::ptrdiff_t next, int lines, int lo, int hi) {
  for (int l = 0; l < lines; ++l) {
    uint8_t* o = e + l * next;
    int32_t x[12];
    for (int k = lo - 1; k <= hi + 1; ++k) x[k - lo + 1] = o[k * along];
    auto X = [&](int k) { return x[k - lo + 1]; };
    int32_t prev = (X(lo - 1) + 2 * X(lo) + X(lo + 1) + 1) >> 2;
    o[lo * along] = static_cast<uint8_t>(prev);
    for (int k = lo + 1; k <= hi; ++k) {
      prev = (prev + 2 * X(k) + X(k + 1) + 1) >> 2;
      o[k * along] = static_cast<uint8_t>(prev);
    }
  }
}
void SeamLuma(uint8_t* p, int32_t pitch) { Seam(p, 1, pitch, 8, -4, 3); }
void SeamChromaLeft(uint8_t* p, int32_t pitch) { Seam(p, 1, pitch, 4, -3, 2); }
void SeamChromaAbove(uint8_t* p, int32_t pitch) { Seam(p, pitch, 1, 4, -3, 2); }

struct Frame {
  const PredictionModelInput& in;
  const BlockMotionRecord& Rec(int32_t bx, int32_t by) const { return in.records[by * (in.W / 8) + bx]; }
  // The seam towards block (bx2, by2) may be smoothed: in R frames only
  // between macroblocks in the same refresh state, never against a
  // pseudo-vector block.
  bool SeamAllowed(int32_t bx, int32_t by, int32_t bx2, int32_t by2) const {
    if (!in.refresh) return true;
    if (in.vector8x8 && Rec(bx2, by2).AltRef) return false;
    const int32_t mbh = in.H / 16;
    const uint8_t a = in.map[(bx / 2) * mbh + by / 2], b = in.map[(bx2 / 2) * mbh + by2 / 2];
    return in.vector8x8 ? (a == 3) == (b == 3) : (a != 0) == (b != 0);
  }
};

}  // namespace

int32_t PredictFrameModel(const PredictionModelInput& in, uint8_t* const dst[3]) {
  if (in.chroma != 0 && in.chroma != 1) return 0;
  const bool c422 = in.chroma == 1;
  const int32_t W = in.W, cw = W / 2;
  if (c422) {
    std::memset(dst[1], 0, static_cast<size_t>(cw) * in.H);
    std::memset(dst[2], 0, static_cast<size_t>(cw) * in.H);
  }
  const Frame f{in};
  const int halves = c422 ? 2 : 1;
  int32_t result = 0;
  for (int32_t by = 0; by < in.H / 8; ++by) {
    for (int32_t bx = 0; bx < W / 8; ++bx) {
      const BlockMotionRecord& r = f.Rec(bx, by);
      const int32_t E = r.VecX, F = r.VecY, G = r.Vec2X, Hv = r.Vec2Y;
      const int32_t x = 8 * bx, y = 8 * by, cx = 4 * bx, cy = c422 ? 8 * by : 4 * by;
      uint8_t* Y = dst[0] + static_cast<std::ptrdiff_t>(y) * W + x;
      uint8_t* C[2] = {dst[1] + static_cast<std::ptrdiff_t>(cy) * cw + cx, dst[2] + static_cast<std::ptrdiff_t>(cy) * cw + cx};
      if (in.refresh && in.vector8x8 && r.AltRef) {
        for (int k = 0; k < 8; ++k) std::memset(Y + k * W, static_cast<uint8_t>(F), 8);
        for (int k = 0; k < 4 * halves; ++k) {
          std::memset(C[0] + k * cw, static_cast<uint8_t>(G), 4);
          std::memset(C[1] + k * cw, static_cast<uint8_t>(Hv), 4);
        }
        continue;
      }
      const BlockMotionRecord* left = bx > 0 && f.SeamAllowed(bx, by, bx - 1, by) ? &f.Rec(bx - 1, by) : nullptr;
      const BlockMotionRecord* up = by > 0 && f.SeamAllowed(bx, by, bx, by - 1) ? &f.Rec(bx, by - 1) : nullptr;
      if (r.ObmcLuma || r.ObmcChroma) result = 1;

      if (in.interlaced && r.FieldVectors && !r.AltRef) {
        // Fields from reference A: even lines with the first vector, odd
        // lines with the second, both from the block's own position.
        if (!r.ObmcLuma) {
          Fetch(in.refA[0], W, 2 * W, 8, 4, x, y, E, F, true, Y, 2 * W);
          Fetch(in.refA[0], W, 2 * W, 8, 4, x, y, G, Hv, true, Y + W, 2 * W);
        }
        if (left && std::abs(left->VecX - E) > 1) SeamLuma(Y, W);
        if (!r.ObmcChroma) {
          const int32_t ccx = ChromaOf(G), ccy = ((F + Hv) >> 2) + 2048;
          for (int h = 0; h < halves; ++h) {
            for (int p = 0; p < 2; ++p) {
              uint8_t* c = C[p] + 4 * h * cw;
              Fetch(in.refA[p + 1], cw, cw, 4, 4, cx, cy + 4 * h, ccx, ccy, false, c, cw);
            }
            for (int p = 0; p < 2; ++p) {
              uint8_t* c = C[p] + 4 * h * cw;
              if (left && std::abs(left->VecX - G) > 2) SeamChromaLeft(c, cw);
            }
            for (int p = 0; p < 2; ++p) {
              uint8_t* c = C[p] + 4 * h * cw;
              if (up && std::abs(up->VecY - ((F + Hv) >> 1)) > 2) SeamChromaAbove(c, cw);
            }
          }
        }
        continue;
      }

      // Frame prediction, chroma first.
      const bool both = r.FieldVectors && r.AltRef;
      const uint8_t* const* ref = r.AltRef ? in.refB : in.refA;
      if (!r.ObmcChroma) {
        for (int h = 0; h < halves; ++h) {
          for (int p = 0; p < 2; ++p) {
            uint8_t* c = C[p] + 4 * h * cw;
            if (both) {
              // The upper 4:2:2 half reads the 4:2:0 row of the block.
              const int32_t row = h == 0 ? 4 * by : cy + 4;
              uint8_t b[16];
              Fetch(in.refA[p + 1], cw, cw, 4, 4, cx, row, ChromaOf(E), ChromaOf(F), false, c, cw);
              Fetch(in.refB[p + 1], cw, cw, 4, 4, cx, row, ChromaOf(G), ChromaOf(Hv), false, b, 4);
              for (int k = 0; k < 16; ++k) {
                uint8_t& d = c[(k / 4) * cw + k % 4];
                d = static_cast<uint8_t>((d + b[k] + 1) >> 1);
              }
            } else {
              Fetch(ref[p + 1], cw, cw, 4, 4, cx, cy + 4 * h, ChromaOf(E), ChromaOf(F), false, c, cw);
            }
          }
          for (int p = 0; p < 2; ++p)
            if (left && std::abs(left->VecX - E) > 2) SeamChromaLeft(C[p] + 4 * h * cw, cw);
          for (int p = 0; p < 2; ++p)
            if (up && std::abs(up->VecY - F) > 2) SeamChromaAbove(C[p] + 4 * h * cw, cw);
        }
      }
      if (!r.ObmcLuma) {
        if (both) {
          uint8_t a[64], b[64];
          Fetch(in.refA[0], W, W, 8, 8, x, y, E, F, true, a, 8);
          Fetch(in.refB[0], W, W, 8, 8, x, y, G, Hv, true, b, 8);
          for (int k = 0; k < 64; ++k) Y[(k / 8) * W + k % 8] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
        } else {
          Fetch(ref[0], W, W, 8, 8, x, y, E, F, true, Y, W);
        }
      }
      if (left && (std::abs(left->VecX - E) > 1 || (both && std::abs(left->Vec2X - G) > 1))) SeamLuma(Y, W);
    }
  }
  return result;
}

}  // namespace zorl::test
