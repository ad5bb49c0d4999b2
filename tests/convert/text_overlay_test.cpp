// Text overlay: the pixels a string writes (bright glyph, dark shadow),
// right alignment, the packed form's neutral chroma, the font's layout, and
// long texts at the picture's edges that must write nothing outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib/convert/font8x8.h"
#include "Lib/convert/text_overlay.h"
#include "tests/support/guarded_plane.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 'A' as the font's description gives it, apex at the left.
constexpr uint8_t kGlyphA[8] = {0x07, 0x0F, 0x1B, 0x33, 0x7F, 0x63, 0x77, 0x00};

struct Plane {
  int w, h, pitch;
  Bytes px;
  Plane(int width, int height, uint8_t fill = 0) : w(width), h(height), pitch(width), px(static_cast<size_t>(width * height), fill) {}
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y * pitch + x)]; }
};

// Sets the pixels of a glyph's set bits, rows doubled when asked.
void Stamp(Plane& p, const uint8_t* glyph, int x, int y, uint8_t value, int rowScale = 1) {
  for (int r = 0; r < 8 * rowScale; ++r) {
    for (int k = 0; k < 8; ++k) {
      if (glyph[r / rowScale] >> k & 1) p.at(x + k, y + r) = value;
    }
  }
}

TEST(TextOverlay, LetterAAtTenTenIsABrightGlyphOverADarkShadow) {
  Plane got(40, 30), want(40, 30);
  PrintLineDX("A", got.px.data(), 10, 10, got.pitch, got.w, got.h);
  Stamp(want, kGlyphA, 10, 10, 16);
  Stamp(want, kGlyphA, 9, 9, 240);
  EXPECT_EQ(got.px, want.px);
  // The font holds the same 'A'.
  EXPECT_EQ(0, std::memcmp(font8x8['A'], kGlyphA, 8));
}

TEST(TextOverlay, RightAlignedStringEndsAtThePen) {
  Plane got(140, 20), want(140, 20);
  PrintLineDXBack("AB", got.px.data(), 100, 10, got.pitch, got.w, got.h);
  // Last character first: B at 100, then A nine pixels left.
  Stamp(want, font8x8['B'], 100, 10, 0);
  Stamp(want, font8x8['B'], 99, 9, 255);
  Stamp(want, font8x8['A'], 91, 10, 0);
  Stamp(want, font8x8['A'], 90, 9, 255);
  EXPECT_EQ(got.px, want.px);
  // Dark 0 on a plane of zeros leaves the shadow invisible; draw on grey to
  // see both passes.
  Plane grey(140, 20, 100), greyWant(140, 20, 100);
  PrintLineDXBack("AB", grey.px.data(), 100, 10, grey.pitch, grey.w, grey.h);
  Stamp(greyWant, font8x8['B'], 100, 10, 0);
  Stamp(greyWant, font8x8['B'], 99, 9, 255);
  Stamp(greyWant, font8x8['A'], 91, 10, 0);
  Stamp(greyWant, font8x8['A'], 90, 9, 255);
  EXPECT_EQ(grey.px, greyWant.px);
}

TEST(TextOverlay, DoubleHeightCoversTwoRowsPerGlyphRow) {
  Plane got(30, 30, 100), want(30, 30, 100);
  PrintLineDX2("A", got.px.data(), 5, 5, got.pitch, got.w, got.h);
  Stamp(want, kGlyphA, 5, 5, 0, 2);
  Stamp(want, kGlyphA, 4, 4, 255, 2);
  EXPECT_EQ(got.px, want.px);
}

// Packed rows: luma at even bytes is drawn as in a plane; the chroma of the
// nine pixels of every cell row of both passes becomes 128, the rest stays.
TEST(TextOverlay, PackedFormNeutralisesTheChromaOfItsCells) {
  constexpr int kW = 150, kH = 50, kPitch = 2 * kW;
  Bytes packed(static_cast<size_t>(kPitch * kH));
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = i & 1 ? 33 : 77;
  PrintLineDX422("A ", packed.data(), 100, 20, kPitch, kW, kH);
  Plane luma(kW, kH, 77);
  Stamp(luma, kGlyphA, 100, 20, 0, 2);
  Stamp(luma, kGlyphA, 99, 19, 255, 2);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      ASSERT_EQ(packed[y * kPitch + 2 * x], luma.at(x, y)) << "luma " << x << "," << y;
      // Two cells (A and the blank) from pixel 100, rows 20 to 35; the bright
      // pass one pixel left and one row up.
      const bool dark = y >= 20 && y < 36 && x >= 100 && x < 118;
      const bool bright = y >= 19 && y < 35 && x >= 99 && x < 117;
      ASSERT_EQ(packed[y * kPitch + 2 * x + 1], dark || bright ? 128 : 33) << "chroma " << x << "," << y;
    }
  }
}

