// Scaling input converters (UYVY and 10-bit CrYCbY to planar), portable
// forms: which source line feeds each destination row, the plain split at
// equal sizes, the line-converter path with its cut and black fill, 10-bit
// peak white, and the footprints at odd and large sizes: no row past dstH
// written, no line past srcH read, nothing for a width of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/packed_10bit.h"
#include "Lib/convert/scaled_input.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/guard_buffer.h"

// Its own names, apart from the files compiled in the same unit.
namespace scaled_input_test {

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::GuardBuffer;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

// A UYVY picture: luma of line l, pixel x is lumaOf(l, x); U and V of a pair
// are uOf(l, g) and vOf(l, g).
Bytes MakeUYVY(int32_t w, int32_t h, const std::function<uint8_t(int, int)>& lumaOf,
               const std::function<uint8_t(int, int)>& uOf, const std::function<uint8_t(int, int)>& vOf) {
  Bytes b(static_cast<size_t>(2 * w) * h);
  for (int l = 0; l < h; ++l) {
    uint8_t* row = b.data() + static_cast<size_t>(2 * w) * l;
    for (int x = 0; x < w; ++x) row[2 * x + 1] = lumaOf(l, x);
    for (int g = 0; g < w / 2; ++g) {
      row[4 * g] = uOf(l, g);
      row[4 * g + 2] = vOf(l, g);
    }
  }
  return b;
}

struct Planes {
  Planes(int32_t w, int32_t h, bool is420)
      : w(w), cw(w / 2), y(static_cast<size_t>(w) * h, 0xAA),
        u(static_cast<size_t>(cw) * (is420 ? (h + 1) / 2 : h), 0xAA), v(u.size(), 0xAA) {}
  int32_t w, cw;
  Bytes y, u, v;
  uint8_t Y(int r, int x) const { return y[static_cast<size_t>(r) * w + x]; }
  uint8_t U(int r, int x) const { return u[static_cast<size_t>(r) * cw + x]; }
};

using Converter = UYVYToYUV420S_fnt;

// Luma of each source line is its line number, so with equal widths (no
// horizontal change) every destination row names its source line.
TEST(ScaledInputLines, RowsTakeTheSourceLinesOfTheRule) {
  struct Case {
    const char* name;
    Converter* fn;
    bool is420;
    int32_t srcH, dstH;
    std::vector<std::pair<int, int>> rowFromLine;  // destination row, source line
  };
  const Case cases[] = {
      {"420 576 to 480", C_UYVYToYUV420S, true, 576, 480, {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 7}, {7, 8}}},
      {"420 480 to 576",
       C_UYVYToYUV420S,
       true,
       480,
       576,
       {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {574, 478}, {575, 479}}},
      {"420 twice as tall", C_UYVYToYUV420S, true, 40, 20, {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {18, 36}, {19, 38}}},
      {"420 equal", C_UYVYToYUV420S, true, 9, 9, {{0, 0}, {1, 1}, {7, 7}, {8, 8}}},
      {"420 12 to 8",
       C_UYVYToYUV420S,
       true,
       12,
       8,
       {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 9}, {7, 10}}},
      {"422 12 to 8",
       C_UYVYToYUV422S,
       false,
       12,
       8,
       {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 9}, {7, 10}}},
      {"422 twice as tall", C_UYVYToYUV422S, false, 40, 20, {{0, 0}, {1, 2}, {19, 38}}},
      {"422 equal", C_UYVYToYUV422S, false, 7, 7, {{0, 0}, {6, 6}}},
      // Enlarging: the last rows repeat the last line, never one past it.
      {"420 3 to 8", C_UYVYToYUV420S, true, 3, 8, {{0, 0}, {1, 1}, {6, 2}, {7, 2}}},
      {"422 3 to 8", C_UYVYToYUV422S, false, 3, 8, {{0, 0}, {3, 1}, {7, 2}}},
  };
  constexpr int32_t W = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes src = MakeUYVY(W, c.srcH, [](int l, int) { return static_cast<uint8_t>(l); },
                         [](int, int) { return 128; }, [](int, int) { return 128; });
    Planes p(W, c.dstH, c.is420);
    c.fn(src.data(), p.y.data(), p.u.data(), p.v.data(), W, c.srcH, W, c.dstH, 2 * W);
    for (auto [row, line] : c.rowFromLine) {
      for (int x = 0; x < W; ++x) ASSERT_EQ(p.Y(row, x), static_cast<uint8_t>(line)) << "row " << row << " x " << x;
    }
  }
}

