// Kernel scale-up: kr_scale's three paths against a model of the doubled
// and quadrupled rows, the row rules of YUV_Scale_Up, and whole pictures
// between guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Receiver/output/scale_up/kernel_scale_up.h"
#include "tests/support/guard_buffer.h"

namespace zorl::output {
namespace {

using Row = std::vector<uint8_t>;

// ---- model of the interpolated rows ----
Row ModelD(const Row& s) {
  const int n = static_cast<int>(s.size());
  auto at = [&](int k) { return int{s[std::clamp(k, 0, n - 1)]}; };
  Row d(2 * n);
  for (int k = 0; k < n; ++k) {
    d[2 * k] = static_cast<uint8_t>(std::clamp((9 * (at(k - 1) + at(k)) - (at(k - 2) + at(k + 1)) + 7) >> 4, 0, 255));
    d[2 * k + 1] = s[k];
  }
  d[2 * n - 2] = s[n - 1];
  return d;
}
Row ModelA(const Row& s) {
  Row d(2 * s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    d[2 * k] = static_cast<uint8_t>((s[k ? k - 1 : 0] + s[k] + 1) >> 1);
    d[2 * k + 1] = s[k];
  }
  return d;
}
// T[i] = floor(4 i sw / dw + 1/2), exactly.
int64_t Position(int64_t i, int64_t sw, int64_t dw) { return (8 * i * sw + dw) / (2 * dw); }
Row Picked(const Row& interp, int64_t sw, int64_t dw, int shift) {
  Row d(dw);
  for (int64_t i = 0; i < dw; ++i) {
    d[i] = interp[std::min<int64_t>(Position(i, sw, dw) >> shift, static_cast<int64_t>(interp.size()) - 1)];
  }
  return d;
}

enum class Path { kCopy, kQuarter, kCubicDouble, kAverage };
Row ModelRow(const Row& s, int dw, Path path) {
  const int sw = static_cast<int>(s.size());
  switch (path) {
    case Path::kCopy: return s;
    case Path::kQuarter: return Picked(ModelD(ModelD(s)), sw, dw, 0);
    case Path::kCubicDouble: return ModelD(s);
    case Path::kAverage: return Picked(ModelA(s), sw, dw, 1);
  }
  return {};
}

Row RunRow(const Row& src, int dw, int marker) {
  std::vector<int32_t> table(static_cast<size_t>(dw));
  // The table comes from the luma pair; a chroma row has half of both.
  const int scale = marker ? 2 : 1;
  std::vector<int32_t> luma(static_cast<size_t>(dw * scale));
  BuildScalePositions(luma, dw * scale, static_cast<int32_t>(src.size()) * scale);
  test::GuardBuffer s(src.size()), d(static_cast<size_t>(dw));
  std::copy(src.begin(), src.end(), s.data());
  kr_scale(luma, d.data(), s.data(), static_cast<int32_t>(src.size()), dw, marker);
  return Row(d.data(), d.data() + dw);
}

Row RandomRow(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  Row r(n);
  for (auto& b : r) b = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 1) * 255 : rng());
  return r;
}

class KernelScaleTest : public ::testing::Test {
 protected:
  // Fills the codec's clip table, which kr_scale clamps through.
  KernelScaler scaler_;
};

TEST_F(KernelScaleTest, EachWidthPairTakesItsPath) {
  struct Case {
    int sw, dw, marker;
    Path path;
  };
  const Case cases[] = {
      {720, 720, 0, Path::kCopy},       {720, 1920, 0, Path::kAverage},   {960, 1920, 0, Path::kCubicDouble},
      {360, 720, 0, Path::kQuarter},    {180, 360, 128, Path::kQuarter},  {16, 1000, 0, Path::kQuarter},
      {512, 1024, 0, Path::kCubicDouble}, {500, 1023, 0, Path::kQuarter}, {400, 600, 128, Path::kAverage},
      {1280, 1920, 0, Path::kAverage},  {1920, 1280, 0, Path::kAverage},  {704, 720, 0, Path::kQuarter},
  };
  for (const Case& c : cases) {
    const Row src = RandomRow(c.sw, static_cast<uint32_t>(c.sw * 7 + c.dw));
    EXPECT_EQ(RunRow(src, c.dw, c.marker), ModelRow(src, c.dw, c.path)) << c.sw << " -> " << c.dw;
  }
}

