// Sliced pictures decoded through the eight slice threads: each band equals
// zorl-dec's picture of that band's stream, placed where Put2Slice says, in
// planar or packed output; and Put2Slice's placement on small hand-checked
// fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/slice_output.h"
#include "tests/receiver/decoder/support/band_streams.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

// Checks where decoded slices land in the output picture. The first tests set a layout, create the
// codec, start the threads, fill the slice slots and call DecodeSlicedPicture, then compare the
// result with reference pictures of the same bands. The later tests call Put2Slice directly on
// small or constant planes, with no threads. Outputs are filled with kUntouched beforehand, so a
// band or column that should be left alone can be told from one that was written.
constexpr uint8_t kUntouched = 0xEE;
constexpr int kFrames = 3;

// Band streams are made once per process: zorl-enc and zorl-dec run once
// for each (size, seed).
const BandStream& Band(int w, int h, int seed) {
  // Tests keep pointers to the cached streams. A std::map does not move its entries when others
  // are added, so those pointers stay good until the program ends. The frame count is not part of
  // the key because kFrames is fixed; nor is the chroma format, so streams made with another one
  // must not go through here.
  static std::map<std::tuple<int, int, int>, BandStream> cache;
  auto key = std::make_tuple(w, h, seed);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, MakeBandStream(w, h, kFrames, seed)).first;
  return it->second;
}

// One 4:2:0 picture in a single buffer: Y, then U at w x h, then V a quarter of that further. For
// 1920 x 1080, U starts at 2073600 and V at 2592000.
struct Planar {
  std::vector<uint8_t> bytes;
  int w, h;
  // The defaults read W and H at the moment of construction, so a Planar without arguments must be
  // made after the layout is set.
  Planar(int w_ = W, int h_ = H) : bytes(static_cast<size_t>(w_) * h_ * 3 / 2, kUntouched), w(w_), h(h_) {}
  uint8_t* Y() { return bytes.data(); }
  uint8_t* U() { return bytes.data() + static_cast<size_t>(w) * h; }
  uint8_t* V() { return U() + static_cast<size_t>(w) * h / 4; }
};

class SlicedDecodeTest : public DecoderFixture {
 protected:
  // Bands of bandH lines for a w x h picture in `slices` slices.
  std::vector<const BandStream*> Setup(int slices, int bandH, int w = 1920, int h = 1080) {
    SetLayout(w, h, slices, w, bandH);
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(InitCodec(), 0);
    StartThreads();
    std::vector<const BandStream*> bands;
    // Each band gets its own seed, so that bands put in each other's place show up.
    for (int i = 0; i < slices; ++i) bands.push_back(&Band(w, bandH, i + 1));
    return bands;
  }
  // Fills just the slots of the given bands; the others keep what they held.
  static void Feed(const std::vector<const BandStream*>& bands, int f) {
    for (size_t i = 0; i < bands.size(); ++i) PutSlice(static_cast<int>(i), bands[i]->frames[f]);
  }
  // Rows of band i in the picture: from band x i, cut at the picture's end.
  static int Rows(int i, int bandH) { return std::min(bandH, H - bandH * i); }

  // Compares every band with frame f of its own stream. For skipBand, luma must still be untouched
  // and chroma is not compared. A failed ASSERT leaves only this helper, and the calling test goes
  // on.
  static void ExpectPlanarBands(Planar& out, const std::vector<const BandStream*>& bands, int f, int skipBand = -1) {
    for (size_t i = 0; i < bands.size(); ++i) {
      const BandStream& b = *bands[i];
      const int y0 = b.h * static_cast<int>(i);
      // The last band may reach past the picture: with 272-line bands and H 1080, band 3 starts at
      // 816 and keeps 264 rows.
      const int rows = Rows(static_cast<int>(i), b.h);
      for (int r = 0; r < rows; ++r) {
        const uint8_t* got = out.Y() + static_cast<size_t>(y0 + r) * out.w;
        if (static_cast<int>(i) == skipBand) {
          for (int x = 0; x < out.w; ++x) ASSERT_EQ(got[x], kUntouched) << "band " << i << " row " << r;
        } else {
          ASSERT_EQ(0, std::memcmp(got, b.Y(f) + static_cast<size_t>(r) * b.w, b.w)) << "frame " << f << " band " << i << " row " << r;
        }
      }
      for (int r = 0; r < rows / 2; ++r) {
        // Chroma has half the rows and half the width. Band 3 of 272 lines starts at chroma row
        // 408, and its 132 rows end at 540, the plane's height.
        const size_t at = static_cast<size_t>(y0 / 2 + r) * (out.w / 2);
        if (static_cast<int>(i) == skipBand) continue;
        ASSERT_EQ(0, std::memcmp(out.U() + at, b.U(f) + static_cast<size_t>(r) * (b.w / 2), b.w / 2)) << "band " << i;
        ASSERT_EQ(0, std::memcmp(out.V() + at, b.V(f) + static_cast<size_t>(r) * (b.w / 2), b.w / 2)) << "band " << i;
      }
    }
  }
};

