// The decoder's output step: each output format code on 4:2:0 and 4:2:2
// pictures gives the expected bytes, stays inside the destination it was
// given, and refuses what it cannot convert.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/decoder/decompress_frame.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::DecoderInstance;
using zorl::test::GuardBuffer;
using Bytes = std::vector<uint8_t>;

// Sixteen lines give the RGB test its eight bands of two luma lines, and both sizes are even, as
// the halved chroma planes need. The sample values in Pattern also rely on this size to stay
// within a byte.
constexpr int32_t kW = 32;
constexpr int32_t kH = 16;

int32_t ChromaRows(int32_t chroma, int32_t h) { return chroma == kChroma420 ? h / 2 : h; }

// A picture whose samples name their place, set into the instance's Cur.
void Pattern(_CodecInstanceStruct* inst) {
  // Rows are packed at Width, chroma rows at Width / 2. At 32x16 nothing wraps: luma tops out at
  // 16 + 105 + 31 = 152. In 4:2:2, U runs from 40 to 130 and V from 200 down to 140, so the two
  // ranges do not meet and swapped chroma planes show up as wrong bytes. A larger picture would
  // wrap and lose this.
  const int32_t cr = ChromaRows(inst->ChromaFormat, inst->Height);
  for (int32_t l = 0; l < inst->Height; ++l) {
    for (int32_t x = 0; x < inst->Width; ++x) inst->CurY[l * inst->Width + x] = static_cast<uint8_t>(16 + 7 * l + x);
  }
  for (int32_t r = 0; r < cr; ++r) {
    for (int32_t x = 0; x < inst->Width / 2; ++x) {
      inst->CurU[r * inst->Width / 2 + x] = static_cast<uint8_t>(40 + 5 * r + x);
      inst->CurV[r * inst->Width / 2 + x] = static_cast<uint8_t>(200 - 3 * r - x);
    }
  }
}

// `pitch` is in bytes and `rows` counts the destination's lines; both may differ from the
// picture's own size. The two chroma pointers stay null for the packed codes and are passed for
// the planar one. The tests expect 1 for an accepted request and 0 for a refused one.
int32_t Out(DecoderInstance& d, int32_t format, uint8_t* d0, int32_t pitch, int32_t rows, uint8_t* d1 = nullptr,
            uint8_t* d2 = nullptr) {
  return CodecVideoOut(CodecVideoOutRequest{d.get(), d0, d1, d2, pitch, rows, format});
}

// Expected packed 4:2:2 bytes: order of Y0 U Y1 V in a pair.
Bytes ExpectedPacked(_CodecInstanceStruct* inst, const int (&order)[4], int32_t rows) {
  // order[i] is the byte offset, within a four-byte pair, of Y0, U, Y1 and V in turn. For UYVY,
  // {1, 0, 3, 2} puts Y0 at byte 1, U at 0, Y1 at 3 and V at 2.
  const int32_t W = inst->Width;
  const int shift = inst->ChromaFormat == kChroma420 ? 1 : 0;
  Bytes out(static_cast<size_t>(W) * 2 * rows);
  for (int32_t l = 0; l < rows; ++l) {
    for (int32_t k = 0; k < W / 2; ++k) {
      uint8_t* p = &out[static_cast<size_t>(l) * W * 2 + 4 * k];
      p[order[0]] = inst->CurY[l * W + 2 * k];
      p[order[1]] = inst->CurU[(l >> shift) * W / 2 + k];
      p[order[2]] = inst->CurY[l * W + 2 * k + 1];
      p[order[3]] = inst->CurV[(l >> shift) * W / 2 + k];
    }
  }
  return out;
}

// Compares whole destinations, rows exactly as wide as the picture, so a wrong byte order, chroma
// row or line shows at the first differing byte.
TEST(VideoOut, PackedCodesGiveYUY2AndUYVYBytes) {
  for (int32_t chroma : {kChroma420, kChroma422}) {
    DecoderInstance d(kW, kH, chroma);
    ASSERT_TRUE(d.ok());
    Pattern(d.get());
    struct Case {
      int32_t format;
      int order[4];
    };
    // Code 5 on 4:2:2 is plain YUY2; on 4:2:0 it has its own test below.
    std::vector<Case> cases = {{kVideoOutYUY2, {0, 1, 2, 3}}, {kVideoOutUYVY, {1, 0, 3, 2}}};
    if (chroma == kChroma422) cases.push_back({kVideoOutYUY2Quasi, {0, 1, 2, 3}});
    for (const Case& k : cases) {
      SCOPED_TRACE("format " + std::to_string(k.format) + " chroma " + std::to_string(chroma));
      Bytes dest(kW * 2 * kH, 0);
      ASSERT_EQ(Out(d, k.format, dest.data(), kW * 2, kH), 1);
      EXPECT_EQ(dest, ExpectedPacked(d.get(), k.order, kH));
    }
  }
}

