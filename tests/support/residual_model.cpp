#include "tests/support/residual_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Lib/common/quant.h"

namespace zorl::test {

namespace {

uint8_t Clip(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF)); }

int16_t Dequant(int32_t level, int32_t step) {
  return static_cast<int16_t>(level > 0 ? (level * step + 3) >> 3 : -((-level * step + 3) >> 3));
}

// ---- Inverse transform ----

// Anti-Gibbs weights (Q15), raster order.
constexpr uint16_t kWeights[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382, 32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786, 30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051, 27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337, 23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685};

// Row constants C4, C2, C6, C1, C3, C5, C7 of sets 0/4, 1/7, 2/6, 3/5.
constexpr int32_t kRowSets[4][7] = {{16384, 21407, 8867, 22725, 19266, 12873, 4520},
                                    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
                                    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
                                    {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
constexpr int kSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// High half of a 32-bit product (taken modulo 2^32), arithmetic shift.
int32_t HighHalf(int32_t v, int32_t k) {
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(v) * k));
  return product >> 16;
}

void RowPass(int16_t* x, int row) {
  const int32_t* c = kRowSets[kSetOfRow[row]];
  const int64_t C4 = c[0], C2 = c[1], C6 = c[2], C1 = c[3], C3 = c[4], C5 = c[5], C7 = c[6];
  const int64_t a0 = C4 * x[0] + C2 * x[2] + C4 * x[4] + C6 * x[6];
  const int64_t a1 = C4 * x[0] + C6 * x[2] - C4 * x[4] - C2 * x[6];
  const int64_t a2 = C4 * x[0] - C6 * x[2] - C4 * x[4] + C2 * x[6];
  const int64_t a3 = C4 * x[0] - C2 * x[2] + C4 * x[4] - C6 * x[6];
  const int64_t b0 = C1 * x[1] + C3 * x[3] + C5 * x[5] + C7 * x[7];
  const int64_t b1 = C3 * x[1] - C7 * x[3] - C1 * x[5] - C5 * x[7];
  const int64_t b2 = C5 * x[1] - C1 * x[3] + C7 * x[5] + C3 * x[7];
  const int64_t b3 = C7 * x[1] - C5 * x[3] + C3 * x[5] - C1 * x[7];
  const int64_t y[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
  for (int k = 0; k < 8; ++k) {
    // Sums modulo 2^32, then the rounding term and the shift.
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(y[k] + kRowRounding[row]));
    x[k] = Low16(v >> 11);
  }
}

void ColumnPass(int16_t* col) {
  int32_t x[8];
  for (int k = 0; k < 8; ++k) x[k] = col[8 * k];
  const int32_t t1 = 13036, t2 = 27146, t3 = -21746, c4 = 23170;
  const int32_t tp17 = x[1] + HighHalf(x[7], t1), tm17 = HighHalf(x[1], t1) - x[7];
  const int32_t tp35 = x[3] + x[5] + HighHalf(x[5], t3), tm35 = x[3] + HighHalf(x[3], t3) - x[5];
  const int32_t b0 = tp17 + tp35, b3 = tm17 - tm35;
  const int32_t u = tp17 - tp35, w = tm17 + tm35;
  const int32_t b1 = 2 * HighHalf(u + w, c4), b2 = 2 * HighHalf(u - w, c4);
  const int32_t tp26 = x[2] + HighHalf(x[6], t2), tm26 = HighHalf(x[2], t2) - x[6];
  const int32_t a0 = x[0] + x[4] + tp26, a3 = x[0] + x[4] - tp26;
  const int32_t a1 = x[0] - x[4] + tm26, a2 = x[0] - x[4] - tm26;
  const int32_t out[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
  for (int k = 0; k < 8; ++k) col[8 * k] = Low16(out[k] >> 6);
}

// ---- Half-resolution expansion ----

// Writes the 16x16 area at dst from 8x8 samples, each sample a 2x2 square
// (frame order) or two pixels on two lines of its field, smoothed against the
// pixels already made to the left and above (in its own field). add: the
// samples are a residual over the prediction the area holds.
// In an I frame, an area at the picture's left edge (noLeft) or in the first
// macroblock row (noAbove) has no neighbour of the frame there: the pixel's
// own sample takes its place.
void ScaledBlock(uint8_t* dst, const int16_t* s, int32_t pitch, bool frameOrder, bool add, bool noLeft = false,
                 bool noAbove = false) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int r = frameOrder ? y >> 1 : (y & 1) ? 4 + (y >> 2) : y >> 2;
      uint8_t* at = dst + static_cast<std::ptrdiff_t>(y) * pitch + x;
      const int32_t C = s[8 * r + (x >> 1)] + (add ? *at : 0);
      const int32_t L = noLeft && x == 0 ? C : at[-1];
      const int32_t U = noAbove && y < (frameOrder ? 1 : 2) ? C : frameOrder ? at[-pitch] : at[-2 * pitch];
      *at = Clip((L + U + 30 * C + 16) >> 5);
    }
  }
}

