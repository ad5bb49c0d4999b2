// The HD decompressor bundles (zorl3-hd-decompressor, ZHH3 4:2:0, and
// zorl3-hd-decompressor-422, ZHX3 4:2:2) through the Component Manager:
// sliced samples drawn into "yuvs", "2vuy" and 32-bit destinations against
// the serial decode of the same slices by linked library decoders, the
// slice layouts it accepts, line doubling, and samples it must not draw.
#include <omp.h>

#include <map>
#include <random>
#include <thread>

#include "Platform/component/component_call.h"
#include "tests/components/support/sliced_stream.h"

namespace {

using namespace zorl::test;

struct Layout {
  const char* name;
  int16_t width, height;          // the image description
  int32_t W;                      // coded width
  std::vector<int32_t> heights;   // coded slice heights
  int16_t extendWidth, extendHeight;
  int32_t yuvsCode;               // output format code for "yuvs"
  int32_t lastRows;               // rows the last slice converts
};

// What the destination should hold after each sample.
std::vector<std::vector<uint8_t>> Expected(const SlicedStream& s, const Layout& l, int32_t chroma, OSType format,
                                           const Destination& dest) {
  return SerialPictures(s, chroma, HDFormatCodeOf(format, s.codedHeight()), l.height, dest.rowBytes, dest.rows);
}

TEST(HDDecompressorDraw, SliceLayoutsLandAtTheirRowsWithTheirOutputCodes) {
  const Layout layouts[] = {
      {"two 544-line slices", 1920, 1080, 1920, {544, 544}, 0, 8, kVideoOutYUY2Quasi, 536},
      {"four 272-line slices", 1920, 1080, 1920, {272, 272, 272, 272}, 0, 8, kVideoOutYUY2Quasi, 264},
      {"three slices under a shorter picture", 352, 240, 352, {96, 96, 96}, 0, 48, kVideoOutYUY2, 48},
  };
  for (const Layout& l : layouts) {
    const SlicedStream s = MakeSlicedStream(l.W, l.heights, 0, {"I", "P"});
    ASSERT_EQ(s.samples.size(), 2u);
    for (OSType format : {kYuvs, k2vuy, kRGB32}) {
      SCOPED_TRACE(testing::Message() << l.name << " format " << format);
      DecompressorSession c(kZHH3);
      ASSERT_EQ(c.Preflight(l.width, l.height, &s.samples[0]), noErr);
      EXPECT_EQ(c.capabilities().extendWidth, l.extendWidth);
      EXPECT_EQ(c.capabilities().extendHeight, l.extendHeight);
      EXPECT_EQ(c.capabilities().bandMin, l.height);
      EXPECT_FALSE(c.capabilities().flags & 0x2000) << "no asynchronous decompression";
      Destination dest(l.W * BytesPerPixelOf(format), s.codedHeight());
      const auto expected = Expected(s, l, 0, format, dest);
      for (size_t i = 0; i < s.samples.size(); ++i) {
        EXPECT_EQ(c.Draw(s.samples[i], dest, format), noErr);
        ASSERT_EQ(dest.Picture(), expected[i]) << "sample " << i;
        EXPECT_TRUE(dest.GuardIntact());
      }
      // The last slice stops at its row count: the rows below keep the marker.
      const int32_t end = s.codedHeight() - l.heights.back() + l.lastRows;
      for (int32_t r = 0; r < s.codedHeight(); ++r) {
        const auto row = dest.bytes.begin() + ptrdiff_t(r) * dest.rowBytes;
        const bool untouched = std::all_of(row, row + dest.rowBytes, [](uint8_t b) { return b == Destination::kMarker; });
        EXPECT_EQ(untouched, r >= end) << "row " << r;
      }
      if (format == kYuvs) {
        // The code the table names, not its neighbour.
        const int32_t other = l.yuvsCode == kVideoOutYUY2 ? kVideoOutYUY2Quasi : kVideoOutYUY2;
        EXPECT_EQ(HDFormatCodeOf(kYuvs, s.codedHeight()), l.yuvsCode);
        EXPECT_NE(SerialPictures(s, 0, other, l.height, dest.rowBytes, dest.rows).back(), dest.Picture());
      }
    }
  }
}

TEST(HDDecompressorDraw, HalfHeightPictureIsDoubledFromTheBottomUp) {
  const SlicedStream s = MakeSlicedStream(1920, {272, 272}, 0, {"I", "P"});
  for (OSType format : {kYuvs, k2vuy}) {
    SCOPED_TRACE(format);
    DecompressorSession c(kZHH3);
    ASSERT_EQ(c.Preflight(1920, 1080, &s.samples[0]), noErr);
    EXPECT_EQ(c.capabilities().extendWidth, 0);
    EXPECT_EQ(c.capabilities().extendHeight, 0);
    const int32_t rowBytes = 1920 * 2;
    // The decoded 544 rows as code 2 (plain YUY2) or 6 make them.
    const auto halves = SerialPictures(s, 0, FormatCodeOf(format), 1080, rowBytes, 544);
    Destination dest(rowBytes, 1080);
    for (size_t i = 0; i < s.samples.size(); ++i) {
      c.Draw(s.samples[i], dest, format);
      for (int32_t r = 0; r < 1080; ++r)
        ASSERT_EQ(0, std::memcmp(dest.bytes.data() + size_t(r) * rowBytes,
                                 halves[i].data() + size_t(r / 2) * rowBytes, size_t(rowBytes)))
            << "sample " << i << " row " << r;
      EXPECT_TRUE(dest.GuardIntact());
    }
  }
}

// A one-slice SlicedFrame and a plain CodecFrame are both one slice read at
// the same place by Preflight and DrawBand.
TEST(HDDecompressorDraw, OneSliceSamplesAndPlainFrames) {
  const SlicedStream s = MakeSlicedStream(352, {288}, 0, {"I", "P", "S", "P"});
  const auto expected = LibraryPictures({s.slices[0][0], s.slices[1][0], s.slices[2][0], s.slices[3][0]}, 352, 288,
                                        288, 0, kYuvs);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain frames" : "one-slice sliced frames");
    std::vector<Frame> samples;
    for (size_t i = 0; i < s.samples.size(); ++i) samples.push_back(plain ? s.slices[i][0] : s.samples[i]);
    DecompressorSession c(kZHH3);
    ASSERT_EQ(c.Preflight(352, 288, &samples[0]), noErr);
    Destination dest(352 * 2, 288);
    for (size_t i = 0; i < samples.size(); ++i) {
      c.Draw(samples[i], dest, kYuvs);
      EXPECT_EQ(dest.Picture(), expected[i]) << "sample " << i;
    }
  }
}

