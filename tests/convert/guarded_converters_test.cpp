// Every portable converter in buffers that hold exactly what it may touch,
// with an inaccessible page right after (or right before) each one: odd
// widths, widths up to 4,928, pitches with slack whose bytes must survive,
// and planes larger and smaller than the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/packed_10bit.h"
#include "Lib/convert/rgb_input.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::FillRandom;
using zorl::test::GuardBuffer;

// Runs the portable colour converters over tight guard buffers, where one byte too many on the
// guarded side hits an inaccessible page and stops the run. Two tables list the frame converters
// with their chroma format and line size, and the RunOutput and RunInput helpers size buffers from
// an entry, so a wrong flag or size function makes the test itself wrong. The sweeps cross each
// entry with widths, heights and both guard sides. Later tests call line kernels, the scaled BMP
// writer and the planar copy directly and compare some results with values worked out in place.
// The environment is registered here, during static initialisation, so googletest sets it up
// before the first test.
const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

// Width 1 leaves no chroma sample at all, since chroma lines are width / 2 long, and the other odd
// widths leave one luma pixel without a pair.
constexpr int32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 9, 17, 46, 720, 4928};
// Odd heights matter for 4:2:0, where the last chroma row serves a single luma row.
constexpr int32_t kHeights[] = {1, 2, 3, 5, 8};
constexpr uint8_t kSentinel = 0xA7;

// A guarded buffer with random contents.
struct Area {
  GuardBuffer buf;
  // The same seed refills the same bytes, so a failure repeats from run to run.
  Area(size_t n, bool before, uint32_t seed) : buf(n, before) { FillRandom(buf.bytes(), seed); }
  uint8_t* p() { return buf.data(); }
};

// Rows of `used` bytes at `pitch`: the bytes between must keep the sentinel.
void ExpectSlackUntouched(const uint8_t* base, int32_t rows, int32_t pitch, int32_t used, const std::string& what) {
  // ASSERT_EQ leaves only this helper, not its caller, so the sweep tests HasFatalFailure() itself
  // to stop. Passing used = 0 checks the whole row.
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t x = std::max(used, 0); x < pitch; ++x) {
      ASSERT_EQ(base[static_cast<size_t>(r) * pitch + x], kSentinel) << what << ": row " << r << " byte " << x;
    }
  }
}

// ---- Output order: planes to a packed, RGB or 10-bit destination ----

struct OutputKernel {
  const char* name;
  YUV420ToYUY2_fn fn;
  // Sizes the chroma planes, so it must match the converter: a 4:2:2 kernel marked true would get
  // half its chroma rows and run into the guard.
  bool chroma420;
  // Bytes the converter may write in one destination line; whatever lies beyond them up to the
  // pitch counts as slack.
  int32_t (*lineBytes)(int32_t width);
};

// Output lines are counted in whole pixel pairs, so an odd last pixel gets no bytes: width 7 gives
// 7 / 2 * 4 = 12, and width 1 gives 0.
int32_t Packed(int32_t w) { return w / 2 * 4; }
int32_t Rgb32(int32_t w) { return w / 2 * 8; }
int32_t Rgb24(int32_t w) { return w / 2 * 6; }
int32_t TenBit(int32_t w) { return CrYCbYLineBytes(w); }

const OutputKernel kOutputs[] = {
    {"C_YUV420ToYUY2", C_YUV420ToYUY2, true, Packed},       {"C_YUV420ToUYVY", C_YUV420ToUYVY, true, Packed},
    {"C_YUV422ToYUY2", C_YUV422ToYUY2, false, Packed},      {"C_YUV422ToUYVY", C_YUV422ToUYVY, false, Packed},
    {"C_YUV420ToYUY2_Quasi", C_YUV420ToYUY2_Quasi, true, Packed},
    {"C_YUV420ToRGB32", C_YUV420ToRGB32, true, Rgb32},      {"C_YUV422ToRGB32", C_YUV422ToRGB32, false, Rgb32},
    {"C_YUV420ToRGB24", C_YUV420ToRGB24, true, Rgb24},      {"C_YUV420ToBMP24", C_YUV420ToBMP24, true, Rgb24},
    {"C_YUV422ToBMP24", C_YUV422ToBMP24, false, Rgb24},     {"C_YUV420ToCrYCbY", C_YUV420ToCrYCbY, true, TenBit},
    {"C_YUV422ToCrYCbY", C_YUV422ToCrYCbY, false, TenBit},
};