// Code 5 on 4:2:0: the quasi-interlaced chroma, a chroma row 10, 20, 30, 40
// giving upper pairs 10, 10, 20, 30 and lower pairs 20, 20, 30, 40.
TEST(VideoOut, QuasiInterlacedRows) {
  DecoderInstance d(16, 16, kChroma420);
  ASSERT_TRUE(d.ok());
  std::memset(d->CurY, 50, 16 * 16);
  // Every chroma row is the same, so the choice of source row cannot affect the result and only
  // the horizontal shift is tested.
  const uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  for (int r = 0; r < 8; ++r) {
    std::memcpy(d->CurU + 8 * r, row, 8);
    std::memcpy(d->CurV + 8 * r, row, 8);
  }
  Bytes dest(16 * 2 * 16);
  ASSERT_EQ(Out(d, kVideoOutYUY2Quasi, dest.data(), 32, 16), 1);
  // Even lines take the sample one pair to the left, with pair 0 repeating sample 0: pair 3 gets
  // 30. Odd lines take the pair's own sample, except that pair 0 gets sample 1, hence 20 twice.
  const uint8_t upper[8] = {10, 10, 20, 30, 40, 50, 60, 70};
  const uint8_t lower[8] = {20, 20, 30, 40, 50, 60, 70, 80};
  for (int line = 0; line < 16; ++line) {
    for (int p = 0; p < 8; ++p) {
      const uint8_t want = (line & 1) ? lower[p] : upper[p];
      EXPECT_EQ(dest[line * 32 + 4 * p + 1], want) << "line " << line << " pair " << p;
      EXPECT_EQ(dest[line * 32 + 4 * p + 3], want) << "line " << line << " pair " << p;
      EXPECT_EQ(dest[line * 32 + 4 * p], 50);
    }
  }
}

// Codes 3 and 4 on pictures of uniform bands of the BT.601 anchors.
TEST(VideoOut, RgbCodesGiveTheBt601AnchorValues) {
  struct Anchor {
    uint8_t y, u, v, r, g, b;
  };
  // Red of the first anchor by hand: 297 * (81 - 16) + 408 * (239 - 128) = 64593, and >> 8 gives
  // 252. Luma 10 and 250 fall outside the nominal range and check the clamping at both ends.
  const Anchor anchors[] = {
      {81, 90, 239, 252, 0, 0}, {128, 128, 128, 129, 129, 129}, {16, 128, 128, 0, 0, 0},
      {10, 128, 128, 0, 0, 0},  {235, 128, 128, 254, 254, 254}, {236, 128, 128, 255, 255, 255},
      {250, 128, 128, 255, 255, 255}, {144, 54, 34, 0, 253, 0},
  };
  for (int32_t chroma : {kChroma420, kChroma422}) {
    DecoderInstance d(kW, kH, chroma);
    ASSERT_TRUE(d.ok());
    // Band b: luma rows 2b and 2b + 1 (and their chroma rows).
    for (int b = 0; b < 8; ++b) {
      const Anchor& a = anchors[b];
      std::memset(d->CurY + 2 * b * kW, a.y, 2 * kW);
      const int32_t cr = chroma == kChroma420 ? 1 : 2;
      const int32_t first = chroma == kChroma420 ? b : 2 * b;
      std::memset(d->CurU + first * kW / 2, a.u, cr * kW / 2);
      std::memset(d->CurV + first * kW / 2, a.v, cr * kW / 2);
    }
    // Green (144, 54, 34) worked by hand: R = -336 >> 8, G = 64968 >> 8,
    // B = -168 >> 8, clamped.
    Bytes bmp(kW * 3 * kH), rgb(kW * 4 * kH, 0x55);
    ASSERT_EQ(Out(d, kVideoOutBMP24, bmp.data(), kW * 3, kH), 1);
    // The result is kept and checked after the loop, because the expected value depends on the
    // chroma format.
    const int32_t rgbResult = Out(d, kVideoOutRGB32, rgb.data(), kW * 4, kH);
    for (int line = 0; line < kH; ++line) {
      const Anchor& a = anchors[line / 2];
      SCOPED_TRACE("chroma " + std::to_string(chroma) + " line " + std::to_string(line));
      const uint8_t* p = &bmp[(kH - 1 - line) * kW * 3];  // bottom-up
      for (int x = 0; x < kW; ++x) {
        ASSERT_EQ(p[3 * x], a.b);
        ASSERT_EQ(p[3 * x + 1], a.g);
        ASSERT_EQ(p[3 * x + 2], a.r);
      }
      if (chroma != kChroma420) continue;
      // Unlike the BMP rows, these run top-down, and each pixel is a zero byte followed by R, G,
      // B.
      const uint8_t* q = &rgb[line * kW * 4];
      for (int x = 0; x < kW; ++x) {
        ASSERT_EQ(q[4 * x], 0);
        ASSERT_EQ(q[4 * x + 1], a.r);
        ASSERT_EQ(q[4 * x + 2], a.g);
        ASSERT_EQ(q[4 * x + 3], a.b);
      }
    }
    // 32-bit RGB is a 4:2:0 output only.
    EXPECT_EQ(rgbResult, chroma == kChroma420 ? 1 : 0);
    // A refused request must leave the destination's fill as it was.
    if (chroma != kChroma420) { EXPECT_EQ(rgb, Bytes(rgb.size(), 0x55)); }
  }
}