TEST_F(KernelScaleTest, WorkedExamplesOfThePaths) {
  // 720 -> 1920: positions 0, 2, 3, 5 pick A(s) entries 0, 1, 1, 2.
  Row src = RandomRow(720, 1);
  src[0] = 10, src[1] = 21;
  const Row wide = RunRow(src, 1920, 0);
  EXPECT_EQ(Row(wide.begin(), wide.begin() + 4), (Row{10, 10, 10, 16}));
  // 960 -> 1920 ends on two copies of the last pixel.
  src = RandomRow(960, 2);
  src[958] = 0, src[959] = 250;
  const Row doubled = RunRow(src, 1920, 0);
  EXPECT_EQ(doubled[1918], 250);
  EXPECT_EQ(doubled[1919], 250);
  // 16 -> 1000: position 64 is one past the quadrupled row and reads its end.
  src = RandomRow(16, 3);
  src[15] = 77;
  EXPECT_EQ(RunRow(src, 1000, 0)[999], 77);
  // The chroma row of 360 -> 720 (180 -> 360) is quartered, not doubled.
  src = RandomRow(180, 4);
  EXPECT_NE(RunRow(src, 360, 128), ModelD(src));
}

TEST_F(KernelScaleTest, ConstantRowStaysConstantInEveryPath) {
  for (int v : {0, 1, 127, 254, 255}) {
    for (auto [sw, dw, marker] : {std::tuple{720, 720, 0}, {720, 1920, 0}, {960, 1920, 0}, {360, 720, 0},
                                  {180, 360, 128}, {16, 1000, 0}}) {
      EXPECT_EQ(RunRow(Row(sw, static_cast<uint8_t>(v)), dw, marker), Row(dw, static_cast<uint8_t>(v)));
    }
  }
}

TEST_F(KernelScaleTest, DirectCallsOutsideItsRangeWriteNothing) {
  std::vector<int32_t> table(4096);
  BuildScalePositions(table, 2000, 1000);
  Row src(2100, 9), dst(2100, 1);
  kr_scale(table, dst.data(), src.data(), 1000, 2000, 0);  // destination past 1920
  kr_scale(table, dst.data(), src.data(), 1921, 1000, 0);  // source past 1920
  kr_scale(table, dst.data(), src.data(), 0, 1000, 0);
  kr_scale(std::span<const int32_t>(table).first(10), dst.data(), src.data(), 100, 200, 0);  // short table
  EXPECT_EQ(dst, Row(2100, 1));
}

// ---- row rules ----
TEST(KernelScaleRows, RulesOfEachFormat) {
  struct Case {
    int dh, sh, is422;
    std::vector<int32_t> lumaHead, chromaHead;  // first rows of each map
    int32_t lumaLast, chromaLast;               // source row of the last destination row
  };
  const Case cases[] = {
      // Line doubling of 288 lines.
      {576, 288, 0, {0, 0, 1, 1}, {0, 0}, 287, 143},
      {576, 288, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, 287, 287},
      // Doubling into a shorter slot: only its rows are written.
      {570, 288, 0, {0, 0, 1, 1}, {0, 0}, 284, 142},
      // Nearest rows.
      {60, 100, 0, {0, 1, 3, 5, 6, 8}, {0, 1, 3}, 98, 48},
      {1080, 480, 0, {0, 0, 0, 1}, {0, 0}, 479, 239},
      // Row for row within 15 lines: rows past the source repeat its last.
      {26, 20, 0, {0, 1, 2, 3}, {0, 1, 2}, 19, 9},
      {480, 486, 0, {0, 1, 2}, {0, 1}, 479, 239},
      // 4:2:2 without doubling: the top of the picture, then the last row.
      {1080, 720, 1, {0, 1, 2}, {0, 1, 2}, 719, 719},
      {480, 576, 1, {0, 1}, {0, 1}, 479, 479},
  };
  for (const Case& c : cases) {
    const KernelRowMaps m = KernelScaleRows(c.dh, c.sh, c.is422);
    SCOPED_TRACE(testing::Message() << c.sh << " -> " << c.dh << (c.is422 ? " 4:2:2" : " 4:2:0"));
    ASSERT_EQ(m.luma.size(), static_cast<size_t>(c.dh));
    ASSERT_EQ(m.chroma.size(), static_cast<size_t>(c.is422 ? c.dh : c.dh / 2));
    EXPECT_EQ(std::vector<int32_t>(m.luma.begin(), m.luma.begin() + c.lumaHead.size()), c.lumaHead);
    EXPECT_EQ(std::vector<int32_t>(m.chroma.begin(), m.chroma.begin() + c.chromaHead.size()), c.chromaHead);
    EXPECT_EQ(m.luma.back(), c.lumaLast);
    EXPECT_EQ(m.chroma.back(), c.chromaLast);
    for (int32_t s : m.luma) ASSERT_TRUE(s >= 0 && s < c.sh);
    for (int32_t s : m.chroma) ASSERT_TRUE(s >= 0 && s < (c.is422 ? c.sh : c.sh / 2));
  }
  // 20 -> 26: rows 0 .. 19 row for row.
  const KernelRowMaps m = KernelScaleRows(26, 20, 0);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(m.luma[r], r);
}