// Planes of exactly srcRows rows at pitch `width`; a destination of `rows`
// rows whose pitch is the line's bytes plus `slack`.
void RunOutput(const OutputKernel& k, int32_t width, int32_t srcRows, int32_t rows, int32_t slack, bool before) {
  const std::string what = std::string(k.name) + " width " + std::to_string(width) + " srcRows " +
                           std::to_string(srcRows) + " rows " + std::to_string(rows) + " slack " +
                           std::to_string(slack) + (before ? " guard before" : " guard after");
  // Rounds up, so 5 luma rows come with 3 chroma rows, the last one shared by nobody else.
  const int32_t cRows = k.chroma420 ? (srcRows + 1) / 2 : srcRows;
  Area y(static_cast<size_t>(width) * srcRows, before, 1);
  Area u(static_cast<size_t>(width / 2) * cRows, before, 2);
  Area v(static_cast<size_t>(width / 2) * cRows, before, 3);
  const int32_t used = k.lineBytes(width);
  // Width 1 without slack would give pitch 0 and an empty destination; the floor of 1 keeps one
  // byte per row, which must then still hold the sentinel because used is 0.
  const int32_t pitch = std::max(used + slack, 1);
  GuardBuffer dst(static_cast<size_t>(pitch) * rows, before);
  std::memset(dst.data(), kSentinel, dst.size());
  // The source size comes before the destination size here, while the input converters take the
  // plane size first and the picture size after it.
  k.fn(y.p(), u.p(), v.p(), dst.data(), width, srcRows, width, rows, pitch);
  ExpectSlackUntouched(dst.data(), rows, pitch, used, what);
  // Rows the source does not have stay untouched.
  for (int32_t r = srcRows; r < rows; ++r) ExpectSlackUntouched(dst.data() + r * pitch, 1, pitch, 0, what);
}