// All-intra slices need nothing from their neighbours: each band of the
// picture equals that slice decoded alone by the library.
TEST(HDDecompressorDraw, AllIntraSlicesEqualEachSliceDecodedAlone) {
  const std::vector<int32_t> heights = {96, 64, 128};
  for (int32_t chroma : {0, 1}) {
    SCOPED_TRACE(chroma);
    const SlicedStream s = MakeSlicedStream(352, heights, chroma, {"I", "I", "I"});
    DecompressorSession c(chroma ? kZHX3 : kZHH3);
    ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
    Destination dest(704, 288);
    std::vector<std::vector<std::vector<uint8_t>>> alone;  // [slice][sample] picture
    for (size_t i = 0; i < heights.size(); ++i) {
      std::vector<Frame> frames;
      for (const auto& sample : s.slices) frames.push_back(sample[i]);
      alone.push_back(LibraryPictures(frames, 352, heights[i], heights[i], chroma, k2vuy));
    }
    for (size_t n = 0; n < s.samples.size(); ++n) {
      c.Draw(s.samples[n], dest, k2vuy);
      int32_t top = 0;
      for (size_t i = 0; i < heights.size(); ++i) {
        EXPECT_EQ(0, std::memcmp(dest.bytes.data() + size_t(top) * 704, alone[i][n].data(), alone[i][n].size()))
            << "sample " << n << " slice " << i;
        top += heights[i];
      }
    }
    // 32-bit destinations: converted from 4:2:0 only; the 4:2:2 build
    // leaves them untouched.
    DecompressorSession rgb(chroma ? kZHX3 : kZHH3);
    ASSERT_EQ(rgb.Preflight(352, 288, &s.samples[0]), noErr);
    Destination wide(352 * 4, 288);
    const auto before = wide.Picture();
    testing::internal::CaptureStderr();
    rgb.Draw(s.samples[0], wide, kRGB32);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(wide.Picture() == before, chroma == 1);
    EXPECT_TRUE(wide.GuardIntact());
  }
}