TEST_F(SlicedDecodeTest, FourSlicesEqualZorlDecBandByBandInEveryOutput) {
  const auto bands = Setup(4, 272);
  for (int f = 0; f < kFrames; ++f) {
    // A new buffer for each frame, so bytes left by the previous one cannot satisfy the
    // comparison.
    Planar out;
    Feed(bands, f);
    ASSERT_TRUE(DecodeSlicedPicture(out.Y(), out.U(), out.V(), 0));
    ExpectPlanarBands(out, bands, f);  // slice 3: rows 816 to 1079
  }
  // Packed output: each band is the library's converter applied to
  // zorl-dec's picture, at the band's rows of the frame slot. Mode 2 is
  // UYVY; YUY2 of a 4:2:0 picture of 1080 lines is the quasi-interlaced form.
  const int pitch = 1920 * 2;
  // Packed output takes its row length from this global, so it must be set before the decode: two
  // bytes a pixel, 3840 for 1920.
  DecodeSliceDevicePitch = pitch;
  for (int mode : {2, 1}) {
    const int f = mode == 2 ? 1 : 2;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * 1080, kUntouched);
    // Filled like the output, since the whole buffers are compared below.
    std::vector<uint8_t> expected(out.size(), kUntouched);
    Feed(bands, f);
    ASSERT_TRUE(DecodeSlicedPicture(out.data(), nullptr, nullptr, mode));
    for (int i = 0; i < 4; ++i) {
      const BandStream& b = *bands[i];
      // The converter gets the cut row count, 264 for the last band, or it would write past the
      // end of expected.
      const int rows = Rows(i, 272);
      uint8_t* dst = expected.data() + static_cast<size_t>(272 * i) * pitch;
      (mode == 2 ? YUV420ToUYVY : YUV420ToYUY2_Quasi)(b.Y(f), b.U(f), b.V(f), dst, 1920, rows, 1920, rows, pitch);
    }
    ASSERT_EQ(out, expected) << "mode " << mode;
  }
  // 10-bit output takes 4:2:2 pictures only: a 4:2:0 stream writes nothing.
  is10bitsVideo = 1;
  DecodeSliceDevicePitch = 1920 * 8 / 3;
  DecodeSliceVancLines = 0;
  std::vector<uint8_t> out(static_cast<size_t>(1920 * 8 / 3) * 1080, kUntouched);
  Feed(bands, 0);
  // True means that the slices were completed, not that pixels were written.
  ASSERT_TRUE(DecodeSlicedPicture(out.data(), nullptr, nullptr, 1));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kUntouched));
}

TEST_F(SlicedDecodeTest, TwoSlicesEqualZorlDecAndThreadsTwoToSevenSkip) {
  // Two bands of 544 lines make 1088; the second is cut to 536 rows.
  const auto bands = Setup(2, 544);
  const BandStream& other = Band(1920, 272, 1);
  for (int f = 0; f < kFrames; ++f) {
    Planar out(1920, 1080);
    Feed(bands, f);
    // Areas the layout does not use hold frames; no thread decodes them.
    for (int i = 2; i < 8; ++i) PutSlice(i, other.frames[f]);
    ASSERT_TRUE(DecodeSlicedPicture(out.Y(), out.U(), out.V(), 0));
    ExpectPlanarBands(out, bands, f);
  }
}

TEST_F(SlicedDecodeTest, AnEmptySliceLeavesItsBandAndThePictureCompletes) {
  const auto bands = Setup(4, 144, 720, 576);
  Planar out;
  Feed(bands, 0);
  // Must follow Feed, which has just filled this slot.
  PutSlice(2, {});
  // A slice with no data still has to report done, because the picture completes only when its
  // slices have.
  ASSERT_TRUE(DecodeSlicedPicture(out.Y(), out.U(), out.V(), 0));
  ExpectPlanarBands(out, bands, 0, 2);
}