// ---- Deblocking ----

constexpr int32_t kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int32_t kClip[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};
constexpr int32_t kQS[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

// One edge: e points at the first pixel past the edge of the first line,
// along steps from one pixel to the next across the edge, next from one
// line to the next.
void EdgeFilter(uint8_t* e, std::ptrdiff_t along, std::ptrdiff_t next, int32_t s, bool outer) {
  const int32_t beta = kBeta[s], clip = kClip[s];
  for (int line = 0; line < 8; ++line) {
    uint8_t* o = e + line * next;
    auto q = [&](int k) -> uint8_t& { return o[k * along]; };
    auto p = [&](int k) -> uint8_t& { return o[-(k + 1) * along]; };
    const int32_t q0 = q(0), q1 = q(1), q2 = q(2), q3 = q(3), p0 = p(0), p1 = p(1), p2 = p(2), p3 = p(3);
    if (std::abs(q0 - q1) > beta || std::abs(p0 - p1) > beta) continue;
    const int32_t delta = (4 * (q0 - p0) + p1 - q1 + 4) >> 3;
    const int32_t limit = s >= 12 ? 11 - (s >> 1) : 6;
    int32_t j = 2, k = 2;
    while (j < limit && std::abs(q0 - q(j)) <= beta) ++j;
    while (k < limit && std::abs(p0 - p(k)) <= beta) ++k;
    if (s < 12 && j == 6 && k == 6 && std::abs(q0 - p0) >= 2 && std::abs(q0 - p0) < 3 * s) {
      const int32_t np0 = (26 * (p1 + p0 + q0) + 25 * (q1 + p2) + 64) >> 7;
      const int32_t np1 = (26 * (np0 + p1 + p2) + 25 * (q0 + p3) + 64) >> 7;
      const int32_t nq0 = (26 * (q0 + q1 + p0) + 25 * (p1 + q2) + 64) >> 7;
      const int32_t nq1 = (26 * (q1 + q2 + nq0) + 25 * (p0 + q3) + 64) >> 7;
      p(0) = static_cast<uint8_t>(np0);
      p(1) = static_cast<uint8_t>(np1);
      q(0) = static_cast<uint8_t>(nq0);
      q(1) = static_cast<uint8_t>(nq1);
      if (outer) {
        p(2) = static_cast<uint8_t>((26 * (np1 + p2 + p3) + 25 * (np0 + p2) + 64) >> 7);
        q(2) = static_cast<uint8_t>((26 * (nq1 + q2 + q3) + 25 * (nq0 + q2) + 64) >> 7);
      }
      continue;
    }
    const int32_t tc = (2 * clip + j + k) >> 1;
    const int32_t d = std::clamp(delta, -tc, tc);
    p(0) = Clip(p0 + d);
    q(0) = Clip(q0 - d);
    if (s < 12) {
      if (k == 6) p(1) = static_cast<uint8_t>(p1 + std::clamp((p0 + p2 - 2 * p1) >> 1, -clip, clip));
      if (j == 6) q(1) = static_cast<uint8_t>(q1 + std::clamp((q0 + q2 - 2 * q1) >> 1, -clip, clip));
    }
  }
}

// The fixed [1 14 1] smoothing of the two pixels beside an edge.
void FixedSmoothing(uint8_t* e, std::ptrdiff_t along, std::ptrdiff_t next) {
  for (int line = 0; line < 8; ++line) {
    uint8_t* o = e + line * next;
    const int32_t a = o[-along], b = o[0];
    o[-along] = static_cast<uint8_t>((b + 14 * a + o[-2 * along] + 7) >> 4);
    o[0] = static_cast<uint8_t>((a + 14 * b + o[along] + 7) >> 4);
  }
}

// Smooths the flat parts of a block (its 10x10 window w, ring included)
// against ringing.
void Mosquito(const uint8_t w[10][10], int32_t T, uint8_t* s, std::ptrdiff_t pitch) {
  int32_t hi = 0, lo = 255;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      hi = std::max<int32_t>(hi, w[r][c]);
      lo = std::min<int32_t>(lo, w[r][c]);
    }
  if (hi - lo < T) return;
  const int32_t mid = (hi + lo + 1) >> 1;
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int ones = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) ones += w[r + dr][c + dc] >= mid;
      if (ones != 0 && ones != 9) continue;
      const int32_t diagonal = w[r - 1][c - 1] + w[r - 1][c + 1] + w[r + 1][c - 1] + w[r + 1][c + 1];
      const int32_t direct = w[r - 1][c] + w[r + 1][c] + w[r][c - 1] + w[r][c + 1];
      const int32_t ctr = w[r][c];
      int32_t v = (diagonal + 2 * direct + 4 * ctr + 7) >> 4;
      v = std::max(v, ctr - (T >> 2));
      v = std::min(v, ctr + (T >> 2));
      s[(r - 1) * pitch + (c - 1)] = Clip(v);
    }
  }
}