// Parallel loop against the serial decode: I, P, R and S slices, 2, 3 and 4
// slices, both chroma formats, 1, 2 and 4 OpenMP threads.
TEST(HDDecompressorDraw, ParallelSlicesEqualTheSerialDecode) {
  const std::vector<std::string>& types = kParallelSliceTypes;
  struct Case {
    OSType type;
    int32_t chroma;
    std::vector<int32_t> heights;
  };
  const Case cases[] = {
      {kZHH3, 0, {144, 144}}, {kZHH3, 0, {96, 96, 96}}, {kZHH3, 0, {64, 80, 64, 80}},
      {kZHX3, 1, {144, 144}}, {kZHX3, 1, {96, 96, 96}}, {kZHX3, 1, {64, 80, 64, 80}},
  };
  const int saved = omp_get_max_threads();
  for (const Case& k : cases) {
    const SlicedStream s = MakeSlicedStream(352, k.heights, k.chroma, SpreadOverSlices(types, k.heights.size()));
    ASSERT_EQ(s.samples.size(), types.size());
    const int32_t H = s.codedHeight();
    for (OSType format : {kYuvs, k2vuy}) {
      const auto expected = SerialPictures(s, k.chroma, FormatCodeOf(format), H, 352 * 2, H);
      for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << k.heights.size() << " slices, chroma " << k.chroma << ", format "
                                        << format << ", " << threads << " threads");
        omp_set_num_threads(threads);
        DecompressorSession c(k.type);
        ASSERT_EQ(c.Preflight(352, int16_t(H), &s.samples[0]), noErr);
        Destination dest(352 * 2, H);
        for (size_t i = 0; i < s.samples.size(); ++i) {
          c.Draw(s.samples[i], dest, format);
          ASSERT_EQ(dest.Picture(), expected[i]) << "sample " << i;
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

TEST(HDDecompressorRules, PreflightWaitsForAUsableSampleAndKeepsTheFirstSet) {
  const SlicedStream s = MakeSlicedStream(352, {144, 144}, 0, {"I", "P"});
  DecompressorSession c(kZHH3);
  Frame noZor = s.samples[0];
  noZor[2] = 'X';
  // No sample, no "ZOR", a slice of length 0: nothing set up, answer 0.
  ASSERT_EQ(c.Preflight(352, 288), noErr);
  ASSERT_EQ(c.Preflight(352, 288, &noZor), noErr);
  Frame zeroLength = s.samples[0];
  std::memset(zeroLength.data() + 4, 0, 4);
  ASSERT_EQ(c.Preflight(352, 288, &zeroLength), noErr);
  Destination dest(352 * 2, 288);
  const auto untouched = dest.Picture();
  // Not drawn, and told so: the host is to hand Preflight a sample again.
  EXPECT_EQ(c.Draw(s.samples[0], dest, kYuvs), codecCantWhenErr);
  EXPECT_EQ(dest.Picture(), untouched) << "no decoders yet";
  EXPECT_EQ(c.Draw(noZor, dest, kYuvs), codecCantWhenErr);
  EXPECT_EQ(dest.Picture(), untouched);
  // The next Preflight with a usable sample sets them up.
  ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
  const auto expected = SerialPictures(s, 0, kVideoOutYUY2, 288, 352 * 2, 288);
  c.Draw(s.samples[0], dest, kYuvs);
  EXPECT_EQ(dest.Picture(), expected[0]);
  // A later description and sample change nothing.
  const SlicedStream other = MakeSlicedStream(352, {96, 96, 96}, 0, {"I"});
  ASSERT_EQ(c.Preflight(720, 576, &other.samples[0]), noErr);
  c.Draw(s.samples[1], dest, kYuvs);
  EXPECT_EQ(dest.Picture(), expected[1]);

  // Gamma 2.14 at Open; Initialize leaves the capabilities as passed.
  Fixed gamma = 0;
  ASSERT_EQ(ImageCodecGetSourceDataGammaLevel(c.instance(), &gamma), noErr);
  EXPECT_EQ(gamma, 140247);
  ImageSubCodecDecompressCapabilities cap{7, 11, false};
  EXPECT_EQ(ImageCodecInitialize(c.instance(), &cap), noErr);
  EXPECT_EQ(cap.recordSize, 7);
  EXPECT_EQ(cap.decompressRecordSize, 11);
  EXPECT_FALSE(cap.canAsync);
  EXPECT_EQ(GetComponentVersion(c.instance()), 0x0003600A);
  EXPECT_EQ(CallComponentRegister(c.instance()), badComponentSelector);
  for (int16_t selector : {int16_t(0x200), int16_t(0x201), int16_t(0x202), int16_t(0x203), int16_t(0x204),
                           int16_t(0x205), int16_t(0x206), int16_t(0x028), int16_t(0x029)})
    EXPECT_EQ(CallComponentCanDo(c.instance(), selector), 1) << selector;
  DecompressorSession c422(kZHX3);
  EXPECT_EQ(c422.openError(), noErr);
  EXPECT_EQ(GetComponentVersion(c422.instance()), 0x0003600A);
}

TEST(HDDecompressorRules, SliceMemoryFailureFreesEverythingAndALaterPreflightWorks) {
  const SlicedStream s = MakeSlicedStream(352, {96, 96, 96}, 0, {"I"});
  const auto expected = SerialPictures(s, 0, kVideoOutYUY2, 288, 352 * 2, 288);
  for (long failing : {2L, 3L}) {
    SCOPED_TRACE(failing);
    DecompressorSession c(kZHH3);
    zorl::platform::FailNthAllocationForTest(failing);
    EXPECT_EQ(c.Preflight(352, 288, &s.samples[0]), memFullErr);
    zorl::platform::FailNthAllocationForTest(0);
    Destination dest(352 * 2, 288);
    const auto untouched = dest.Picture();
    c.Draw(s.samples[0], dest, kYuvs);
    EXPECT_EQ(dest.Picture(), untouched);
    ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
    c.Draw(s.samples[0], dest, kYuvs);
    EXPECT_EQ(dest.Picture(), expected[0]);
  }
  // Open: the record.
  zorl::platform::FailNthAllocationForTest(1);
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(kDecompressorType, kZHH3, &ci), memFullErr);
  zorl::platform::FailNthAllocationForTest(0);
  if (ci) CloseComponent(ci);
}

// Samples that must not be drawn leave the destination as it was.
TEST(HDDecompressorHostile, BadLayoutsLeaveTheDestination) {
  const SlicedStream s = MakeSlicedStream(352, {144, 144}, 0, {"I", "P"});
  const SlicedStream narrower = MakeSlicedStream(320, {144, 144}, 0, {"I"});
  const SlicedStream taller = MakeSlicedStream(352, {96, 192}, 0, {"I"});
  const Frame& good = s.samples[1];
  const size_t first = s.slices[1][0].size();
  auto withByte = [&](size_t at, uint8_t value) {
    Frame f = good;
    f[at] = value;
    return f;
  };
  Frame pastEnd = good;
  pastEnd[4 + first + 2] = 0x7F;  // the second slice's length runs past the sample
  Frame cutShort(good.begin(), good.end() - 5);
  Frame mixedWidths = JoinSlices({s.slices[1][0], narrower.slices[0][1]}, 2);
  Frame threeOfTwo = JoinSlices({s.slices[1][0], s.slices[1][1], s.slices[1][1]}, 3);
  struct Case {
    const char* name;
    Frame bytes;
    int32_t rowBytes;
  };
  const Case cases[] = {
      {"count 0", withByte(0, 0), 704},
      {"count 5", withByte(0, 5), 704},
      {"count 255", withByte(0, 255), 704},
      {"no ZOR", withByte(1, 'z'), 704},
      {"length past the end", pastEnd, 704},
      {"a slice cut short", cutShort, 704},
      {"slices of different widths", mixedWidths, 704},
      {"sizes changed mid-stream", taller.samples[0], 704},
      {"another slice count", threeOfTwo, 704},
      {"no frame header", withByte(8, 0x00), 704},
      {"three bytes", Frame(good.begin(), good.begin() + 3), 704},
      {"rows shorter than a coded row", good, 702},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DecompressorSession c(kZHH3);
    ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
    Destination dest(k.rowBytes, 288);
    const auto before = dest.Picture();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.Draw(k.bytes, dest, kYuvs), codecBadDataErr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dest.Picture(), before);
    EXPECT_TRUE(dest.GuardIntact());
    EXPECT_NE(said.find("sample not drawn"), std::string::npos) << said;
    // Preflight refuses the same layouts: nothing set up from them.
    if (k.rowBytes == 704 && std::string(k.name) != "sizes changed mid-stream" &&
        std::string(k.name) != "another slice count") {
      DecompressorSession fresh(kZHH3);
      ASSERT_EQ(fresh.Preflight(352, 288, &k.bytes), noErr);
      Destination d2(704, 288);
      const auto before2 = d2.Picture();
      fresh.Draw(good, d2, kYuvs);
      EXPECT_EQ(d2.Picture(), before2) << "decoders made from a refused sample";
    }
  }
}

TEST(HDDecompressorHostile, MutatedSamplesStayInsideTheDestination) {
  const SlicedStream s = MakeSlicedStream(352, {96, 96, 96, 96}, 0, {"I", "P", "R"});
  std::mt19937 rng(20261213);
  testing::internal::CaptureStderr();
  // One decompressor for every round: opening one and making its four
  // slice decoders was most of this test's time (under the address
  // sanitizer two thirds), and a decoder that has drawn damaged samples
  // before must keep to the destination as well.
  DecompressorSession c(kZHH3);
  ASSERT_EQ(c.Preflight(352, 384, &s.samples[0]), noErr);
  for (int round = 0; round < 40; ++round) {
    Destination dest(704, 384);
    for (const Frame& f : s.samples) {
      Frame m = f;
      const int flips = 1 + int(rng() % 8);
      for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
      const ComponentResult r = c.Draw(m, dest, kYuvs);
      EXPECT_TRUE(r == noErr || r == codecBadDataErr) << r;
      EXPECT_TRUE(dest.GuardIntact()) << "round " << round;
    }
  }
  testing::internal::GetCapturedStderr();
}

// Every Preflight announces extends that cover what DrawBand then writes:
// a destination of exactly the description plus the extends (a fresh one
// per description, as a host allocates it) is never written past, whatever
// the description before it set up.
TEST(HDDecompressorHostile, EveryDescriptionCoversItsDraws) {
  struct Case {
    const char* name;
    int32_t W;
    std::vector<int32_t> heights;
    int16_t firstW, firstH;  // the description the decoders are made under
    int16_t laterW, laterH;  // a later one
    bool laterInPart;        // the later one is larger than the coded picture
  };
  const Case cases[] = {
      {"line-doubled 1080, then 64 lines", 1920, {272, 272}, 1920, 1080, 1920, 64, false},
      {"64 lines, then line-doubled 1080", 1920, {272, 272}, 1920, 64, 1920, 1080, false},
      {"a smaller picture, then a far larger one", 352, {96, 96, 96}, 352, 288, 1920, 1080, true},
      {"four slices, then a narrower picture", 352, {64, 64, 64, 64}, 352, 256, 176, 100, false},
  };
  std::map<std::pair<int32_t, std::vector<int32_t>>, SlicedStream> made;
  for (const Case& k : cases) {
    auto at = made.find({k.W, k.heights});
    if (at == made.end())
      at = made.emplace(std::make_pair(k.W, k.heights), MakeSlicedStream(k.W, k.heights, 0, {"I", "I"})).first;
    const SlicedStream& s = at->second;
    SCOPED_TRACE(k.name);
    const OSType format = kYuvs;
    DecompressorSession c(kZHH3);
    const int32_t bpp = BytesPerPixelOf(format);
    // Room past the announced rows to see how far a draw reaches.
    const size_t guard = size_t(k.W) * bpp * 1100;
    auto drawUnder = [&](int16_t w, int16_t h, const Frame& sample, bool inPart) {
      ASSERT_EQ(c.Preflight(w, h, &sample), noErr);
      const CodecCapabilities caps = c.capabilities();
      EXPECT_GE(caps.extendWidth, 0);
      EXPECT_GE(caps.extendHeight, 0);
      Destination dest((w + caps.extendWidth) * bpp, h + caps.extendHeight, guard);
      // Drawn, and told when the description reaches past the coded picture.
      EXPECT_EQ(c.Draw(sample, dest, format), inPart ? codecPartDrawnErr : noErr);
      EXPECT_LE(dest.RowsWritten(), dest.rows) << "rows written against rows allocated";
      EXPECT_TRUE(dest.GuardIntact());
      // The picture's top rows are drawn.
      EXPECT_NE(dest.bytes[0], Destination::kMarker);
    };
    drawUnder(k.firstW, k.firstH, s.samples[0], false);
    drawUnder(k.laterW, k.laterH, s.samples[1], k.laterInPart);
  }
}

// A description no decoder can serve is refused by Preflight, and nothing is
// drawn under it until a servable one comes.
TEST(HDDecompressorHostile, UnservableDescriptionsAreRefused) {
  const SlicedStream s = MakeSlicedStream(352, {144, 144}, 0, {"I", "P"});
  const int16_t sizes[][2] = {{0, 288}, {352, 0}, {-352, 288}, {8000, 288}, {352, 8000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    DecompressorSession c(kZHH3);
    EXPECT_EQ(c.Preflight(size[0], size[1], &s.samples[0]), codecSizeErr);
    ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
    EXPECT_EQ(c.Preflight(size[0], size[1], &s.samples[0]), codecSizeErr);
    Destination dest(704, 288);
    const auto before = dest.Picture();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.Draw(s.samples[1], dest, kYuvs), codecSizeErr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dest.Picture(), before);
    ASSERT_EQ(c.Preflight(352, 288, &s.samples[0]), noErr);
    EXPECT_EQ(c.Draw(s.samples[1], dest, kYuvs), noErr);
    EXPECT_NE(dest.Picture(), before);
  }
}

// Two instances drawing at once give the pictures each gives alone.
TEST(HDDecompressorThreads, TwoInstancesAtOnceDrawWhatEachDrawsAlone) {
  const SlicedStream a = MakeSlicedStream(352, {144, 144}, 0, {"I", "P", "P", "S", "P"});
  const SlicedStream b = MakeSlicedStream(352, {64, 64, 64, 64}, 1, {"I", "P", "R", "P"});
  const auto refA = SerialPictures(a, 0, kVideoOutYUY2, 288, 704, 288);
  const auto refB = SerialPictures(b, 1, kVideoOutUYVY, 256, 704, 256);
  DecompressorSession ca(kZHH3), cb(kZHX3);
  ASSERT_EQ(ca.Preflight(352, 288, &a.samples[0]), noErr);
  ASSERT_EQ(cb.Preflight(352, 256, &b.samples[0]), noErr);
  std::vector<std::vector<uint8_t>> gotA, gotB;
  std::thread ta([&] {
    Destination d(704, 288);
    for (const Frame& f : a.samples) ca.Draw(f, d, kYuvs), gotA.push_back(d.Picture());
  });
  std::thread tb([&] {
    Destination d(704, 256);
    for (const Frame& f : b.samples) cb.Draw(f, d, k2vuy), gotB.push_back(d.Picture());
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(gotA == refA);
  EXPECT_TRUE(gotB == refB);
}

}  // namespace
