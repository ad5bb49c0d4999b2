/*
 * Writes a plane section as bits, leaving out whatever a reader can work out from what it has
 * already read. Bounded numbers carry the counts, sums and positions; bit lines and arrays are
 * split recursively into smaller ones whose length and sum are known by then. A stream holds the
 * level range, the block map from large blocks to small, the scan limit and then the vectors, and
 * the section adds a length word and fill. The order of writes is the format itself, so moving one
 * changes what every later bit means.
 */
#include "tests/support/zorl4_writer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>

namespace zorl::test {

void Zorl4BitWriter::Bit(uint32_t bit) {
  if (bits_ % 8 == 0) bytes_.push_back(0);
  if (bit & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
  ++bits_;
}

void Zorl4BitWriter::BitsMsbFirst(uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) Bit(static_cast<uint32_t>((value >> i) & 1u));
}

// Halves the range 0..m with each bit, so the code length can depend on the value. Num(5, 3)
// writes 1, 0 and Num(5, 4) writes 1, 1, 0. A maximum of 0 or less writes nothing and allows only
// v = 0.
void Zorl4BitWriter::Num(int64_t maximum, int64_t v) {
  if (v < 0 || v > std::max<int64_t>(maximum, 0)) std::abort();  // a test bug
  int64_t m = maximum;
  while (m > 0) {
    if (m == 1) {
      Bit(static_cast<uint32_t>(v));
      return;
    }
    const int64_t h = (m + 1) / 2;
    if (v >= h) {
      Bit(1);
      v -= h;
      m -= h;
    } else {
      Bit(0);
      m = h - 1;
    }
  }
}

void Zorl4BitWriter::BitLine(const std::vector<uint8_t>& line) { LinePart(line.data(), static_cast<int64_t>(line.size())); }

// The reader knows n and the number of ones k, so a line of one entry, or of equal entries, costs
// no bits.
void Zorl4BitWriter::LinePart(const uint8_t* line, int64_t n) {
  if (n <= 1) return;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) k += line[i] ? 1 : 0;
  if (k == 0) return;
  if (k == 1) {
    Num(n - 1, std::find_if(line, line + n, [](uint8_t b) { return b != 0; }) - line);
    return;
  }
  // With more ones than zeros the inverse is written instead. It has fewer ones than zeros, so
  // this happens at most once in a row.
  if (n < 2 * k) {
    std::vector<uint8_t> inverse(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) inverse[static_cast<size_t>(i)] = line[i] ? 0 : 1;
    LinePart(inverse.data(), n);
    return;
  }
  // Two ones act as separators and the other k - 2 are shared among the parts before, between and
  // after them. For k = 10 the shares are d = 2, f = 4 and e = 2, and the separators are the 3rd
  // and 8th ones.
  const int64_t d = (k - 2) / 4;
  const int64_t e = (k - 2 - d) / 3;
  const int64_t f = k - 2 - d - e;
  const int64_t z = n - k;
  // The separating ones: the (d + 1)-th and the (d + f + 2)-th one.
  int64_t seen = 0, p1 = -1, p2 = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (!line[i]) continue;
    ++seen;
    if (seen == d + 1) p1 = i;
    if (seen == d + f + 2) p2 = i;
  }
  const int64_t h = p1 - d;                // zeros of the first part
  const int64_t g = (p2 - p1 - 1) - f;     // zeros of the middle part
  // The shares of ones follow from k, so these two zero counts give the reader the length of all
  // three parts. The second bound shrinks by the zeros already placed.
  Num(z, g);
  Num(z - g, h);
  LinePart(line, p1);
  LinePart(line + p1 + 1, p2 - p1 - 1);
  LinePart(line + p2 + 1, n - p2 - 1);
}

