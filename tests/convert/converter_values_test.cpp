// What the portable converters produce: the BT.601 anchors, chroma siting
// of each layout, margin fills, the 10-bit packing, and the compressor's
// choice of input slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/input_convert.h"
#include "Lib/convert/packed_10bit.h"
#include "tests/convert/picture_fill.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds tiny hand-made pictures through the portable converters and compares the planes or packed
// bytes with numbers that can be worked out on paper. Calls pass the plane size first, then the
// picture size, then the bytes per source or destination line, and the tests vary these to reach
// margins, cropping and odd line counts. Planes and some outputs start at 0xEE so that unwritten
// bytes show up. The last tests cover the step in front of the converters, which picks one by
// pixel format and refuses a source too small for its picture. The environment registered here is
// set up by GoogleTest before the first test runs, and GoogleTest owns and deletes it.
const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

// Tightly packed planes: a luma line is w bytes and a chroma line w / 2. For 64 x 16 that is 1,024
// luma bytes and, per chroma plane, 256 bytes in 4:2:0 or 512 in 4:2:2.
struct Planes {
  Bytes y, u, v;
  Planes(int32_t w, int32_t h, bool c420)
      : y(static_cast<size_t>(w) * h, 0xEE),
        u(static_cast<size_t>(w) * h / (c420 ? 4 : 2), 0xEE),
        v(static_cast<size_t>(w) * h / (c420 ? 4 : 2), 0xEE) {}
};

// A 2 x 2 RGB32 picture of one colour per pixel (A, R, G, B).
Bytes Rgb32Block(const uint8_t (&px)[4][3]) {
  Bytes b(16);
  for (int i = 0; i < 4; ++i) {
    b[4 * i] = 0;
    std::memcpy(&b[4 * i + 1], px[i], 3);
  }
  return b;
}

TEST(RgbToYuv, PrimaryAnchorsByBothChromaMethods) {
  struct Case {
    uint8_t r, g, b, y, u, v;
  };
  // Luma is truncated, not rounded: red gives 66 * 255 >> 8 = 65, plus 16 is 81, where rounding
  // would give 82. White gives 220 * 255 >> 8 = 219, plus 16 is 235.
  const Case cases[] = {{255, 0, 0, 81, 90, 239},    {0, 255, 0, 144, 54, 34},     {0, 0, 255, 40, 239, 110},
                        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.g) + "," + std::to_string(k.b));
    // Four equal pixels make the order of averaging irrelevant, so both 4:2:0 methods and the
    // 4:2:2 converter must agree exactly.
    const uint8_t px[4][3] = {{k.r, k.g, k.b}, {k.r, k.g, k.b}, {k.r, k.g, k.b}, {k.r, k.g, k.b}};
    const Bytes rgb32 = Rgb32Block(px);
    Bytes rgb24(12);
    for (int i = 0; i < 4; ++i) std::memcpy(&rgb24[3 * i], px[i], 3);
    Planes a(2, 2, true), b(2, 2, true), c(2, 2, false);
    C_RGB32ToYUV420(rgb32.data(), a.y.data(), a.u.data(), a.v.data(), 2, 2, 2, 2, 8);  // mean of components
    C_RGB24ToYUV420(rgb24.data(), b.y.data(), b.u.data(), b.v.data(), 2, 2, 2, 2, 6);  // mean of chroma
    C_RGB32ToYUV422(rgb32.data(), c.y.data(), c.u.data(), c.v.data(), 2, 2, 2, 2, 8);
    for (const Planes* p : {&a, &b, &c}) {
      EXPECT_EQ(p->y, Bytes(p->y.size(), k.y));
      EXPECT_EQ(p->u, Bytes(p->u.size(), k.u));
      EXPECT_EQ(p->v, Bytes(p->v.size(), k.v));
    }
  }
}

