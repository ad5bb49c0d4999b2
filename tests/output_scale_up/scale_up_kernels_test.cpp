// Row kernels of the ratio scale-up: the 4:3 and 8:5 enlargers against a
// model built from their source positions, the 2x2 enlargement and the
// field merge's medians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Receiver/output/scale_up/scale_up_kernels.h"
#include "tests/support/guard_buffer.h"

namespace zorl::output {
namespace {

using test::GuardBuffer;

// Weights by fraction, in sixteenths (4:3 uses only odd eighths).
struct Triple {
  int w1, w2, w3;
};
Triple Weights43(int eighths) {
  switch (eighths) {
    case 3: return {2624, 11648, -1983};
    case 1: return {1523, 3200, -627};
    case 7: return {627, 29568, -1522};
    case 5: return {1983, 21120, -2624};
  }
  ADD_FAILURE() << "no 4:3 phase at " << eighths << "/8";
  return {0, 0, 0};
}
Triple Weights85(int sixteenths) {
  switch (sixteenths) {
    case 5: return {2551, 9360, -1672};
    case 15: return {296, 31280, -856};
    case 9: return {2251, 18768, -2586};
    case 3: return {2018, 5104, -977};
    case 13: return {977, 27664, -2017};
    case 7: return {2587, 14000, -2251};
    case 1: return {855, 1488, -296};
    case 11: return {1672, 23408, -2551};
  }
  ADD_FAILURE() << "no 8:5 phase at " << sixteenths << "/16";
  return {0, 0, 0};
}

uint8_t Tap(const std::vector<uint8_t>& s, int64_t base, Triple t) {
  auto at = [&](int64_t k) { return int{s[std::clamp<int64_t>(k, 0, static_cast<int64_t>(s.size()) - 1)]}; };
  const int p0 = at(base - 1), p1 = at(base), p2 = at(base + 1), p3 = at(base + 2);
  const int sum = t.w1 * (p1 - p0) + t.w2 * (p2 - p1) + t.w3 * (p3 - p2);
  const int mag = (std::abs(sum) + 16384) >> 15;
  return static_cast<uint8_t>(std::clamp(p1 + (sum < 0 ? -mag : mag), 0, 255));
}

// Output m at source position 3m/4 + 3/8 (in eighths: 6m + 3).
std::vector<uint8_t> Model43(const std::vector<uint8_t>& s, int32_t dstW) {
  std::vector<uint8_t> d(dstW);
  for (int64_t m = 0; m < dstW; ++m) d[m] = Tap(s, (6 * m + 3) / 8, Weights43(static_cast<int>((6 * m + 3) % 8)));
  return d;
}
// Output m at source position 5m/8 + 5/16 (in sixteenths: 10m + 5).
std::vector<uint8_t> Model85(const std::vector<uint8_t>& s, int32_t dstW) {
  std::vector<uint8_t> d(dstW);
  for (int64_t m = 0; m < dstW; ++m) d[m] = Tap(s, (10 * m + 5) / 16, Weights85(static_cast<int>((10 * m + 5) % 16)));
  return d;
}

// Runs an enlarger with the source ending on a guard page and the
// destination row ending on another, so a byte touched past either faults.
std::vector<uint8_t> RunGuarded(RowEnlarger* fn, const std::vector<uint8_t>& src, int32_t dstW) {
  GuardBuffer s(std::max<size_t>(src.size(), 1)), d(static_cast<size_t>(std::max(dstW, 1)));
  std::copy(src.begin(), src.end(), s.data());
  std::fill_n(d.data(), d.size(), uint8_t{0xA5});
  fn(d.data(), s.data(), dstW, static_cast<int32_t>(src.size()));
  return std::vector<uint8_t>(d.data(), d.data() + std::max(dstW, 0));
}

struct EnlargerCase {
  const char* name;
  RowEnlarger* fn;
  std::vector<uint8_t> (*model)(const std::vector<uint8_t>&, int32_t);
  int outputs, inputs;
};
const EnlargerCase kEnlargers[] = {
    {"4:3 portable", C_Super_Scale_Up_Line_43, Model43, 4, 3},
    {"4:3 chosen", Super_Scale_Up_Line_43, Model43, 4, 3},
    {"8:5 portable", C_Super_Scale_Up_Line_85, Model85, 8, 5},
    {"8:5 chosen", Super_Scale_Up_Line_85, Model85, 8, 5},
};

TEST(RowEnlargers, FirstOutputTapsTheFirstPixelTwice) {
  // 4:3 output 0: pixels 0, 0, 1, 2 with the 3/8 triple:
  // 10 + (11648*40 - 1983*40 + 16384) >> 15 = 22.
  const std::vector<uint8_t> src = {10, 50, 90, 200, 30, 60};
  EXPECT_EQ(RunGuarded(Super_Scale_Up_Line_43, src, 8)[0], 22);
  EXPECT_EQ(RunGuarded(C_Super_Scale_Up_Line_43, src, 8)[0], 22);
}

TEST(RowEnlargers, MatchTheirSourcePositionsAtEveryWidth) {
  std::mt19937 rng(52);
  for (const EnlargerCase& c : kEnlargers) {
    // Whole steps and every remainder, in the ratio and off it (a source
    // shorter or longer than the ratio asks).
    for (int32_t dstW = 1; dstW <= 150; ++dstW) {
      for (int32_t srcW : {dstW * c.inputs / c.outputs, dstW * c.inputs / c.outputs + 1, 1, 2, dstW}) {
        if (srcW <= 0) continue;
        std::vector<uint8_t> src(srcW);
        for (auto& b : src) b = static_cast<uint8_t>(rng() & 1 ? rng() : (rng() & 1 ? 0 : 255));
        ASSERT_EQ(RunGuarded(c.fn, src, dstW), c.model(src, dstW)) << c.name << " " << srcW << " -> " << dstW;
      }
    }
  }
}

TEST(RowEnlargers, ConstantRowStaysConstantAndEmptyRowsWriteNothing) {
  for (const EnlargerCase& c : kEnlargers) {
    for (uint8_t v : {0, 1, 128, 254, 255}) {
      const std::vector<uint8_t> src(1440, v);
      EXPECT_EQ(RunGuarded(c.fn, src, 1920), std::vector<uint8_t>(1920, v)) << c.name;
    }
    uint8_t dst[4] = {7, 7, 7, 7};
    const uint8_t src[4] = {1, 2, 3, 4};
    c.fn(dst, src, 0, 4);
    c.fn(dst, src, 4, 0);
    c.fn(dst, src, -4, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(4, 7)) << c.name;
  }
}

TEST(RowEnlargers, FourThirdsOfAWholeRowEndOnTheLastPixels) {
  // 1440 -> 1920: the last output (m = 1919) sits at 1439.625, base 1439,
  // so its taps are 1438, 1439, 1439, 1439.
  std::vector<uint8_t> src(1440, 100);
  src[1438] = 40;
  src[1439] = 200;
  const auto out = RunGuarded(Super_Scale_Up_Line_43, src, 1920);
  EXPECT_EQ(out, Model43(src, 1920));
  const int s = 1983 * (200 - 40);  // w1 of 5/8 times p1 - p0; the rest is 0
  EXPECT_EQ(out[1919], 200 + ((s + 16384) >> 15));
}

TEST(Scale2x2, WorkedExamplesAndEdges) {
  struct Case {
    std::vector<uint8_t> src;
    int32_t w, h;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      // A one-line plane 0, 16: both destination lines read 4, 12, 16, 16.
      {{0, 16}, 2, 1, {4, 12, 16, 16, 4, 12, 16, 16}},
      // One pixel: every output is that pixel.
      {{200}, 1, 1, {200, 200, 200, 200}},
      // A column: the right neighbour is the pixel itself.
      {{0, 160}, 1, 2, {40, 40, 120, 120, 160, 160, 160, 160}},
  };
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    GuardBuffer dst(static_cast<size_t>(4 * c.w * c.h));
    Scale_2x2(dst.data(), c.src.data(), c.w, c.h);
    EXPECT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + dst.size()), c.want) << "case " << i;
  }
  // 2x2 with four distinct pixels: each output weights its own corner 9.
  const uint8_t src[4] = {0, 32, 64, 255};
  GuardBuffer dst(16);
  Scale_2x2(dst.data(), src, 2, 2);
  auto f = [](int a, int b, int c, int d) { return (9 * a + 3 * b + 3 * c + d + 8) >> 4; };
  const std::vector<int> want = {
      f(0, 32, 64, 255),   f(32, 0, 255, 64),   f(32, 32, 255, 255),   f(32, 32, 255, 255),    // y = 0
      f(64, 255, 0, 32),   f(255, 64, 32, 0),   f(255, 255, 32, 32),   f(255, 255, 32, 32),    // y = 1
      f(64, 255, 64, 255), f(255, 64, 255, 64), f(255, 255, 255, 255), f(255, 255, 255, 255),  // y = 2
      f(64, 255, 64, 255), f(255, 64, 255, 64), f(255, 255, 255, 255), f(255, 255, 255, 255)};
  EXPECT_EQ(std::vector<int>(dst.data(), dst.data() + 16), want);
}