// ---- whole pictures ----
struct Picture {
  Picture(int w, int h, int is422) : y(w * h), u((w / 2) * (is422 ? h : h / 2)), v(u.size()) {}
  test::GuardBuffer y, u, v;
};

// Source rows hold their own row number (luma) or 100 + it mod 100 (U) and
// 200 - it mod 50 (V): constant rows, so each destination row shows which
// source row it came from.
void FillRows(Picture& p, int w, int h, int is422) {
  for (int r = 0; r < h; ++r) std::fill_n(p.y.data() + r * w, w, static_cast<uint8_t>(r & 255));
  const int ch = is422 ? h : h / 2, cw = w / 2;
  for (int r = 0; r < ch; ++r) {
    std::fill_n(p.u.data() + r * cw, cw, static_cast<uint8_t>(100 + r % 100));
    std::fill_n(p.v.data() + r * cw, cw, static_cast<uint8_t>(200 - r % 50));
  }
}

TEST_F(KernelScaleTest, PicturesStayInsideTheirPlanes) {
  struct Case {
    int sw, sh, dw, dh, is422;
  };
  const Case cases[] = {{720, 576, 1920, 1080, 0}, {352, 288, 720, 576, 0}, {352, 288, 720, 570, 1},
                        {720, 480, 720, 486, 0},   {16, 20, 1000, 26, 0},   {1280, 720, 4096, 2160, 1},
                        {4096, 2160, 1920, 1080, 0}, {720, 480, 1920, 1080, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    Picture src(c.sw, c.sh, c.is422), dst(c.dw, c.dh, c.is422);
    FillRows(src, c.sw, c.sh, c.is422);
    std::fill_n(dst.y.data(), dst.y.size(), uint8_t{1});
    scaler_.YUV_Scale_Up(src.y.data(), src.u.data(), src.v.data(), dst.y.data(), dst.u.data(), dst.v.data(), c.dw,
                         c.dh, c.sw, c.sh, c.sw, c.is422);
    // Widths past 1920 count as 1920, also as the destination pitch.
    const int dw = std::min(c.dw, 1920), sw = std::min(c.sw, 1920);
    EXPECT_EQ(scaler_.TableDstWidth(), dw);
    EXPECT_EQ(scaler_.TableSrcWidth(), sw);
    const KernelRowMaps m = KernelScaleRows(c.dh, c.sh, c.is422);
    for (int r = 0; r < c.dh; ++r) {
      ASSERT_EQ(dst.y.data()[r * dw], m.luma[r] & 255) << "luma row " << r;
      ASSERT_EQ(dst.y.data()[r * dw + dw - 1], m.luma[r] & 255) << "luma row " << r;
    }
    for (size_t r = 0; r < m.chroma.size(); ++r) {
      ASSERT_EQ(dst.u.data()[r * (dw / 2)], 100 + m.chroma[r] % 100) << "U row " << r;
      ASSERT_EQ(dst.v.data()[r * (dw / 2) + dw / 2 - 1], 200 - m.chroma[r] % 50) << "V row " << r;
    }
  }
}

TEST_F(KernelScaleTest, RefusedRequestsWriteNothing) {
  struct Case {
    int sw, sh, dw, dh, pitch;
  };
  const Case cases[] = {{8, 16, 720, 576, 8}, {720, 576, 8, 16, 720}, {720, 0, 720, 576, 720},
                        {720, 576, 720, -1, 720}, {720, 576, 1920, 1080, 700}};
  for (const Case& c : cases) {
    Row y(1920 * 1080, 3), u(1920 * 1080, 3), v(1920 * 1080, 3);
    const Row src(720 * 576 * 2, 50);
    scaler_.YUV_Scale_Up(src.data(), src.data(), src.data(), y.data(), u.data(), v.data(), c.dw, c.dh, c.sw, c.sh,
                         c.pitch, 0);
    EXPECT_EQ(std::count(y.begin(), y.end(), 3) + std::count(u.begin(), u.end(), 3) +
                  std::count(v.begin(), v.end(), 3),
              static_cast<long>(3 * y.size()))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(KernelScalerState, TwoScalersKeepTheirOwnTables) {
  KernelScaler a, b;
  Row src(720 * 576 * 2, 60), dst(1920 * 1080 * 2);
  a.YUV_Scale_Up(src.data(), src.data(), src.data(), dst.data(), dst.data(), dst.data(), 1920, 1080, 720, 576, 720, 0);
  b.YUV_Scale_Up(src.data(), src.data(), src.data(), dst.data(), dst.data(), dst.data(), 1280, 720, 720, 576, 720, 0);
  EXPECT_EQ(a.TableDstWidth(), 1920);
  EXPECT_EQ(b.TableDstWidth(), 1280);
  EXPECT_EQ(KernelScaler().TableDstWidth(), -1);
}

}  // namespace
}  // namespace zorl::output