TEST(RgbToYuv, TwoRedTwoBlackGive109ByBothMethods) {
  // Each line holds one red and one black pixel. Averaging the chroma gives (90 + 128 + 90 + 128)
  // / 4 = 109; averaging the colours first must reach the same number, halfway between red's 90
  // and black's 128.
  const uint8_t px[4][3] = {{255, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0}};
  const Bytes rgb32 = Rgb32Block(px);
  Bytes rgb24(12);
  for (int i = 0; i < 4; ++i) std::memcpy(&rgb24[3 * i], px[i], 3);
  Planes a(2, 2, true), b(2, 2, true);
  C_RGB32ToYUV420(rgb32.data(), a.y.data(), a.u.data(), a.v.data(), 2, 2, 2, 2, 8);
  C_RGB24ToYUV420(rgb24.data(), b.y.data(), b.u.data(), b.v.data(), 2, 2, 2, 2, 6);
  EXPECT_EQ(a.u[0], 109);
  EXPECT_EQ(b.u[0], 109);
}

TEST(RgbToYuv, BottomUpSourcesFillPlanesTopDown) {
  // Four BMP24 lines of one pixel pair, stored bottom line first: the first
  // stored row is the picture's last line.
  Bytes bmp(4 * 6, 0);
  for (int i = 0; i < 6; ++i) bmp[i] = 255;  // stored row 0 white
  Planes p(2, 4, true);
  C_BMP24ToYUV420(bmp.data(), p.y.data(), p.u.data(), p.v.data(), 2, 4, 2, 4, 6);
  // The white row was stored first but belongs at the bottom, so it has to appear in the last two
  // luma bytes.
  EXPECT_EQ(p.y, (Bytes{16, 16, 16, 16, 16, 16, 235, 235}));
  Planes q(2, 4, false);
  C_BMP24ToYUV422(bmp.data(), q.y.data(), q.u.data(), q.v.data(), 2, 4, 2, 4, 6);
  EXPECT_EQ(q.y, (Bytes{16, 16, 16, 16, 16, 16, 235, 235}));
  // RGB565, white in stored row 0 too.
  Bytes w565(4 * 4, 0);
  // With all sixteen bits of both pixels set, the byte order within a pixel does not matter.
  for (int i = 0; i < 4; ++i) w565[i] = 0xFF;
  Planes r(2, 4, true);
  C_RGB565ToYUV420(w565.data(), r.y.data(), r.u.data(), r.v.data(), 2, 4, 2, 4, 4);
  // 248, 252, 248 widened without filling the low bits.
  const uint8_t top = 16, bottom = static_cast<uint8_t>(((66 * 248 + 129 * 252 + 25 * 248) >> 8) + 16);
  EXPECT_EQ(r.y, (Bytes{top, top, top, top, top, top, bottom, bottom}));
}

TEST(RgbToYuv, Rgb32MarginsOf1080LinesIn1088LinePlanes) {
  const int32_t W = 1920, H = 1080, PH = 1088;
  Bytes src(static_cast<size_t>(W) * 4 * H, 200);
  Planes p(W, PH, true);
  C_RGB32ToYUV420(src.data(), p.y.data(), p.u.data(), p.v.data(), W, PH, W, H, W * 4);
  // The eight extra luma lines must be 0, which is lower than the 16 that a converted black pixel
  // gets.
  EXPECT_EQ(Bytes(p.y.begin() + static_cast<size_t>(W) * H, p.y.end()), Bytes(static_cast<size_t>(W) * 8, 0));
  // Eight luma lines are four chroma rows of 960 bytes, filled with the neutral 128.
  EXPECT_EQ(Bytes(p.u.begin() + static_cast<size_t>(W / 2) * (H / 2), p.u.end()), Bytes(W / 2 * 4, 128));
  // The last real pixel must survive the fill: 220 * 200 >> 8 is 171, plus 16 is 187.
  EXPECT_EQ(p.y[static_cast<size_t>(W) * H - 1], ((66 * 200 + 129 * 200 + 25 * 200) >> 8) + 16);
}