// Code 0 copies the planes, 4:2:2 chroma whole, and fills the destination's
// margins with black.
TEST(VideoOut, PlanarCopyKeepsEveryChromaRow) {
  for (int32_t chroma : {kChroma420, kChroma422}) {
    SCOPED_TRACE("chroma " + std::to_string(chroma));
    DecoderInstance d(kW, kH, chroma);
    ASSERT_TRUE(d.ok());
    Pattern(d.get());
    // The destination is 40x18 for a 32x16 picture, so there is a margin on the right and at the
    // bottom. The 0x11 fill equals neither margin value, so a margin byte left unwritten fails.
    const int32_t pitch = kW + 8, rows = kH + 2;
    const int32_t cRows = chroma == kChroma420 ? rows / 2 : rows;
    Bytes y(pitch * rows, 0x11), u(pitch / 2 * cRows, 0x11), v(pitch / 2 * cRows, 0x11);
    ASSERT_EQ(Out(d, kVideoOutPlanar, y.data(), pitch, rows, u.data(), v.data()), 1);
    for (int32_t l = 0; l < rows; ++l) {
      for (int32_t x = 0; x < pitch; ++x) {
        // Black here is luma 0 with chroma 128.
        const uint8_t want = l < kH && x < kW ? d->CurY[l * kW + x] : 0;
        ASSERT_EQ(y[l * pitch + x], want) << l << "," << x;
      }
    }
    // The picture's chroma rows, against cRows for the destination: 8 of 9 in 4:2:0, 16 of 18 in
    // 4:2:2.
    const int32_t picRows = ChromaRows(chroma, kH);
    for (int32_t r = 0; r < cRows; ++r) {
      for (int32_t x = 0; x < pitch / 2; ++x) {
        const bool inside = r < picRows && x < kW / 2;
        ASSERT_EQ(u[r * pitch / 2 + x], inside ? d->CurU[r * kW / 2 + x] : 128) << r << "," << x;
        ASSERT_EQ(v[r * pitch / 2 + x], inside ? d->CurV[r * kW / 2 + x] : 128) << r << "," << x;
      }
    }
  }
}