TEST(ScaledInputLines, EqualSizesGiveThePlainSplitAndTheRoundedChromaMean) {
  for (int32_t w : {16, 64, 100}) {
    constexpr int32_t H = 6;
    Bytes src = MakeUYVY(w, H, [](int l, int x) { return static_cast<uint8_t>(7 * l + 3 * x); },
                         [](int l, int g) { return static_cast<uint8_t>(100 + l + g); },
                         [](int l, int g) { return static_cast<uint8_t>(200 - 3 * l - g); });
    Planes p422(w, H, false), p420(w, H, true);
    C_UYVYToYUV422S(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), w, H, w, H, 2 * w);
    C_UYVYToYUV420S(src.data(), p420.y.data(), p420.u.data(), p420.v.data(), w, H, w, H, 2 * w);
    for (int l = 0; l < H; ++l) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(p422.Y(l, x), static_cast<uint8_t>(7 * l + 3 * x));
        ASSERT_EQ(p420.Y(l, x), static_cast<uint8_t>(7 * l + 3 * x));
      }
      for (int g = 0; g < w / 2; ++g) {
        ASSERT_EQ(p422.U(l, g), 100 + l + g);
        ASSERT_EQ(p422.v[static_cast<size_t>(l) * (w / 2) + g], 200 - 3 * l - g);
      }
    }
    // Chroma row i: (U of line 2i + U of line 2i + 1 + 1) / 2, e.g. 100 and
    // 101 give 101.
    for (int i = 0; i < H / 2; ++i) {
      for (int g = 0; g < w / 2; ++g) ASSERT_EQ(p420.U(i, g), (100 + 2 * i + g + 100 + 2 * i + 1 + g + 1) / 2);
    }
  }
}

TEST(ScaledInputLines, LineConverterPathCutsTallerAndFillsShorterSources) {
  constexpr int32_t srcW = 720, dstW = 640;
  struct Case {
    Converter* fn;
    bool is420;
  };
  for (const Case c : {Case{C_UYVYToYUV420S, true}, Case{C_UYVYToYUV422S, false}}) {
    // 480 lines to 576: the source buffer holds exactly 480 lines.
    {
      GuardBuffer src(static_cast<size_t>(2 * srcW) * 480);
      Bytes pic = MakeUYVY(srcW, 480, [](int, int) { return 90; }, [](int, int) { return 60; },
                           [](int, int) { return 70; });
      std::memcpy(src.data(), pic.data(), pic.size());
      Planes p(dstW, 576, c.is420);
      c.fn(src.data(), p.y.data(), p.u.data(), p.v.data(), srcW, 480, dstW, 576, 2 * srcW);
      EXPECT_EQ(p.Y(0, 0), 90);
      EXPECT_EQ(p.Y(479, dstW - 1), 90);
      for (int r = 480; r < 576; ++r) ASSERT_EQ(p.Y(r, 5), 0) << r;
      const int firstFill = c.is420 ? 240 : 480;
      EXPECT_EQ(p.U(firstFill - 1, 0), 60);
      for (size_t i = static_cast<size_t>(firstFill) * p.cw; i < p.u.size(); ++i) ASSERT_EQ(p.u[i], 128);
    }
    // 576 lines to 480: only lines 0 to 479 are there to read.
    {
      GuardBuffer src(static_cast<size_t>(2 * srcW) * 480);
      std::memset(src.data(), 50, src.size());
      Planes p(dstW, 480, c.is420);
      c.fn(src.data(), p.y.data(), p.u.data(), p.v.data(), srcW, 576, dstW, 480, 2 * srcW);
      EXPECT_EQ(p.Y(479, dstW - 1), 50);
    }
  }
}