// Planes 16 pixels wider than the picture: the right 16 columns get margin
// black from every converter that fills by the inequality test.
TEST(MarginFill, WiderPlanesGetBlackColumns) {
  // A bpp of 0 marks the 10-bit format, whose pixels have no whole byte size; its line length
  // comes from CrYCbYLineBytes instead.
  struct Case {
    const char* name;
    UYVYToYUV420_fn fn;
    int bpp;
    bool c420;
  };
  const Case cases[] = {{"C_YUY2ToYUV420", C_YUY2ToYUV420, 2, true},   {"C_UYVYToYUV420", C_UYVYToYUV420, 2, true},
                        {"C_RGB24ToYUV420", C_RGB24ToYUV420, 3, true}, {"C_BMP24ToYUV420", C_BMP24ToYUV420, 3, true},
                        {"C_BMP24ToYUV422", C_BMP24ToYUV422, 3, false}, {"C_BMP32ToYUV420", C_BMP32ToYUV420, 4, true},
                        {"C_RGB565ToYUV420", C_RGB565ToYUV420, 2, true}, {"C_RGB32ToYUV420", C_RGB32ToYUV420, 4, true},
                        {"C_RGB32ToYUV422", C_RGB32ToYUV422, 4, false}, {"C_YUY2ToYUV422", C_YUY2ToYUV422, 2, false},
                        {"C_UYVYToYUV420_Quasi", C_UYVYToYUV420_Quasi, 2, true},
                        {"C_CrYCbYToYUV422", C_CrYCbYToYUV422, 0, false}};
  // A width of 48 is even and a multiple of 6, so it suits the chroma pairs and fills whole 10-bit
  // groups. The planes are 64 wide.
  const int32_t w = 48, h = 8, pw = w + 16;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int32_t pitch = k.bpp ? w * k.bpp : CrYCbYLineBytes(w);
    Bytes src(static_cast<size_t>(pitch) * h);
    zorl::test::FillRandom(src, 3);
    Planes p(pw, h, k.c420);
    k.fn(src.data(), p.y.data(), p.u.data(), p.v.data(), pw, h, w, h, pitch);
    const int32_t cRows = k.c420 ? h / 2 : h;
    for (int32_t l = 0; l < h; ++l) {
      // Columns 48 to 63 are checked on every line, since the fill has to happen line by line and
      // not just once at the end.
      for (int32_t x = w; x < pw; ++x) ASSERT_EQ(p.y[l * pw + x], 0) << l << "," << x;
    }
    for (int32_t r = 0; r < cRows; ++r) {
      // The chroma margin is half as wide: columns 24 to 31 of a 32-byte row.
      for (int32_t x = w / 2; x < pw / 2; ++x) ASSERT_EQ(p.u[r * pw / 2 + x], 128) << r << "," << x;
    }
  }
}

TEST(PackedToPlanar, ChromaSitingOfEachLayout) {
  // Two lines, upper U = 0, lower U = 255.
  Bytes yuy2 = {10, 0, 11, 5, 12, 0, 13, 6, 20, 255, 21, 7, 22, 255, 23, 8};
  Planes a(4, 2, true);
  C_YUY2ToYUV420(yuy2.data(), a.y.data(), a.u.data(), a.v.data(), 4, 2, 4, 2, 8);
  // This converter keeps the lower line of each pair, while the UYVY one below keeps the upper.
  // Swapping or unifying them would shift colour by a line.
  EXPECT_EQ(a.u, (Bytes{255, 255}));  // lower line's chroma
  EXPECT_EQ(a.y, (Bytes{10, 11, 12, 13, 20, 21, 22, 23}));
  Bytes uyvy = {0, 10, 5, 11, 0, 12, 6, 13, 255, 20, 7, 21, 255, 22, 8, 23};
  Planes b(4, 2, true);
  C_UYVYToYUV420(uyvy.data(), b.y.data(), b.u.data(), b.v.data(), 4, 2, 4, 2, 8);
  EXPECT_EQ(b.u, (Bytes{0, 0}));  // upper line's chroma
  EXPECT_EQ(b.v, (Bytes{5, 6}));
  Planes c(4, 2, true);
  C_UYVYToYUV420_line420(uyvy.data(), c.y.data(), c.u.data(), c.v.data(), 8, 4);
  // (0 + 255 + 1) >> 1 is 128; a truncating mean would give 127.
  EXPECT_EQ(c.u, (Bytes{128, 128}));  // rounded mean of 0 and 255
}