TEST(MergeMedians, MedianOfEstimatePartnerAndHistory) {
  // Rows of 37 bytes: two whole SSE2 steps and a tail.
  std::mt19937 rng(7);
  for (MergeMedianRow* fn : {C_MergeMedianRow, MergeMedianRowBest}) {
    for (int32_t n : {1, 15, 16, 17, 37}) {
      std::vector<uint8_t> e(n), q(n), h(n);
      for (int32_t x = 0; x < n; ++x) {
        e[x] = static_cast<uint8_t>(rng());
        q[x] = static_cast<uint8_t>(rng());
        h[x] = static_cast<uint8_t>(rng());
      }
      e[0] = 10, q[0] = 200, h[0] = 90;  // the history in the middle
      GuardBuffer t(n), hist(n);
      std::copy(h.begin(), h.end(), hist.data());
      fn(t.data(), e.data(), q.data(), hist.data(), n);
      EXPECT_EQ(t.data()[0], 90);
      for (int32_t x = 0; x < n; ++x) {
        int v[3] = {e[x], q[x], h[x]};
        std::sort(v, v + 3);
        ASSERT_EQ(t.data()[x], v[1]) << "n " << n << " x " << x;
        ASSERT_EQ(hist.data()[x], q[x]) << "the history keeps the partner line";
      }
      // The estimate may be the target row itself.
      std::vector<uint8_t> inplace = e;
      std::copy(h.begin(), h.end(), hist.data());
      fn(inplace.data(), inplace.data(), q.data(), hist.data(), n);
      EXPECT_EQ(inplace, std::vector<uint8_t>(t.data(), t.data() + n));
    }
  }
}

}  // namespace
}  // namespace zorl::output