// The mended footprints: a destination of exactly dstH rows and chroma rows
// and a source of exactly srcH lines, each ending at a guard page.
TEST(ScaledInputFootprint, OddAndLargeSizesStayInsideThePictures) {
  struct Form {
    const char* name;
    Converter* fn;
    bool is420;
    bool tenBit;
  };
  const Form forms[] = {{"C_UYVYToYUV420S", C_UYVYToYUV420S, true, false},
                        {"C_UYVYToYUV420S_Ex", C_UYVYToYUV420S_Ex, true, false},
                        {"C_UYVYToYUV422S", C_UYVYToYUV422S, false, false},
                        {"C_UYVYToYUV422S_Ex", C_UYVYToYUV422S_Ex, false, false},
                        {"C_CrYCbYToYUV420S", C_CrYCbYToYUV420S, true, true},
                        {"C_CrYCbYToYUV422S", C_CrYCbYToYUV422S, false, true}};
  struct Size {
    int32_t srcW, srcH, dstW, dstH;
  };
  const Size sizes[] = {{17, 5, 13, 5},    {17, 5, 33, 11},   {33, 7, 17, 3},    {1, 3, 7, 3},      {7, 3, 1, 1},
                        {720, 5, 721, 5},  {720, 9, 320, 3},  {721, 3, 1919, 3}, {2501, 3, 1877, 3}, {4000, 2, 2000, 1},
                        {1920, 4, 1440, 2}, {64, 1, 48, 9},   {3, 11, 5, 23},    {1280, 3, 960, 3}};
  std::mt19937 rng(33);
  for (const Form& f : forms) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + " to " +
                   std::to_string(s.dstW) + "x" + std::to_string(s.dstH));
      const int32_t pitch = f.tenBit ? CrYCbYLineBytes(s.srcW) : 2 * s.srcW;
      GuardBuffer src(static_cast<size_t>(pitch) * s.srcH);
      for (auto& b : src.bytes()) b = static_cast<uint8_t>(rng());
      const int32_t cW = s.dstW / 2;
      const int32_t cH = f.is420 ? (s.dstH + 1) / 2 : s.dstH;
      GuardBuffer y(static_cast<size_t>(s.dstW) * s.dstH);
      GuardBuffer u(static_cast<size_t>(cW) * cH + (cW * cH == 0 ? 1 : 0));
      GuardBuffer v(u.size());
      f.fn(src.data(), y.data(), u.data(), v.data(), s.srcW, s.srcH, s.dstW, s.dstH, pitch);
    }
  }
}

TEST(ScaledInputFootprint, NothingIsWrittenForEmptySizes) {
  Bytes src(64, 77);
  for (Converter* fn : {C_UYVYToYUV420S, C_UYVYToYUV422S, C_UYVYToYUV420S_Ex, C_UYVYToYUV422S_Ex,
                        C_CrYCbYToYUV420S, C_CrYCbYToYUV422S}) {
    for (auto [srcW, srcH, dstW, dstH] : {std::array{0, 4, 8, 4}, std::array{8, 0, 8, 4}, std::array{8, 4, 0, 4},
                                         std::array{8, 4, 8, 0}, std::array{-8, 4, 8, 4}}) {
      Bytes y(64, 0xAA), u(64, 0xAA), v(64, 0xAA);
      fn(src.data(), y.data(), u.data(), v.data(), srcW, srcH, dstW, dstH, 16);
      EXPECT_EQ(y, Bytes(64, 0xAA));
      EXPECT_EQ(u, Bytes(64, 0xAA));
    }
  }
}

// 10-bit sources: CrYCbY words packed from known 10-bit samples.
Bytes TenBitPicture(int32_t w, int32_t h, uint32_t y10, uint32_t c10) {
  const int32_t pitch = CrYCbYLineBytes(w);
  Bytes b(static_cast<size_t>(pitch) * h);
  for (int l = 0; l < h; ++l) {
    for (int g = 0; 6 * g < w; ++g) {
      // Words: Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y
      const uint32_t words[4] = {c10 | y10 << 10 | c10 << 20, y10 | c10 << 10 | y10 << 20,
                                 c10 | y10 << 10 | c10 << 20, y10 | c10 << 10 | y10 << 20};
      for (int k = 0; k < 4; ++k) {
        const size_t at = static_cast<size_t>(pitch) * l + 16 * g + 4 * k;
        if (at + 4 > static_cast<size_t>(pitch) * (l + 1)) break;
        for (int j = 0; j < 4; ++j) b[at + j] = static_cast<uint8_t>(words[k] >> (8 * j));
      }
    }
  }
  return b;
}