TEST(PackedToPlanar, Yuy2To422CutsTallerPicturesWithoutFill) {
  Bytes src(8 * 6);
  zorl::test::FillRandom(src, 4);
  Planes p(4, 4, false);
  // The picture has six lines but the planes only four, so the converter must stop at the plane
  // height; going on would write past the buffers.
  C_YUY2ToYUV422(src.data(), p.y.data(), p.u.data(), p.v.data(), 4, 4, 4, 6, 8);
  for (int l = 0; l < 4; ++l) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p.y[l * 4 + x], src[l * 8 + 2 * x]);
  }
}

TEST(PackedToPlanar, QuasiInterlacedChromaRow) {
  // 8-pixel line pair: upper pair U 10, 30, 50, 70; lower 20, 40, 60, 80.
  Bytes src(2 * 16, 0);
  const uint8_t up[4] = {10, 30, 50, 70}, lo[4] = {20, 40, 60, 80};
  for (int k = 0; k < 4; ++k) {
    // Only the U bytes are set; luma and V stay 0 because this test looks at U alone.
    src[4 * k] = up[k];
    src[16 + 4 * k] = lo[k];
  }
  Planes p(8, 2, true);
  C_UYVYToYUV420_Quasi(src.data(), p.y.data(), p.u.data(), p.v.data(), 8, 2, 8, 2, 16);
  // The result fits a row that alternates between the lines: 20 and 60 are the means of upper
  // pairs 10, 30 and 50, 70, and 30 and 70 are the means of lower pairs 20, 40 and 60, 80.
  EXPECT_EQ(p.u, (Bytes{20, 30, 60, 70}));
  // And back: the quasi output of that row.
  Bytes dst(2 * 16);
  C_YUV420ToYUY2_Quasi(p.y.data(), p.u.data(), p.v.data(), dst.data(), 8, 2, 8, 2, 16);
  // The upper line is rebuilt from the even samples 20 and 60, the lower from the odd samples 30
  // and 70. The third position lies between two samples and gets their mean, (20 + 60) / 2 = 40
  // and (30 + 70) / 2 = 50; the others repeat a sample.
  const uint8_t upper[4] = {20, 20, 40, 60}, lower[4] = {30, 30, 50, 70};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dst[4 * k + 1], upper[k]);
    EXPECT_EQ(dst[16 + 4 * k + 1], lower[k]);
  }
}