TEST(TextOverlay, BlanksAndHighCharactersOnlyAdvanceThePen) {
  Plane got(60, 20, 100), want(60, 20, 100);
  PrintLineDX(" \x80\xff" "A", got.px.data(), 2, 5, got.pitch, got.w, got.h);
  Stamp(want, kGlyphA, 29, 5, 16);
  Stamp(want, kGlyphA, 28, 4, 240);
  EXPECT_EQ(got.px, want.px);
  PrintLineDX("", got.px.data(), 2, 5, got.pitch, got.w, got.h);
  EXPECT_EQ(got.px, want.px);
}

TEST(TextOverlay, FontKeepsItsLayout) {
  const std::string withRow7 = "$,?GQ_gjpqy|";
  for (int c = 0; c < 256; ++c) {
    const uint8_t* g = font8x8[c];
    bool any = false;
    for (int r = 0; r < 8; ++r) any = any || g[r] != 0;
    if (c < 33 || c > 127) {
      EXPECT_FALSE(any) << c;
      continue;
    }
    if (c == 127) {
      for (int r = 0; r < 8; ++r) EXPECT_EQ(g[r], r & 1 ? 0xAA : 0x55);
      continue;
    }
    EXPECT_TRUE(any) << c;
    if (c != '_') {
      for (int r = 0; r < 8; ++r) EXPECT_EQ(g[r] & 0x80, 0) << "column 7 of " << c;
    }
    if (withRow7.find(static_cast<char>(c)) == std::string::npos) { EXPECT_EQ(g[7], 0) << "row 7 of " << c; }
  }
}

// A text from the network: 300 characters drawn at each edge of a picture
// whose last (or first) byte touches a guard page, rows wider than the
// picture. The result must be precisely the part of the unclipped drawing
// that falls inside the picture.
struct EdgeCase {
  const char* what;
  int x, y;
  bool back, packed, guardBefore;
};
constexpr EdgeCase kEdges[] = {
    {"right edge, bottom rows", 150, 116, false, false, false},
    {"top-left corner", 0, 0, false, false, true},
    {"left of the picture", -40, 50, false, false, true},
    {"right-aligned from the left edge", 5, 60, true, false, true},
    {"right-aligned past the right edge", 170, 119, true, false, false},
    {"packed, right edge, bottom rows", 150, 110, false, true, false},
    {"packed, top-left corner", 0, 0, false, true, true},
    {"packed, right-aligned from the left edge", 3, 30, true, true, true},
};

TEST(TextOverlay, LongTextAtTheEdgeWritesNothingOutsideThePicture) {
  constexpr int kW = 160, kH = 120, kMargin = 3000;
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>(33 + i % 94);
  for (const EdgeCase& c : kEdges) {
    SCOPED_TRACE(c.what);
    const int bpp = c.packed ? 2 : 1;
    const int pitch = kW * bpp + 24;  // bytes past the picture's width in every row
    zorl::test::GuardedPlane small(0, kH - 1, 0, kW * bpp - 1, pitch, c.guardBefore);
    small.Fill([](int line, int col) { return (line * 7 + col * 3) & 0x7F; });
    const int bigW = kW + 2 * kMargin, bigH = kH + 40, bigPitch = bigW * bpp;
    Bytes big(static_cast<size_t>(bigPitch * bigH));
    for (int line = 0; line < bigH; ++line) {
      for (int col = 0; col < bigPitch; ++col) {
        big[line * bigPitch + col] = static_cast<uint8_t>(((line - 20) * 7 + (col - kMargin * bpp) * 3) & 0x7F);
      }
    }
    auto draw = c.back ? (c.packed ? PrintLineDXBack422 : PrintLineDXBack) : (c.packed ? PrintLineDX422 : PrintLineDX);
    draw(text, small.origin(), c.x, c.y, pitch, kW, kH);
    draw(text, big.data(), c.x + kMargin, c.y + 20, bigPitch, bigW, bigH);
    int changed = 0;
    for (int line = 0; line < kH; ++line) {
      for (int col = 0; col < pitch; ++col) {
        if (line == kH - 1 && col >= kW * bpp) break;  // past the guarded footprint
        const uint8_t before = static_cast<uint8_t>((line * 7 + col * 3) & 0x7F);
        const uint8_t got = small.at(line, col);
        if (col >= kW * bpp) {
          ASSERT_EQ(got, before) << "past the width, line " << line << " byte " << col;
          continue;
        }
        ASSERT_EQ(got, big[(line + 20) * bigPitch + col + kMargin * bpp]) << "line " << line << " byte " << col;
        changed += got != before;
      }
    }
    EXPECT_GT(changed, 0) << "the visible part of the text is drawn";
  }
}

}  // namespace