TEST(ScaledTenBit, PeakWhiteStaysWhiteAndGreyStaysGrey) {
  struct Case {
    uint32_t y10;
    uint8_t y8;
  };
  for (Case c : {Case{1023, 255}, Case{1022, 255}, Case{1021, 255}, Case{940, 235}, Case{64, 16}, Case{0, 0}}) {
    for (auto [dstW, dstH] : {std::pair{48, 8}, std::pair{30, 8}, std::pair{100, 4}}) {
      SCOPED_TRACE(std::to_string(c.y10) + " to " + std::to_string(dstW));
      const Bytes src = TenBitPicture(48, 8, c.y10, 512);
      Planes p422(dstW, dstH, false), p420(dstW, dstH, true);
      C_CrYCbYToYUV422S(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), 48, 8, dstW, dstH,
                        CrYCbYLineBytes(48));
      C_CrYCbYToYUV420S(src.data(), p420.y.data(), p420.u.data(), p420.v.data(), 48, 8, dstW, dstH,
                        CrYCbYLineBytes(48));
      EXPECT_EQ(p422.y, Bytes(p422.y.size(), c.y8));
      EXPECT_EQ(p420.y, Bytes(p420.y.size(), c.y8));
      EXPECT_EQ(p420.u, Bytes(p420.u.size(), 128));
    }
  }
}

TEST(ScaledTenBit, TwiceTheRowsTakeTheEvenLinesOtherHeightsTheFirstLines) {
  // Every source line has its own luma, 20 + 10 * line.
  struct Case {
    int32_t srcH, dstH;
    std::vector<int> lines;  // the source line of each destination row
  };
  for (const Case& c : {Case{8, 4, {0, 2, 4, 6}}, Case{9, 4, {0, 1, 2, 3}}, Case{7, 4, {0, 1, 2, 3}},
                        Case{6, 3, {0, 2, 4}}}) {
    SCOPED_TRACE(std::to_string(c.srcH) + " lines into " + std::to_string(c.dstH));
    Bytes src;
    for (int l = 0; l < c.srcH; ++l) {
      const Bytes line = TenBitPicture(24, 1, 4 * (20 + 10 * l), 512);
      src.insert(src.end(), line.begin(), line.end());
    }
    Planes p422(24, c.dstH, false);
    C_CrYCbYToYUV422S(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), 24, c.srcH, 24, c.dstH,
                      CrYCbYLineBytes(24));
    for (int r = 0; r < c.dstH; ++r) EXPECT_EQ(p422.Y(r, 5), 20 + 10 * c.lines[r]) << "row " << r;
    // The 4:2:0 form takes its line pairs by the same rule.
    Planes p420(24, c.dstH, true);
    C_CrYCbYToYUV420S(src.data(), p420.y.data(), p420.u.data(), p420.v.data(), 24, c.srcH, 24, c.dstH,
                      CrYCbYLineBytes(24));
    for (int r = 0; r < std::min(c.srcH, c.dstH) / 2 * 2; ++r)
      EXPECT_EQ(p420.Y(r, 5), 20 + 10 * c.lines[r]) << "4:2:0 row " << r;
  }
}

TEST(ScaledTenBit, ShorterSourcesAreFollowedByBlack) {
  const Bytes src = TenBitPicture(24, 6, 400, 300);
  Planes p422(24, 10, false), p420(24, 10, true);
  C_CrYCbYToYUV422S(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), 24, 6, 24, 10, CrYCbYLineBytes(24));
  C_CrYCbYToYUV420S(src.data(), p420.y.data(), p420.u.data(), p420.v.data(), 24, 6, 24, 10, CrYCbYLineBytes(24));
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(p422.Y(r, 23), r < 6 ? 100 : 0) << r;
    EXPECT_EQ(p420.Y(r, 23), r < 6 ? 100 : 0) << r;
    EXPECT_EQ(p422.U(r, 11), r < 6 ? 75 : 128) << r;
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p420.U(k, 0), k < 3 ? 75 : 128) << k;
}

}  // namespace

}  // namespace scaled_input_test