// A picture of an odd number of lines (a 1,081-line destination over two
// 544-line slices) ends in the upper line of a pair: it is drawn with that
// line's samples of the pair's chroma row, as the line would be in a whole
// pair (the processor form is held to this kernel by checkasm).
TEST(PlanarToPacked, QuasiOddLastLineIsDrawnAsTheUpperLineOfItsPair) {
  const int w = 40, lines = 5;
  // Storage covers the full six lines, that is three chroma rows, so an odd picture still has its
  // whole last chroma row to read.
  Bytes y(w * (lines + 1)), u(w / 2 * 3), v(w / 2 * 3);
  zorl::test::FillRandom(y, 11);
  zorl::test::FillRandom(u, 12);
  zorl::test::FillRandom(v, 13);
  const int dstPitch = 2 * w;
  Bytes whole(dstPitch * (lines + 1));
  // The complete six-line picture is the reference for each shorter one below.
  C_YUV420ToYUY2_Quasi(y.data(), u.data(), v.data(), whole.data(), w, lines + 1, w, lines + 1, dstPitch);
  for (int rows : {1, 3, 5}) {
    SCOPED_TRACE(rows);
    Bytes out(dstPitch * (lines + 1), 0xEE);
    C_YUV420ToYUY2_Quasi(y.data(), u.data(), v.data(), out.data(), w, rows, w, rows, dstPitch);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + dstPitch * rows, whole.begin()));
    // The missing partner line must not be written: after three rows the remaining 240 bytes keep
    // their fill.
    EXPECT_TRUE(std::all_of(out.begin() + dstPitch * rows, out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(PackedToPlanar, StackedFields) {
  // Four lines of 4 pixels; luma = line * 10 + x, U = line.
  Bytes src(4 * 8);
  for (int l = 0; l < 4; ++l) {
    for (int k = 0; k < 2; ++k) {
      // In UYVY the bytes of a pixel pair are U, Y, V, Y. V is not set and stays 0.
      src[l * 8 + 4 * k] = static_cast<uint8_t>(l);
      src[l * 8 + 4 * k + 1] = static_cast<uint8_t>(l * 10 + 2 * k);
      src[l * 8 + 4 * k + 3] = static_cast<uint8_t>(l * 10 + 2 * k + 1);
    }
  }
  Planes p(4, 4, true);
  C_UYVYToYUV420I(src.data(), p.y.data(), p.u.data(), p.v.data(), 4, 4, 4, 4, 8);
  EXPECT_EQ(p.y, (Bytes{0, 1, 2, 3, 20, 21, 22, 23, 10, 11, 12, 13, 30, 31, 32, 33}));
  EXPECT_EQ(p.u, (Bytes{2, 2, 3, 3}));  // each field's later line
  Planes h(4, 4, true);
  C_UYVYToYUV420IH(src.data(), h.y.data(), h.u.data(), h.v.data(), 4, 4, 4, 4, 8);
  // This form also halves the width, leaving two luma samples for four pixels, while lines keep
  // the plane's pitch of 4. The second field therefore starts at row 2, offset 8.
  EXPECT_EQ(Bytes(h.y.begin(), h.y.begin() + 2), (Bytes{0, 2}));
  EXPECT_EQ(Bytes(h.y.begin() + 8, h.y.begin() + 10), (Bytes{10, 12}));
}

TEST(PlanarToPacked, Yuv420LinesOfAPairShareChroma) {
  const int32_t W = 64, H = 1088, rows = 1080;
  Planes p(W, H, true);
  zorl::test::FillRandom(p.y, 5);
  zorl::test::FillRandom(p.u, 6);
  zorl::test::FillRandom(p.v, 7);
  Bytes dst(static_cast<size_t>(W) * 2 * rows);
  // Only 1,080 of the 1,088 plane lines are drawn, and the destination has room for no more than
  // that.
  C_YUV420ToYUY2(p.y.data(), p.u.data(), p.v.data(), dst.data(), W, H, W, rows, W * 2);
  for (int32_t l = 0; l < rows; l += 2) {
    for (int32_t k = 0; k < W / 2; ++k) {
      // In YUY2 the bytes are Y, U, Y, V, so U sits at offset 1 and V at offset 3 of each four.
      ASSERT_EQ(dst[l * W * 2 + 4 * k + 1], p.u[l / 2 * W / 2 + k]);
      ASSERT_EQ(dst[(l + 1) * W * 2 + 4 * k + 1], p.u[l / 2 * W / 2 + k]);
      ASSERT_EQ(dst[(l + 1) * W * 2 + 4 * k + 3], p.v[l / 2 * W / 2 + k]);
    }
  }
}

TEST(TenBit, PackingAnchors) {
  const uint8_t y[6] = {235, 235, 235, 235, 235, 235}, c[3] = {128, 128, 128};
  uint8_t out[16];
  C_YUV422ToCrYCbY(y, c, c, out, 6, 1, 6, 1, 16);
  // Assembles the 32-bit word from its bytes, lowest first, so the result does not depend on the
  // host's byte order.
  auto word = [&](int i) {
    return static_cast<uint32_t>(out[4 * i]) | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 |
           static_cast<uint32_t>(out[4 * i + 3]) << 24;
  };
  // Eight-bit samples become ten-bit ones by a factor of four: 235 gives 940 and 128 gives 512.
  // Each word carries three samples at bits 0, 10 and 20, and luma takes the middle place in even
  // words and the two outer places in odd ones.
  const uint32_t a = 512 | 940 << 10 | 512u << 20, b = 940 | 512 << 10 | 940u << 20;
  EXPECT_EQ(word(0), a);
  EXPECT_EQ(word(1), b);
  EXPECT_EQ(word(2), a);
  EXPECT_EQ(word(3), b);
  // Back: luma rounds (942, two quarters over 235, gives 236), chroma
  // truncates, 1022 and 1023 stay peak white.
  const uint32_t in[4] = {515 | 941u << 10 | 512u << 20, 1022 | 512u << 10 | 1023u << 20, 512 | 3u << 10 | 512u << 20,
                          942 | 512u << 10 | 0u << 20};
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    // Stores the words lowest byte first, as the format lays them out in memory.
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(in[i] >> (8 * j));
  }
  uint8_t yy[6], uu[3], vv[3];
  C_CrYCbYToYUV420_line(bytes, yy, uu, vv, 6);
  // Luma adds 2 before dividing by 4: 941 gives 235, 942 gives 236 and 3 gives 1. For 1022 the
  // same sum would give 256, which does not fit a byte, hence the limit of 255.
  EXPECT_EQ(Bytes(yy, yy + 6), (Bytes{235, 255, 255, 1, 236, 0}));
  // 515 >> 2 is 128, where rounding as for luma would give 129.
  EXPECT_EQ(uu[0], 128);
  EXPECT_EQ(vv[0], 128);
}

TEST(TenBit, FourToTwoZeroKeepsTheUpperLinesChroma) {
  // The two lines differ strongly in chroma, so an average would show at once: U would be 50
  // instead of 10. The trip through ten bits loses nothing, because 10 * 4 >> 2 is 10 again.
  const uint8_t y[12] = {}, u[6] = {10, 10, 10, 90, 90, 90}, v[6] = {20, 20, 20, 80, 80, 80};
  Bytes packed(32);
  C_YUV422ToCrYCbY(y, u, v, packed.data(), 6, 2, 6, 2, 16);
  Planes p(6, 2, true);
  C_CrYCbYToYUV420(packed.data(), p.y.data(), p.u.data(), p.v.data(), 6, 2, 6, 2, 16);
  EXPECT_EQ(p.u, (Bytes{10, 10, 10}));
  EXPECT_EQ(p.v, (Bytes{20, 20, 20}));
}

TEST(TenBit, PartialLastGroupWritesOnlyItsWords) {
  // Width 8: one whole group and two pixels (words 0 and 1 of the next).
  EXPECT_EQ(CrYCbYLineBytes(8), 24);
  // Six pixels fill four words. Width 8 needs two words more, 16 + 8 = 24, while width 11 leaves
  // five pixels, whose last luma sample sits in the fourth word, so the whole group counts: 32.
  EXPECT_EQ(CrYCbYLineBytes(6), 16);
  EXPECT_EQ(CrYCbYLineBytes(11), 32);
  Bytes y(8, 100), c(4, 60), out(40, 0xAB);
  C_YUV422ToCrYCbY(y.data(), c.data(), c.data(), out.data(), 8, 1, 8, 1, 40);
  // The line pitch is 40 but the line uses 24 bytes; the 16 bytes after it belong to the caller
  // and must keep their fill.
  EXPECT_EQ(Bytes(out.begin() + 24, out.end()), Bytes(16, 0xAB));
  // Word 1 of the last group: Y1 = 400, U1 beyond the picture as black 512.
  const uint32_t w1 = out[20] | out[21] << 8 | out[22] << 16 | static_cast<uint32_t>(out[23]) << 24;
  // Eight pixels have four chroma samples: three in the first group and one in word 0 of the
  // second. Word 1 therefore has no U of its own, and its second luma place, past the last pixel,
  // is 0.
  EXPECT_EQ(w1, 400u | 512u << 10 | 0u << 20);
}

TEST(InputSide, SlotChosenByPixelFormatAndChroma) {
  EXPECT_EQ(SelectInputConverter(kPixelFormat2vuy, 16, kChroma420), UYVYToYUV420);
  EXPECT_EQ(SelectInputConverter(kPixelFormatYuvs, 16, kChroma420), YUY2ToYUV420);
  // Without a format code the depth decides, and 32 bits means RGB32. A code that is neither of
  // the two packed YUV ones, as on the next line, ends up at the same slot.
  EXPECT_EQ(SelectInputConverter(0, 32, kChroma420), RGB32ToYUV420);
  EXPECT_EQ(SelectInputConverter(0x42475241, 32, kChroma420), RGB32ToYUV420);  // 'BGRA'
  EXPECT_EQ(SelectInputConverter(kPixelFormat2vuy, 16, kChroma422), UYVYToYUV422);
  EXPECT_EQ(SelectInputConverter(kPixelFormatYuvs, 16, kChroma422), YUY2ToYUV422);
  EXPECT_EQ(SelectInputConverter(0, 32, kChroma422), RGB32ToYUV422);
  // There is no converter for 4:4:4, so a caller has to be ready for a null result.
  EXPECT_EQ(SelectInputConverter(kPixelFormat2vuy, 16, kChroma444), nullptr);
}

TEST(InputSide, RefusesSourcesThatDoNotHoldThePicture) {
  Bytes src(64 * 2 * 16);
  zorl::test::FillRandom(src, 8);
  Planes p(64, 16, true);
  // Exactly large enough: 16 lines of 128 bytes are the 2,048 bytes of src, so taking away a
  // single byte must already fail below.
  const InputPicture ok{src, kPixelFormat2vuy, 16, 64, 16, 128};
  EXPECT_TRUE(ConvertInputPicture(ok, p.y.data(), p.u.data(), p.v.data(), 64, 16, kChroma420));
  EXPECT_EQ(p.y[65], src[128 + 3]);
  struct Bad {
    const char* why;
    InputPicture pic;
  };
  // Each entry breaks one condition and keeps the others valid. The RGB case has the same pitch of
  // 128 as the good picture, but 64 pixels of four bytes need 256.
  const Bad bad[] = {
      {"one byte short", {std::span<const uint8_t>(src).first(src.size() - 1), kPixelFormat2vuy, 16, 64, 16, 128}},
      {"rows shorter than the pixels", {src, kPixelFormat2vuy, 16, 64, 16, 100}},
      {"RGB reads four bytes a pixel", {src, 0, 32, 64, 16, 128}},
      {"no size", {src, kPixelFormat2vuy, 16, 0, 16, 128}},
      {"negative rows", {src, kPixelFormat2vuy, 16, 64, 16, -128}},
  };
  for (const Bad& b : bad) {
    Planes q(64, 16, true);
    EXPECT_FALSE(ConvertInputPicture(b.pic, q.y.data(), q.u.data(), q.v.data(), 64, 16, kChroma420)) << b.why;
    // A refusal must come before the first write, so the luma plane still holds its fill.
    EXPECT_EQ(q.y, Bytes(q.y.size(), 0xEE)) << b.why;
  }
}

}  // namespace