TEST(VideoOut, RefusesWhatItCannotConvert) {
  struct Case {
    int32_t chroma, format;
    bool planes;
    int32_t pitch;
    int32_t result;
  };
  // Planes are supplied for the planar 4:4:4 case so that its refusal cannot come from null
  // pointers; the 4:2:0 planar case tests just that. A pitch of 3 is short of one four-byte YUY2
  // pair, and 5 is short of two BMP pixels. kVideoOutNone, -1 and -2 return 1, yet must write
  // nothing either.
  const Case cases[] = {
      {kChroma422, kVideoOutRGB32, false, kW * 4, 0}, {kChroma420, 7, false, kW * 4, 0},
      {kChroma444, kVideoOutPlanar, true, kW, 0},    {kChroma411, kVideoOutYUY2, false, kW * 2, 0},
      {kChroma444, kVideoOutUYVY, false, kW * 2, 0}, {kChroma420, kVideoOutPlanar, false, kW, 0},
      {kChroma420, kVideoOutYUY2, false, 3, 0},      {kChroma420, kVideoOutBMP24, false, 5, 0},
      {kChroma420, kVideoOutNone, false, kW * 2, 1}, {kChroma420, -1, false, kW * 2, 1},
      {kChroma420, -2, false, kW * 2, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("chroma " + std::to_string(k.chroma) + " format " + std::to_string(k.format));
    DecoderInstance d(kW, kH, k.chroma);
    ASSERT_TRUE(d.ok());
    Bytes dest(kW * 4 * kH, 0x33), du(kW * kH, 0x33), dv(kW * kH, 0x33);
    EXPECT_EQ(Out(d, k.format, dest.data(), k.pitch, kH, k.planes ? du.data() : nullptr,
                  k.planes ? dv.data() : nullptr),
              k.result);
    EXPECT_EQ(dest, Bytes(dest.size(), 0x33));
    EXPECT_EQ(du, Bytes(du.size(), 0x33));
  }
}

// A row shorter than the picture: only the pixels it holds are converted.
TEST(VideoOut, NarrowDestinationRowsGetThePixelsTheyHold) {
  DecoderInstance d(kW, kH, kChroma420);
  ASSERT_TRUE(d.ok());
  Pattern(d.get());
  const int32_t pitch = 20;  // 10 YUY2 pixels
  // Exactly 20 * 16 bytes: a converter that wrote the picture's full 64-byte rows would run past
  // the end.
  GuardBuffer dest(static_cast<size_t>(pitch) * kH);
  ASSERT_EQ(Out(d, kVideoOutYUY2, dest.data(), pitch, kH), 1);
  const Bytes full = ExpectedPacked(d.get(), {0, 1, 2, 3}, kH);
  for (int32_t l = 0; l < kH; ++l) {
    // Each short row must equal the first 20 bytes of the full-width row, so the picture is cut
    // and not squeezed.
    EXPECT_EQ(0, std::memcmp(dest.data() + l * pitch, &full[l * kW * 2], pitch)) << "line " << l;
  }
}

// A picture coded at 1088 lines into a destination of exactly 1080 lines,
// with an inaccessible page after it, for every code: the top 1080 lines.
TEST(VideoOut, CodedHeight1088IntoA1080LineDestination) {
  for (int32_t chroma : {kChroma420, kChroma422}) {
    DecoderInstance d(1920, 1088, chroma);
    ASSERT_TRUE(d.ok());
    // A different seed for each plane keeps a mix-up between planes from passing.
    zorl::test::FillRandom({d->CurY, 1920 * 1088}, 21);
    const size_t cBytes = 960u * ChromaRows(chroma, 1088);
    zorl::test::FillRandom({d->CurU, cBytes}, 22);
    zorl::test::FillRandom({d->CurV, cBytes}, 23);
    struct Case {
      int32_t format, bytesPerPixel;
    };
    for (const Case k : {Case{kVideoOutYUY2, 2}, Case{kVideoOutBMP24, 3}, Case{kVideoOutRGB32, 4},
                         Case{kVideoOutYUY2Quasi, 2}, Case{kVideoOutUYVY, 2}}) {
      SCOPED_TRACE("chroma " + std::to_string(chroma) + " format " + std::to_string(k.format));
      const int32_t pitch = 1920 * k.bytesPerPixel;
      GuardBuffer dest(static_cast<size_t>(pitch) * 1080);
      const int32_t expect = k.format == kVideoOutRGB32 && chroma != kChroma420 ? 0 : 1;
      ASSERT_EQ(Out(d, k.format, dest.data(), pitch, 1080), expect);
      if (k.format == kVideoOutBMP24) {
        // The picture's top line is the destination's last row.
        const uint8_t* top = dest.data() + static_cast<size_t>(1079) * pitch;
        const int32_t c = 297 * (d->CurY[0] - 16), e = d->CurV[0] - 128;
        EXPECT_EQ(top[2], std::clamp((c + 408 * e) >> 8, 0, 255));
      }
      if (k.format == kVideoOutYUY2) {
        EXPECT_EQ(dest.data()[static_cast<size_t>(1079) * pitch], d->CurY[1079 * 1920]);
      }
    }
    // Planar: 1080 luma rows and their chroma rows.
    const int32_t cRows = ChromaRows(chroma, 1080);
    GuardBuffer y(1920u * 1080), u(960u * cRows), v(960u * cRows);
    ASSERT_EQ(Out(d, kVideoOutPlanar, y.data(), 1920, 1080, u.data(), v.data()), 1);
    EXPECT_EQ(0, std::memcmp(y.data(), d->CurY, y.size()));
    EXPECT_EQ(0, std::memcmp(v.data(), d->CurV, v.size()));
  }
}

}  // namespace