// What the deblocking knows of a block.
struct Desc {
  bool coded = false, intra = false, halfres = false;
  uint8_t q = 0;
  uint8_t frameOrder = 1;
};

struct PlaneModel {
  uint8_t* origin;
  int32_t width, bpr, rows;
  bool luma;
  std::vector<Desc> desc;
  Desc& at(int32_t x, int32_t y) { return desc[static_cast<size_t>(y * bpr + x)]; }
};

// Filters block (x, y): inside, top edge, left edge. In an I frame the plane
// holds nothing of the frame but what its blocks have written, so a
// field-order block takes from inside itself the ring lines that would lie
// above the picture or on the second line of the next macroblock row while
// the field-order block that writes that line (the one below in the
// window's last column) is still to come.
void FilterOne(PlaneModel& pl, int32_t x, int32_t y, bool intraFrame) {
  const Desc& D = pl.at(x, y);
  const bool F = D.coded || D.halfres;
  const int32_t q = D.halfres ? std::min(2 * D.q, 15) : D.q;
  std::ptrdiff_t P = pl.width;
  uint8_t* S = pl.origin + static_cast<std::ptrdiff_t>(8 * y) * pl.width + 8 * x;
  int32_t v = y, u = y;
  bool topInside = false, bottomInside = false;
  if (F && pl.luma && D.frameOrder == 0) {
    P = 2 * pl.width;
    u = y - 1;
    if (y % 2 == 0) {
      v = pl.rows - 1;
      topInside = intraFrame && y == 0;
    } else {
      S -= 7 * pl.width;
      v = y == pl.rows - 1 ? y : y - 1;
      if (intraFrame && y < pl.rows - 1) {
        const Desc& writer = pl.at(x < pl.bpr - 1 ? x + 1 : x, y + 2);
        bottomInside = writer.coded && !writer.halfres && writer.frameOrder == 0;
      }
    }
  }
  // Above the first row (a field-order block of the first macroblock row)
  // there is no record: that side is neither coded nor intra.
  const Desc none;
  const Desc* above = y > 0 ? &pl.at(x, y - 1) : &none;
  const Desc* left = x > 0 ? &pl.at(x - 1, y) : &none;
  const int32_t g = u > 0 ? std::max<int32_t>(q, above->q) : q;
  const int32_t l = x > 0 ? std::max<int32_t>(q, left->q) : q;
  if (g == 0 && l == 0) return;
  if (F) {
    uint8_t w[10][10];
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) w[r][c] = S[(r - 1) * P + (c - 1)];
    if (x == 0)
      for (auto& row : w) row[0] = row[1];
    if (v == 0 || topInside) std::memcpy(w[0], w[1], 10);
    if (x == pl.bpr - 1)
      for (auto& row : w) row[9] = row[8];
    if (v == pl.rows - 1 || bottomInside) std::memcpy(w[9], w[8], 10);
    Mosquito(w, kQS[std::max(g, l)] >> 1, S, P);
  }
  if (v > 0 && !topInside && g > 3 && (F || above->coded || above->halfres)) {
    if (g > 10 || D.intra || above->intra) FixedSmoothing(S, P, 1);
    EdgeFilter(S, P, 1, g, pl.luma);
  }
  if (x > 0 && l > 3 && (F || left->coded || left->halfres)) {
    if (l > 10 || D.intra || left->intra) FixedSmoothing(S, 1, P);
    EdgeFilter(S, 1, P, l, pl.luma);
  }
}