// The cases are tried in a fixed order, and a reader can tell which applies from the count, sum
// and maximum alone.
void Zorl4BitWriter::Array(const std::vector<int64_t>& values, int64_t maximum) {
  const int64_t n = static_cast<int64_t>(values.size());
  const int64_t s = std::accumulate(values.begin(), values.end(), int64_t{0});
  // No value can exceed the sum, which may tighten the maximum.
  const int64_t a = std::min(maximum, s);
  if (n <= 1 || s == 0 || s == n * a) return;
  auto positionOf = [&](int64_t v) { return std::find(values.begin(), values.end(), v) - values.begin(); };
  if (s == 1) {
    Num(n - 1, positionOf(1));
    return;
  }
  if (s == n * a - 1) {
    Num(n - 1, positionOf(a - 1));
    return;
  }
  if (a == 1) {
    BitLine(std::vector<uint8_t>(values.begin(), values.end()));
    return;
  }
  // Stops once the rest settles the remaining values: {2, 0, 3} with a = 3 ends after the 0,
  // because the 3 left must be the last value.
  if (n <= 3) {
    int64_t rest = s;
    for (int64_t i = 0; i < n; ++i) {
      Num(std::min(a, rest), values[static_cast<size_t>(i)]);
      rest -= values[static_cast<size_t>(i)];
      if (rest == 0 || rest == (n - i - 1) * a) break;
    }
    return;
  }
  // Complementing brings the sum to less than half of n * a, so the cases below see only the
  // smaller side.
  if (2 * s > n * a) {
    std::vector<int64_t> complement(values.size());
    for (size_t i = 0; i < values.size(); ++i) complement[i] = a - values[i];
    Array(complement, a);
    return;
  }
  // Each value becomes that many ones, with a zero between neighbours: {2, 0, 1, 0} gives 110010.
  // The line's length n - 1 + s and its s ones are both known to the reader.
  if (s <= n) {
    std::vector<uint8_t> line;
    for (int64_t i = 0; i < n; ++i) {
      line.insert(line.end(), static_cast<size_t>(values[static_cast<size_t>(i)]), 1);
      if (i + 1 < n) line.push_back(0);
    }
    BitLine(line);
    return;
  }
  // Mean split.
  const int64_t m = s / n, o = s % n;
  const int64_t ap = a - m;
  // The fewest values above the mean m: they must carry the surplus o, and each can exceed m by at
  // most ap.
  const int64_t r = (ap + o - 1) / ap;
  std::vector<uint8_t> high(values.size());
  std::vector<int64_t> excess, low;
  for (size_t i = 0; i < values.size(); ++i) {
    high[i] = values[i] > m ? 1 : 0;
    if (high[i]) {
      excess.push_back(values[i] - m - 1);
    } else {
      low.push_back(values[i]);
    }
  }
  const int64_t u = static_cast<int64_t>(excess.size());
  // Each high value is at least m + 1, which caps their number at s / (m + 1).
  Num(std::min(s / (m + 1), n - 1) - r, u - r);
  BitLine(high);
  // V - L is how far the low values fall short of m each, and the high values exceed m by that
  // plus o in total. As that excess lies between u and W, the shortfall lies between X and min(V,
  // W - o). For {6, 1, 0, 2} with a = 6, m = 2 and o = 1: V = 6, L = 3, so the shortfall is 3 and
  // the excess 4.
  const int64_t V = m * (n - u), W = u * ap, X = std::max<int64_t>(u - o, 0);
  const int64_t L = std::accumulate(low.begin(), low.end(), int64_t{0});
  Num(std::min(V, W - o) - X, V - X - L);
  Array(excess, ap - 1);
  Array(low, m);
}

void WriteZorl4Vector(Zorl4BitWriter& w, const Zorl4Vector& v) {
  w.Bit(static_cast<uint32_t>((v.step >> 8) & 1));
  w.Num(255, v.step & 255);
  const int64_t n = static_cast<int64_t>(v.magnitudes.size());
  // No magnitudes follow a zero step, and the return also keeps max_element off an empty range.
  if (v.step == 0 || n == 0) return;
  std::vector<int64_t> abs(v.magnitudes.size());
  for (size_t i = 0; i < abs.size(); ++i) abs[i] = std::llabs(v.magnitudes[i]);
  const int64_t a = *std::max_element(abs.begin(), abs.end());
  // The largest magnitude goes out four bits at a time, lowest group first, each after a 1, with a
  // 0 to end: 60 gives 1 1100, 1 0011, 0.
  for (int64_t rest = a; rest > 0; rest >>= 4) {
    w.Bit(1);
    w.Bit(static_cast<uint32_t>((rest >> 3) & 1));
    w.Num(7, rest & 7);
  }
  w.Bit(0);
  const int64_t s = std::accumulate(abs.begin(), abs.end(), int64_t{0});
  w.Num(n * a, s);
  w.Array(abs, a);
  for (int64_t m : v.magnitudes) {
    if (m != 0) w.Bit(m < 0 ? 1 : 0);
  }
}

int64_t Zorl4CodedBlocks(const std::vector<uint8_t>& map) {
  return std::count_if(map.begin(), map.end(), [](uint8_t v) { return v >= 1 && v <= 126; });
}

namespace {

// The cells of `target` level that the walk from the root square reaches,
// not entering cells decided as blocks of their own level.
void WalkLevel(const std::vector<uint8_t>& decided, int32_t width, int32_t height, int32_t level, int32_t target,
               int32_t x, int32_t y, std::vector<std::pair<int32_t, int32_t>>& out) {
  if (x >= width || y >= height) return;
  const uint8_t entry = decided[static_cast<size_t>(y / 8) * static_cast<size_t>(width / 8) + static_cast<size_t>(x / 8)];
  // A block's entry sits in the top-left cell that its sub-squares share, so this test must come
  // before the descent.
  if ((entry & 0x7F) == level) return;
  if (level == target) {
    out.emplace_back(x, y);
    return;
  }
  const int32_t h = 1 << (level - 1);
  WalkLevel(decided, width, height, level - 1, target, x, y, out);
  WalkLevel(decided, width, height, level - 1, target, x + h, y, out);
  WalkLevel(decided, width, height, level - 1, target, x, y + h, out);
  WalkLevel(decided, width, height, level - 1, target, x + h, y + h, out);
}

}  // namespace