TEST(GuardedOutputConverters, StayInsideSourceAndDestination) {
  for (const OutputKernel& k : kOutputs) {
    for (int32_t w : kWidths) {
      for (int32_t h : kHeights) {
        for (bool before : {false, true}) {
          RunOutput(k, w, h, h, 0, before);
          // Five bytes of slack make the pitch differ from the line length, so a kernel that steps
          // by its own line size instead of the pitch is caught.
          RunOutput(k, w, h, h, 5, before);
          RunOutput(k, w, h, h + 3, 0, before);  // destination taller than the picture
          // A height of 1 is left out because the destination would have no rows.
          if (h > 1) RunOutput(k, w, h, h - 1, 0, before);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A picture coded at 1088 lines into a 1080-line destination.
TEST(GuardedOutputConverters, CodedHeightTallerThanTheDestination) {
  for (const OutputKernel& k : kOutputs) {
    for (bool before : {false, true}) RunOutput(k, 1920, 1088, 1080, 0, before);
  }
}

// ---- Input order: packed or RGB sources to planes ----

struct InputKernel {
  const char* name;
  // One function type covers the 4:2:0 and 4:2:2 entries alike, as both take the same arguments;
  // only the flag below tells them apart.
  UYVYToYUV420_fn fn;
  bool chroma420;
  int32_t (*lineBytes)(int32_t width);
};

// Source lines count every pixel, odd last one included: width 5 is 10 bytes here, against 8 from
// Packed.
int32_t Two(int32_t w) { return 2 * w; }
int32_t Three(int32_t w) { return 3 * w; }
int32_t Four(int32_t w) { return 4 * w; }

const InputKernel kInputs[] = {
    {"C_UYVYToYUV420", C_UYVYToYUV420, true, Two},
    {"C_YUY2ToYUV420", C_YUY2ToYUV420, true, Two},
    {"C_UYVYToYUV422", C_UYVYToYUV422, false, Two},
    {"C_YUY2ToYUV422", C_YUY2ToYUV422, false, Two},
    {"C_UYVYToYUV420_Quasi", C_UYVYToYUV420_Quasi, true, Two},
    {"C_UYVYToYUV420I", C_UYVYToYUV420I, true, Two},
    {"C_UYVYToYUV420IH", C_UYVYToYUV420IH, true, Two},
    {"C_RGB32ToYUV420", C_RGB32ToYUV420, true, Four},
    {"C_RGB32ToYUV422", C_RGB32ToYUV422, false, Four},
    {"C_RGB24ToYUV420", C_RGB24ToYUV420, true, Three},
    {"C_BMP24ToYUV420", C_BMP24ToYUV420, true, Three},
    {"C_BMP24ToYUV422", C_BMP24ToYUV422, false, Three},
    {"C_BMP32ToYUV420", C_BMP32ToYUV420, true, Four},
    {"C_RGB565ToYUV420", C_RGB565ToYUV420, true, Two},
    {"C_RGB32ToYUV_420", C_RGB32ToYUV_420, true, Four},
    {"C_BMP24ToYUV420IH", C_BMP24ToYUV420IH, true, Three},
    {"C_CrYCbYToYUV420", C_CrYCbYToYUV420, true, TenBit},
    {"C_CrYCbYToYUV422", C_CrYCbYToYUV422, false, TenBit},
};

void RunInput(const InputKernel& k, int32_t width, int32_t height, int32_t planeW, int32_t planeH, bool before) {
  SCOPED_TRACE(std::string(k.name) + " picture " + std::to_string(width) + "x" + std::to_string(height) +
               " planes " + std::to_string(planeW) + "x" + std::to_string(planeH) +
               (before ? " guard before" : " guard after"));
  const int32_t pitch = k.lineBytes(width);
  Area src(static_cast<size_t>(pitch) * height, before, 4);
  // The codec's plane sizes: chroma W x H / 4 (4:2:0) or / 2 (4:2:2).
  const size_t luma = static_cast<size_t>(planeW) * planeH;
  // Divides the whole plane area, not each side. For 5x3 planes in 4:2:0 this is 15 / 4 = 3 bytes,
  // fewer than the 2 x 2 samples that rounding the rows up would need, so a converter has to stop
  // within the smaller size.
  const size_t chroma = k.chroma420 ? luma / 4 : luma / 2;
  GuardBuffer y(luma, before), u(chroma, before), v(chroma, before);
  std::memset(y.data(), kSentinel, y.size());
  k.fn(src.p(), y.data(), u.data(), v.data(), planeW, planeH, width, height, pitch);
  // The same source again gives the same planes: nothing read outside it.
  std::vector<uint8_t> first(y.data(), y.data() + y.size());
  // This call starts from the planes the first one left, not from the sentinel, so luma that
  // depended on old plane contents could differ. Chroma is not compared and relies on the guard
  // pages.
  k.fn(src.p(), y.data(), u.data(), v.data(), planeW, planeH, width, height, pitch);
  EXPECT_EQ(std::vector<uint8_t>(y.data(), y.data() + y.size()), first);
}

TEST(GuardedInputConverters, StayInsideSourceAndPlanes) {
  for (const InputKernel& k : kInputs) {
    for (int32_t w : kWidths) {
      for (int32_t h : kHeights) {
        for (bool before : {false, true}) {
          RunInput(k, w, h, w, h, before);
          RunInput(k, w, h, w + 16, h + 2, before);  // planes larger: margins
          // Cuts the planes to 3 columns and 1 row less than the source, with a floor of 1 so that
          // small pictures still have a plane.
          RunInput(k, w, h, std::max(w - 3, 1), std::max(h - 1, 1), before);  // source larger than the planes
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(GuardedInputConverters, SourceTallerThanTheCodedHeight) {
  for (const InputKernel& k : kInputs) {
    for (bool before : {false, true}) RunInput(k, 1920, 1088, 1920, 1080, before);
  }
}

// ---- Line kernels, byte swap, scaled BMP, planar copy ----

TEST(GuardedLineConverters, ConvertExactlyCountPixels) {
  for (int32_t count : kWidths) {
    for (bool before : {false, true}) {
      SCOPED_TRACE("count " + std::to_string(count) + (before ? " guard before" : " guard after"));
      const size_t c = static_cast<size_t>(count / 2);
      {
        Area src(2 * static_cast<size_t>(count), before, 5);
        GuardBuffer y(count, before), u(c, before), v(c, before);
        C_UYVYToYUV420_line(src.p(), y.data(), u.data(), v.data(), count);
        // Null chroma pointers ask for luma only. The comparison below runs after both calls, so
        // this one must leave the same luma in place.
        C_UYVYToYUV420_line(src.p(), y.data(), nullptr, nullptr, count);
        // UYVY keeps luma in the odd bytes, so pixel 3 comes from byte 7. The bound drops an odd
        // last pixel: count 7 compares 6.
        for (int32_t x = 0; x < count / 2 * 2; ++x) EXPECT_EQ(y.data()[x], src.p()[2 * x + 1]);
      }
      {
        Area src(4 * static_cast<size_t>(count), before, 6);
        GuardBuffer y(2 * static_cast<size_t>(count), before), u(c, before), v(c, before);
        C_UYVYToYUV420_line420(src.p(), y.data(), u.data(), v.data(), 2 * count, count);
        for (size_t k = 0; k < c; ++k) {
          // Chroma is the mean of both lines with halves rounded up: 10 and 13 give (23 + 1) >> 1
          // = 12.
          EXPECT_EQ(u.data()[k], (src.p()[4 * k] + src.p()[2 * count + 4 * k] + 1) >> 1);
        }
      }
      {
        Area src(static_cast<size_t>(CrYCbYLineBytes(count)), before, 7);
        GuardBuffer y(count, before), u(c, before), v(c, before);
        C_CrYCbYToYUV420_line(src.p(), y.data(), u.data(), v.data(), count);
        C_CrYCbYToYUV420_line(src.p(), y.data(), nullptr, nullptr, count);
      }
      {
        const int32_t lb = CrYCbYLineBytes(count);
        Area src(2 * static_cast<size_t>(lb), before, 8);
        GuardBuffer y(2 * static_cast<size_t>(count), before), u(c, before), v(c, before);
        C_CrYCbYToYUV420_line420(src.p(), y.data(), u.data(), v.data(), lb, count);
      }
      {
        Area src(static_cast<size_t>(count), before, 9);
        GuardBuffer dst(count, before);
        // Here count is a number of bytes, not pixels, hence source and destination of count bytes
        // each.
        C_YUY2ToUYVY(src.p(), dst.data(), count);
        // Stops before an unpaired last byte, so count 1 compares nothing and relies on the
        // guards.
        for (int32_t i = 0; i + 1 < count; i += 2) {
          EXPECT_EQ(dst.data()[i], src.p()[i + 1]);
          EXPECT_EQ(dst.data()[i + 1], src.p()[i]);
        }
      }
    }
  }
}

TEST(GuardedScaledBmp, NearestSampleStaysInsideBothPictures) {
  // Each entry is destination width and height, then source width and height, covering enlarging,
  // shrinking, a mix of both and equal sizes.
  const int32_t sizes[][4] = {{1, 1, 2, 2}, {7, 5, 3, 9}, {64, 48, 720, 576}, {720, 576, 64, 48}, {33, 17, 33, 17}};
  for (const auto& s : sizes) {
    for (bool before : {false, true}) {
      const int32_t dstW = s[0], dstH = s[1], srcW = s[2], srcH = s[3];
      Area src(static_cast<size_t>(2 * srcW) * srcH, before, 10);
      GuardBuffer dst(static_cast<size_t>(3 * dstW) * dstH, before);
      C_UYVYToBMP24S(src.p(), dst.data(), dstW, dstH, srcW, srcH, 3 * dstW);
      // The top destination row (stored last) samples source row 0.
      const uint8_t* top = dst.data() + static_cast<size_t>(dstH - 1) * 3 * dstW;
      // The first UYVY group is U, Y, V, Y, so these are the samples of the top-left pixel.
      const int32_t y0 = src.p()[1], u0 = src.p()[0], v0 = src.p()[2];
      // Fixed-point conversion scaled by 256: Y 235 with neutral chroma 128 gives 297 * 219 >> 8 =
      // 254. Y 0 gives a negative value, which is why the checks clamp to 0..255.
      const int32_t r = (297 * (y0 - 16) + 408 * (v0 - 128)) >> 8;
      const int32_t g = (297 * (y0 - 16) - 100 * (u0 - 128) - 208 * (v0 - 128)) >> 8;
      const int32_t b = (297 * (y0 - 16) + 516 * (u0 - 128)) >> 8;
      // BMP pixels are stored blue, green, red.
      EXPECT_EQ(top[0], std::clamp(b, 0, 255));
      EXPECT_EQ(top[1], std::clamp(g, 0, 255));
      EXPECT_EQ(top[2], std::clamp(r, 0, 255));
    }
  }
}

TEST(GuardedPlanarCopy, CopiesAndFillsInsideTheDestination) {
  struct Case {
    int32_t width, height, dstRows, dstPitch;
  };
  const Case cases[] = {{6, 4, 4, 6},    {6, 4, 7, 9},     {5, 3, 2, 5},       {17, 9, 9, 18},
                        {64, 48, 40, 64}, {1920, 1088, 1080, 1920}, {4928, 4, 6, 4930}};
  for (const Case& k : cases) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " into " +
                   std::to_string(k.dstRows) + " rows of " + std::to_string(k.dstPitch));
      Area y(static_cast<size_t>(k.width) * k.height, before, 11);
      Area u(static_cast<size_t>(k.width / 2) * ((k.height + 1) / 2), before, 12);
      Area v(static_cast<size_t>(k.width / 2) * ((k.height + 1) / 2), before, 13);
      // Destination chroma uses half the luma pitch, rounded down, and half the rows, rounded up:
      // pitch 9 with 7 rows gives 4 * 4 = 16 bytes.
      const size_t cBytes = static_cast<size_t>(k.dstPitch / 2) * ((k.dstRows + 1) / 2);
      GuardBuffer dy(static_cast<size_t>(k.dstPitch) * k.dstRows, before), du(cBytes, before), dv(cBytes, before);
      C_YUV420To420(y.p(), u.p(), v.p(), dy.data(), du.data(), dv.data(), k.width, k.height, k.width, k.dstRows,
                    k.dstPitch);
      const int32_t lines = std::min(k.height, k.dstRows);
      const int32_t last = lines - 1;
      // The last shared row shows that both pitches were followed: for 6x4 into 7 rows of 9, row 3
      // starts at byte 27 in the destination and 18 in the source.
      EXPECT_EQ(0, std::memcmp(dy.data() + static_cast<size_t>(last) * k.dstPitch, y.p() + static_cast<size_t>(last) * k.width,
                               std::min(k.width, k.dstPitch)));
      // A destination with more rows than the picture must be filled with zero luma down to its
      // very last byte, slack included.
      if (k.dstRows > lines) { EXPECT_EQ(dy.data()[dy.size() - 1], 0); }
    }
  }
}

}  // namespace