// The schedule of I and P frames, after block (x, y) is written.
void ScheduleIP(PlaneModel& pl, int32_t x, int32_t y, bool intraFrame) {
  const bool lastColumn = x == pl.bpr - 1, lastRow = y == pl.rows - 1;
  if (x > 0 && y > 0) FilterOne(pl, x - 1, y - 1, intraFrame);
  if (lastColumn && y > 0) FilterOne(pl, x, y - 1, intraFrame);
  if (lastRow && x > 0) FilterOne(pl, x - 1, y, intraFrame);
  if (lastColumn && lastRow) FilterOne(pl, x, y, intraFrame);
}

struct RefreshGate {
  const uint8_t* map;
  int32_t mbw, mbh;
  int plane;
  bool c420;
  int e(int32_t mx, int32_t my) const { return map[mx * mbh + my]; }
  bool Allows(int32_t x, int32_t y) const {
    const int32_t mx = plane == 0 ? x / 2 : x;
    const int32_t my = plane == 0 ? y / 2 : c420 ? y : y / 2;
    if (mx == 0 || mx == mbw - 1) return false;
    if (e(mx, my) == 3) return e(mx - 1, my) == 3 && (my == 0 || e(mx, my - 1) == 3);
    for (int32_t dy = -1; dy <= 1; ++dy) {
      if (my + dy < 0 || my + dy >= mbh) continue;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if ((dx != 0 || dy != 0) && e(mx + dx, my + dy) == 3) return false;
      }
    }
    return true;
  }
};

// The schedule of R frames: only after blocks of odd rows, and only where the
// refresh map allows.
void ScheduleR(PlaneModel& pl, const RefreshGate& gate, int32_t x, int32_t y) {
  if (y % 2 == 0) return;
  auto filter = [&](int32_t bx, int32_t by) {
    if (gate.Allows(bx, by)) FilterOne(pl, bx, by, false);
  };
  const bool lastColumn = x == pl.bpr - 1, lastRow = y == pl.rows - 1;
  if (x > 0 && y >= 3) {
    filter(x - 1, y - 3);
    filter(x - 1, y - 2);
  }
  if (lastColumn && y >= 3) {
    filter(x, y - 3);
    filter(x, y - 2);
  }
  if (lastRow && x > 0) {
    filter(x - 1, y - 1);
    filter(x - 1, y);
  }
  if (lastColumn && lastRow) {
    filter(x, y - 1);
    filter(x, y);
  }
}

}  // namespace

void ModelInverseTransform(const int16_t in[64], int16_t out[64], bool weighted) {
  for (int i = 0; i < 64; ++i) {
    out[i] = weighted ? Low16((static_cast<int32_t>(in[i]) * kWeights[i]) >> 15) : in[i];
  }
  for (int r = 0; r < 8; ++r) RowPass(out + 8 * r, r);
  for (int c = 0; c < 8; ++c) ColumnPass(out + c);
}

std::vector<uint8_t> ModelPicture::Plane(int p) const {
  const uint8_t* o = origin(p);
  return std::vector<uint8_t>(o, o + static_cast<size_t>(width[p]) * height[p]);
}