Zorl4BitWriter WriteZorl4Stream(const Zorl4PlaneSpec& spec) {
  Zorl4BitWriter w;
  w.BitsMsbFirst(static_cast<uint64_t>(spec.lo - 3), 3);
  w.BitsMsbFirst(static_cast<uint64_t>(spec.hi - 3), 3);
  const size_t columns = static_cast<size_t>(spec.width / 8);
  std::vector<uint8_t> decided(spec.map.size(), 0);
  // Level lo is not written: squares still undecided after the loop are coded blocks of that
  // level.
  for (int32_t n = spec.hi; n > spec.lo; --n) {
    std::vector<std::pair<int32_t, int32_t>> cells;
    WalkLevel(decided, spec.width, spec.height, 19, n, 0, 0, cells);
    if (cells.empty()) break;
    std::vector<uint8_t> chosen, empty;
    for (auto [x, y] : cells) {
      const size_t i = static_cast<size_t>(y / 8) * columns + static_cast<size_t>(x / 8);
      const bool block = (spec.map[i] & 0x7F) == n;
      chosen.push_back(block ? 1 : 0);
      if (block) {
        empty.push_back(spec.map[i] >= 128 ? 1 : 0);
        // Later, smaller levels then skip this block; the current cells were collected beforehand.
        decided[i] = spec.map[i];
      }
    }
    const int64_t f = std::count(chosen.begin(), chosen.end(), 1);
    w.Num(static_cast<int64_t>(cells.size()), f);
    w.BitLine(chosen);
    w.Num(f, std::count(empty.begin(), empty.end(), 1));
    w.BitLine(empty);
  }
  // Least significant bit first, unlike the two level fields.
  for (int b = 0; b < 6; ++b) w.Bit(static_cast<uint32_t>((spec.scan_limit >> b) & 1));
  for (int32_t k = 0; k <= spec.scan_limit; ++k) WriteZorl4Vector(w, spec.vectors.at(static_cast<size_t>(k)));
  return w;
}

Zorl4Section WriteZorl4Section(const Zorl4PlaneSpec& spec, int32_t words_override) {
  const Zorl4BitWriter w = WriteZorl4Stream(spec);
  // Rounds up to whole 16-bit words, so 17 bits take 2. An override changes only the stated count,
  // not the bytes that follow.
  const size_t words = (w.bit_count() + 15) / 16;
  const size_t stated = words_override >= 0 ? static_cast<size_t>(words_override) : words;
  Zorl4Section s;
  s.bits = w.bit_count();
  s.bytes = {static_cast<uint8_t>(stated & 0xFF), static_cast<uint8_t>((stated >> 8) & 0x7F)};
  s.bytes.insert(s.bytes.end(), w.bytes().begin(), w.bytes().end());
  s.bytes.resize(2 + 2 * words, 0);
  return s;
}

std::vector<uint8_t> EmptyZorl4Section() { return {0, 0}; }

std::vector<uint8_t> RandomZorl4Map(int32_t width, int32_t height, int32_t lo, int32_t hi, double split_p,
                                    double empty_p, std::mt19937& rng) {
  std::vector<uint8_t> map(static_cast<size_t>(width / 8) * static_cast<size_t>(height / 8), 0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::function<void(int32_t, int32_t, int32_t)> place = [&](int32_t level, int32_t x, int32_t y) {
    if (x >= width || y >= height) return;
    uint8_t& entry = map[static_cast<size_t>(y / 8) * static_cast<size_t>(width / 8) + static_cast<size_t>(x / 8)];
    if (level == lo) {
      entry = static_cast<uint8_t>(lo);
      return;
    }
    // The second draw happens only for a square kept whole. A split square writes no entry itself;
    // its first quarter fills the shared cell.
    if (u(rng) >= split_p) {
      entry = static_cast<uint8_t>(u(rng) < empty_p ? 128 + level : level);
      return;
    }
    const int32_t h = 1 << (level - 1);
    place(level - 1, x, y);
    place(level - 1, x + h, y);
    place(level - 1, x, y + h);
    place(level - 1, x + h, y + h);
  };
  for (int32_t y = 0; y < height; y += 1 << hi)
    for (int32_t x = 0; x < width; x += 1 << hi) place(hi, x, y);
  return map;
}

}  // namespace zorl::test