TEST_F(SlicedDecodeTest, ForeignOrUnreadableHeadersLeaveTheirBands) {
  const auto bands = Setup(4, 144, 720, 576);
  Planar out;
  Feed(bands, 0);
  // A readable header, but with 128 lines where the instance has 144.
  PutSlice(1, HeaderFrame(720, 128));  // another size than the instance's
  // A copy, since the cached stream is shared with other tests.
  StreamFrame junk = bands[3]->frames[0];
  junk[4] = 0x00;  // no frame marker
  PutSlice(3, junk);
  ASSERT_TRUE(DecodeSlicedPicture(out.Y(), out.U(), out.V(), 0));
  for (int band : {1, 3}) {
    for (int r = 0; r < Rows(band, 144); ++r)
      ASSERT_EQ(out.Y()[static_cast<size_t>(144 * band + r) * 720 + 7], kUntouched) << band;
  }
  // The bands next to the bad ones must be decoded in full: a bad slice costs its own band alone.
  EXPECT_EQ(0, std::memcmp(out.Y(), bands[0]->Y(0), 720 * 144));
  EXPECT_EQ(0, std::memcmp(out.Y() + 2 * 144 * 720, bands[2]->Y(0), 720 * 144));
}

TEST_F(SlicedDecodeTest, FourTwoTwoSlicesPlaceEveryChromaRow) {
  // 4:2:2: chroma planes of half width and full height; each band's chroma
  // starts at the band's own row.
  SetLayout(720, 576, 2, 720, 288, 1);
  ASSERT_EQ(InitCodec(), 0);
  StartThreads();
  // Made directly rather than through Band, whose cache makes its streams without this format
  // argument.
  const BandStream a = MakeBandStream(720, 288, 1, 21, 1);
  const BandStream b = MakeBandStream(720, 288, 1, 22, 1);
  // 4:2:2 needs two bytes a pixel: 414720 for Y and 207360 for each chroma plane.
  std::vector<uint8_t> out(720 * 576 * 2, kUntouched);
  uint8_t* u = out.data() + 720 * 576;
  uint8_t* v = u + 360 * 576;
  PutSlice(0, a.frames[0]);
  PutSlice(1, b.frames[0]);
  ASSERT_TRUE(DecodeSlicedPicture(out.data(), u, v, 0));
  EXPECT_EQ(0, std::memcmp(out.data(), a.Y(0), 720 * 288));
  EXPECT_EQ(0, std::memcmp(out.data() + 720 * 288, b.Y(0), 720 * 288));
  EXPECT_EQ(0, std::memcmp(u, a.U(0), 360 * 288));
  // The second band's chroma starts at row 288, the same as its luma; halving the row as for 4:2:0
  // would put it at 144.
  EXPECT_EQ(0, std::memcmp(u + 360 * 288, b.U(0), 360 * 288));
  EXPECT_EQ(0, std::memcmp(v + 360 * 288, b.V(0), 360 * 288));
}

// ---- Put2Slice placement ----

struct Picture {
  int w, h;
  std::vector<uint8_t> bytes;
  // The same plane order as Planar, with the size given by each test, so no layout globals are
  // involved.
  Picture(int w_, int h_) : w(w_), h(h_), bytes(static_cast<size_t>(w_) * h_ * 3 / 2, kUntouched) {}
  uint8_t* Y() { return bytes.data(); }
  uint8_t* U() { return bytes.data() + static_cast<size_t>(w) * h; }
  uint8_t* V() { return U() + static_cast<size_t>(w) * h / 4; }
  uint8_t y(int x, int r) const { return bytes[static_cast<size_t>(r) * w + x]; }
  // Takes chroma coordinates: x below w / 2, r below h / 2.
  uint8_t u(int x, int r) const { return bytes[static_cast<size_t>(w) * h + static_cast<size_t>(r) * (w / 2) + x]; }
};

TEST(Put2Slice, TwoPicturesAveragePixelPairsIntoTheRightHalf) {
  // Slice 5 (second picture, second band) of 16 x 16 into a 16 x 64 picture:
  // band 16, rows 16 to 31, right half, each pixel (a + b) >> 1.
  std::vector<uint8_t> sY(16 * 16), sU(8 * 8), sV(8 * 8);
  // Values vary by row and column, so a shifted or swapped copy shows. The largest, 150 + 45 =
  // 195, still fits a byte.
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) sY[r * 16 + x] = static_cast<uint8_t>(r * 10 + x * 3);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      sU[r * 8 + x] = static_cast<uint8_t>(100 + r + x * 5);
      sV[r * 8 + x] = static_cast<uint8_t>(200 - x);
    }
  Picture out(16, 64);
  // Index 5 of 8 with two pictures is band 5 - 4 = 1 of the second picture. A band is 64 / 4 = 16
  // rows, hence rows 16 to 31, and the 16 source columns shrink to 8.
  ASSERT_EQ(Put2Slice(out.Y(), out.U(), out.V(), sY.data(), sU.data(), sV.data(), 16, 64, 16, 16, 0, 5, 8, true), 1);
  const uint8_t row0[8] = {1, 7, 13, 19, 25, 31, 37, 43};    // (0+3)>>1, (6+9)>>1, ...
  const uint8_t row5[8] = {51, 57, 63, 69, 75, 81, 87, 93};  // 50 + the same
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(out.y(8 + j, 16), row0[j]) << j;
    // Picture row 21 is source row 5, because the band starts at 16.
    EXPECT_EQ(out.y(8 + j, 21), row5[j]) << j;
  }
  const uint8_t chroma0[4] = {102, 112, 122, 132};  // (100+105)>>1, (110+115)>>1, ...
  // Chroma starts at row 8 and column 4, half the luma position.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out.u(4 + j, 8), chroma0[j]) << j;
  // Nothing outside rows 16..31 of the right half, chroma rows 8..15.
  for (int r = 0; r < 64; ++r)
    for (int x = 0; x < 16; ++x)
      if (!(r >= 16 && r < 32 && x >= 8)) { ASSERT_EQ(out.y(x, r), kUntouched) << x << "," << r; }
  for (int r = 0; r < 32; ++r)
    for (int x = 0; x < 8; ++x)
      if (!(r >= 8 && r < 16 && x >= 4)) { ASSERT_EQ(out.u(x, r), kUntouched) << x << "," << r; }
}