ModelPicture CapturePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t W, int32_t H,
                            int32_t chroma) {
  ModelPicture pic;
  const uint8_t* src[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    pic.width[p] = p == 0 ? W : W / 2;
    pic.height[p] = p == 0 ? H : (chroma == 1 ? H : H / 2);
    const size_t bytes = static_cast<size_t>(pic.width[p]) * (pic.height[p] + 2 * kModelMargin);
    const uint8_t* from = src[p] - static_cast<std::ptrdiff_t>(kModelMargin) * pic.width[p];
    pic.planes[p].assign(from, from + bytes);
  }
  return pic;
}

void ReconstructModel(const ResidualLayout& s, ModelPicture& pic, int32_t chroma_center, const uint8_t* refresh_map,
                      bool interlaced) {
  const bool c422 = s.chroma == 1;
  // The margin lines next to each edge mirror the picture before any block:
  // as many as the deblocking can read (a field-order luma block of the first
  // row reaches 12 lines up; chroma blocks are always in frame order).
  for (int p = 0; p < 3; ++p) {
    const int32_t w = pic.width[p], h = pic.height[p];
    const int32_t lines = std::min(p == 0 ? 12 : 3, h - 1);
    uint8_t* o = pic.origin(p);
    for (int32_t k = 1; k <= lines; ++k) {
      std::memcpy(o - k * w, o + k * w, static_cast<size_t>(w));
      std::memcpy(o + (h - 1 + k) * w, o + (h - 1 - k) * w, static_cast<size_t>(w));
    }
  }
  if (s.n == 0) return;

  const int32_t mbw = s.width / 16, mbh = s.height / 16;
  const std::vector<BlockLevels>* levels[3] = {&s.y, &s.u, &s.v};
  PlaneModel planes[3];
  for (int p = 0; p < 3; ++p) {
    PlaneModel& pl = planes[p];
    pl.origin = pic.origin(p);
    pl.width = pic.width[p];
    pl.bpr = pic.width[p] / 8;
    pl.rows = pic.height[p] / 8;
    pl.luma = p == 0;
    pl.desc.assign(static_cast<size_t>(pl.bpr) * pl.rows, Desc{});
  }
  // The macroblock parameters as the frame's parse lays them out.
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx) {
      const MacroblockParams& m = s.mb[static_cast<size_t>(my * mbw + mx)];
      const int32_t cy = c422 ? 2 * my : my;
      std::vector<std::pair<int, std::pair<int32_t, int32_t>>> blocks = {
          {0, {2 * mx, 2 * my}}, {0, {2 * mx + 1, 2 * my}}, {0, {2 * mx, 2 * my + 1}}, {0, {2 * mx + 1, 2 * my + 1}},
          {1, {mx, cy}},         {2, {mx, cy}}};
      if (c422) {
        blocks.push_back({1, {mx, cy + 1}});
        blocks.push_back({2, {mx, cy + 1}});
      }
      bool anyCoded = false, lumaCoded = false;
      for (size_t k = 0; k < blocks.size(); ++k) {
        const auto [p, xy] = blocks[k];
        const BlockLevels& b = (*levels[p])[static_cast<size_t>(xy.second * planes[p].bpr + xy.first)];
        Desc& d = planes[p].at(xy.first, xy.second);
        d.frameOrder = 1;
        d.coded = s.intra_frame || b.coded;
        d.intra = s.intra_frame || (b.coded && b.intra);
        anyCoded |= d.coded;
        if (k < 4) lumaCoded |= d.coded;
      }
      const uint8_t q = (s.intra_frame || anyCoded) ? m.q : 0;
      for (const auto& [p, xy] : blocks) planes[p].at(xy.first, xy.second).q = q;
      if (s.intra_frame || lumaCoded) {
        for (int k = 0; k < 4; ++k) {
          planes[0].at(2 * mx + (k & 1), 2 * my + (k >> 1)).frameOrder = (k & 1) ? m.order_right : m.order_left;
        }
      }
      if (m.halfres) {
        for (int k = 0; k < 4; ++k) {
          Desc& d = planes[0].at(2 * mx + (k & 1), 2 * my + (k >> 1));
          d.halfres = true;
          if (k > 0) d.coded = false;  // the top-left block carries the macroblock
        }
      }
    }
  }

  for (int p = 0; p < 3; ++p) {
    PlaneModel& pl = planes[p];
    const RefreshGate gate{refresh_map, mbw, mbh, p, !c422};
    std::vector<std::pair<int32_t, int32_t>> order;
    if (p == 0) {
      for (int32_t my = 0; my < mbh; ++my)
        for (int32_t mx = 0; mx < mbw; ++mx)
          for (int k = 0; k < 4; ++k) order.push_back({2 * mx + (k >> 1), 2 * my + (k & 1)});
    } else {
      for (int32_t y = 0; y < pl.rows; ++y)
        for (int32_t x = 0; x < pl.bpr; ++x) order.push_back({x, y});
    }
    const int32_t w = pl.width;
    for (auto [x, y] : order) {
      Desc& d = pl.at(x, y);
      uint8_t* pixel = pl.origin + static_cast<std::ptrdiff_t>(8 * y) * w + 8 * x;
      if (!s.intra_frame && !d.coded) {
        // A skipped block: no quantiser, frame order unless its neighbours
        // are both in field order.
        d.q = 0;
        d.intra = false;
        uint8_t order_bit = x == 0 ? 1 : pl.at(x - 1, y).frameOrder;
        if (y > 0) order_bit &= pl.at(x, y - 1).frameOrder;
        d.frameOrder = p == 0 ? order_bit : 1;
      } else if (d.coded) {
        const BlockLevels& b = (*levels[p])[static_cast<size_t>(y * pl.bpr + x)];
        bool fill = false;
        if (!s.intra_frame && !s.fill_records.empty()) {
          const int32_t cw = s.width / 2, ch = c422 ? s.height : s.height / 2;
          const size_t rec = p == 0 ? static_cast<size_t>(y * pl.bpr + x)
                                    : static_cast<size_t>(((y * s.height / ch) * pl.bpr + x) * s.width / cw);
          fill = s.fill_records[rec] != 0;
        }
        const int32_t dc = fill ? 0 : b.dc;
        int16_t c[64] = {};
        if (!d.intra) {
          c[0] = static_cast<int16_t>(dc * s.dc_step_inter);
        } else if (p == 0) {
          c[0] = static_cast<int16_t>(dc * s.dc_step_luma);
        } else {
          c[0] = static_cast<int16_t>(dc * s.dc_step_chroma + chroma_center);
        }
        const uint16_t(*steps)[64] = !d.intra ? IQM : p == 0 ? LQM : CQM;
        for (int k = 1; k < s.n; ++k) {
          if (b.ac[k] != 0) c[iZigZag[k]] = Dequant(b.ac[k], steps[d.q][iZigZag[k]]);
        }
        int16_t t[64];
        // Field order (interlaced coding only): every other line of the
        // macroblock.
        const bool field = interlaced && p == 0 && d.frameOrder == 0;
        uint8_t* dst = field && (y & 1) ? pixel - 7 * w : pixel;
        const int32_t pitch = field ? 2 * w : w;
        if (d.intra && !d.halfres) {
          ModelInverseTransform(c, t, false);
          for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) dst[r * pitch + k] = Clip(t[8 * r + k]);
        } else {
          ModelInverseTransform(c, t, d.q != 0);
          if (d.halfres) {
            ScaledBlock(pixel, t, w, d.frameOrder == 1, !d.intra, s.intra_frame && x == 0, s.intra_frame && y == 0);
          } else {
            for (int r = 0; r < 8; ++r)
              for (int k = 0; k < 8; ++k) dst[r * pitch + k] = Clip(dst[r * pitch + k] + t[8 * r + k]);
          }
        }
      }
      if (refresh_map != nullptr && !s.intra_frame) {
        ScheduleR(pl, gate, x, y);
      } else {
        ScheduleIP(pl, x, y, s.intra_frame);
      }
    }
  }
}

}  // namespace zorl::test