TEST(Put2Slice, BandsOfA1080LinePicture) {
  struct Case {
    int index, slices;
    bool two;
    int firstRow, rows, firstColumn, columns;
  };
  // For two slices the same rounding turns 540 into 544, which leaves 536 rows for the second.
  // With two pictures, eight slices are four bands each, so the height is still divided by 4.
  const Case cases[] = {
      {3, 4, false, 816, 264, 0, 1920},   // (1080 / 4 + 15) & ~15 = 272; cut at 1080
      {5, 8, true, 272, 272, 960, 960},   // the second picture's second band
      {0, 8, true, 0, 272, 0, 960},
      {1, 2, false, 544, 536, 0, 1920},
  };
  // Sized for the largest slice, 1920 x 544. A constant plane survives the averaging of pixel
  // pairs, (50 + 50) >> 1 = 50, so one expected value serves the halved and the full-width cases.
  std::vector<uint8_t> sY(1920 * 544, 50), sU(960 * 272, 60), sV(960 * 272, 70);
  for (const Case& c : cases) {
    Picture out(1920, 1080);
    const int sliceRows = c.slices == 2 ? 544 : 272;
    ASSERT_EQ(Put2Slice(out.Y(), out.U(), out.V(), sY.data(), sU.data(), sV.data(), 1920, 1080, 1920, sliceRows, 0,
                        c.index, c.slices, c.two),
              1);
    for (int r = 0; r < 1080; r += 1) {
      const bool inRows = r >= c.firstRow && r < c.firstRow + c.rows;
      // The first and last column of each half: enough to show where a slice begins and ends
      // across the row.
      for (int x : {0, 959, 960, 1919}) {
        const bool in = inRows && x >= c.firstColumn && x < c.firstColumn + c.columns;
        ASSERT_EQ(out.y(x, r), in ? 50 : kUntouched) << "slice " << c.index << " at " << x << "," << r;
      }
    }
  }
}

TEST(Put2Slice, RefusesOtherSliceCountsAndIndices) {
  std::vector<uint8_t> s(1920 * 272, 1);
  // In order: a count that is not supported, an index equal to the count, a negative index, a
  // count of zero, and an index past the end of eight.
  for (auto [index, slices] : {std::pair{0, 3}, std::pair{4, 4}, std::pair{-1, 4}, std::pair{0, 0}, std::pair{8, 8}}) {
    Picture out(1920, 1080);
    EXPECT_EQ(Put2Slice(out.Y(), out.U(), out.V(), s.data(), s.data(), s.data(), 1920, 1080, 1920, 272, 0, index, slices,
                        false),
              0);
    // A refusal must come before the first write, so the whole buffer is compared.
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), kUntouched));
  }
}

TEST(Put2Slice, ASliceWiderThanThePictureIsCutAtItsEdge) {
  std::vector<uint8_t> sY(32 * 16, 9), sU(16 * 8, 9), sV(16 * 8, 9);
  Picture out(16, 32);
  ASSERT_EQ(Put2Slice(out.Y(), out.U(), out.V(), sY.data(), sU.data(), sV.data(), 16, 32, 32, 16, 0, 0, 2, false), 1);
  // The picture's rows are 16 bytes apart. A copy of all 32 source columns would run from row 15
  // into row 16, which must stay untouched here.
  for (int r = 0; r < 32; ++r)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out.y(x, r), r < 16 ? 9 : kUntouched) << x << "," << r;
}

}  // namespace
}  // namespace zorl::test
