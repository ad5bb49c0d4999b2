// The SD decompressor bundles (zorl3-decompressor, ZC33 4:2:0, and
// zorl3-decompressor-ppc, ZX33 4:2:2) through the Component Manager:
// pictures drawn into "yuvs", "2vuy" and 32-bit destinations against the
// library's own decode, the set-up rules of Preflight, and samples that must
// not be drawn.
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "Platform/component/component_call.h"
#include "tests/components/support/decompressor_fixture.h"

namespace {

using namespace zorl::test;

struct SizeRow {
  int16_t width, height;  // the image description
  int32_t W, H;           // the coded size
};
constexpr SizeRow kSizes[] = {{720, 576, 720, 576}, {720, 480, 720, 480}, {1920, 1080, 1920, 1088}};

struct BuildRow {
  OSType codecType;
  int32_t chroma;
};
constexpr BuildRow kBuilds[] = {{kZC33, 0}, {kZX33, 1}};

// One case per bundle and picture size, so that the sanitizer runs can spread
// them over the processors.
struct DrawCase {
  BuildRow build;
  SizeRow size;
};

std::string DrawCaseName(const DrawCase& c) {
  return std::string(c.build.chroma ? "ZX33_" : "ZC33_") + std::to_string(c.size.width) + "x" +
         std::to_string(c.size.height);
}
void PrintTo(const DrawCase& c, std::ostream* os) { *os << DrawCaseName(c); }

class DecompressorDraw : public testing::TestWithParam<DrawCase> {};

TEST_P(DecompressorDraw, EveryDestinationEqualsTheLibraryDecodeRowForRow) {
  const BuildRow& build = GetParam().build;
  const SizeRow& size = GetParam().size;
  const bool hd = size.width == 1920;
  const std::vector<Frame> frames = MakeStream(size.W, size.H, build.chroma, hd ? "IPSP" : "IPPSP");
  ASSERT_FALSE(frames.empty());
  for (OSType format : {kYuvs, k2vuy, kRGB32}) {
    SCOPED_TRACE(testing::Message() << (build.chroma ? "ZX33 " : "ZC33 ") << size.width << "x" << size.height
                                    << " format " << format);
    // The 4:2:2 build has no 32-bit converter: nothing is written.
    const bool drawsNothing = build.chroma == 1 && format == kRGB32;
    DecompressorSession s(build.codecType);
    ASSERT_EQ(s.openError(), noErr);
    ASSERT_EQ(s.Preflight(size.width, size.height), noErr);
    EXPECT_EQ(s.capabilities().extendWidth, size.W - size.width);
    EXPECT_EQ(s.capabilities().extendHeight, size.H - size.height);
    EXPECT_EQ(s.capabilities().bandMin, size.height);
    EXPECT_TRUE(s.capabilities().flags & 0x2000);
    const auto reference = LibraryPictures(frames, size.W, size.H, size.height, build.chroma, format);
    Destination dest(size.W * BytesPerPixelOf(format), size.H);
    const std::vector<uint8_t> untouched = dest.Picture();
    for (size_t i = 0; i < frames.size(); ++i) {
      // Told when nothing is drawn.
      EXPECT_EQ(s.Draw(frames[i], dest, format), drawsNothing ? codecUnimpErr : noErr);
      if (drawsNothing) {
        EXPECT_EQ(dest.Picture(), untouched) << "frame " << i;
      } else {
        ASSERT_EQ(dest.Picture(), reference[i]) << "frame " << i;
        // Rows below the picture (the extend) are not written.
        for (int32_t r = size.height; r < size.H; ++r)
          EXPECT_EQ(dest.bytes[size_t(r) * dest.rowBytes], Destination::kMarker) << "row " << r;
      }
      EXPECT_TRUE(dest.GuardIntact());
    }
  }
}

std::vector<DrawCase> AllDrawCases() {
  std::vector<DrawCase> cases;
  for (const BuildRow& build : kBuilds)
    for (const SizeRow& size : kSizes) cases.push_back({build, size});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BundlesAndSizes, DecompressorDraw, testing::ValuesIn(AllDrawCases()),
                         [](const testing::TestParamInfo<DrawCase>& info) { return DrawCaseName(info.param); });

TEST(DecompressorRules, SecondPreflightKeepsTheDecoderAndGammaFollowsTheExtension) {
  const std::vector<Frame> frames = MakeStream(720, 576, 0, "IP");
  DecompressorSession s(kZC33);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  Fixed gamma = 0;
  ASSERT_EQ(ImageCodecGetSourceDataGammaLevel(s.instance(), &gamma), noErr);
  EXPECT_EQ(gamma, 117964);
  // A second description of another size: the first decoder stays, the
  // extend is reported against its coded size.
  ASSERT_EQ(s.Preflight(352, 288), noErr);
  EXPECT_EQ(s.capabilities().extendWidth, 720 - 352);
  EXPECT_EQ(s.capabilities().extendHeight, 576 - 288);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  Destination dest(720 * 2, 576);
  const auto reference = LibraryPictures(frames, 720, 576, 576, 0, kYuvs);
  for (size_t i = 0; i < frames.size(); ++i) {
    s.Draw(frames[i], dest, kYuvs);
    EXPECT_EQ(dest.Picture(), reference[i]);
  }
  // 'gama' is answered as stored; a later description without it keeps it.
  Handle gama = NewHandle(4);
  const uint8_t value[4] = {0x00, 0x02, 0x66, 0x66};
  std::memcpy(*gama, value, 4);
  ASSERT_EQ(AddImageDescriptionExtension(s.description(), gama, FourCharCode("gama")), noErr);
  DisposeHandle(gama);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  ASSERT_EQ(ImageCodecGetSourceDataGammaLevel(s.instance(), &gamma), noErr);
  EXPECT_EQ(gamma, 0x00026666);
  ASSERT_EQ(RemoveImageDescriptionExtension(s.description(), FourCharCode("gama"), 1), noErr);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  ASSERT_EQ(ImageCodecGetSourceDataGammaLevel(s.instance(), &gamma), noErr);
  EXPECT_EQ(gamma, 0x00026666);
  EXPECT_EQ(GetComponentVersion(s.instance()), 0x00036007);
}

TEST(DecompressorRules, PreflightRefusesSizesBeyondTheTableBeforeSizingMemory) {
  for (OSType type : {kZC33, kZX33}) {
    DecompressorSession s(type);
    zorl::platform::FailNthAllocationForTest(1);  // any sizing would fail with -108
    EXPECT_EQ(s.Preflight(8000, 576), paramErr);
    EXPECT_EQ(s.Preflight(720, 8000), paramErr);
    zorl::platform::FailNthAllocationForTest(0);
    // Nothing was set up: a valid size still works afterwards.
    ASSERT_EQ(s.Preflight(720, 576), noErr);
  }
}

TEST(DecompressorRules, MemoryFailuresAreReportedAndLeaveNoDecoder) {
  // Open: the record, then the pixel-type list.
  for (long n : {1L, 2L}) {
    zorl::platform::FailNthAllocationForTest(n);
    ComponentInstance ci = nullptr;
    LoadDecompressorsOnce();
    EXPECT_EQ(OpenADefaultComponent(kDecompressorType, kZC33, &ci), memFullErr) << n;
    zorl::platform::FailNthAllocationForTest(0);
    if (ci) CloseComponent(ci);
  }
  // Preflight: the codec memory.
  const std::vector<Frame> frames = MakeStream(720, 480, 0, "I");
  DecompressorSession s(kZC33);
  zorl::platform::FailNthAllocationForTest(1);
  EXPECT_EQ(s.Preflight(720, 480), memFullErr);
  zorl::platform::FailNthAllocationForTest(0);
  Destination dest(720 * 2, 480);
  const auto before = dest.Picture();
  EXPECT_EQ(s.Draw(frames[0], dest, kYuvs), codecCantWhenErr);
  EXPECT_EQ(dest.Picture(), before) << "no decoder, nothing drawn";
  ASSERT_EQ(s.Preflight(720, 480), noErr);
  s.Draw(frames[0], dest, kYuvs);
  EXPECT_NE(dest.Picture(), before);
}

TEST(DecompressorRules, TallerLaterDescriptionStaysWithinTheCodedRows) {
  const std::vector<Frame> frames = MakeStream(720, 480, 0, "I");
  DecompressorSession s(kZC33);
  ASSERT_EQ(s.Preflight(720, 480), noErr);
  ASSERT_EQ(s.Preflight(720, 576), noErr);  // taller: rows stay at 480
  Destination dest(720 * 2, 480);
  s.Draw(frames[0], dest, kYuvs);
  EXPECT_TRUE(dest.GuardIntact());
  EXPECT_EQ(dest.Picture(), LibraryPictures(frames, 720, 480, 480, 0, kYuvs)[0]);
}

// A later description larger than the decoder's coded size: the extends
// are never negative, so a destination of the description plus them holds
// every row DrawBand writes; the draw says the description is covered only
// in part.
TEST(DecompressorRules, LargerLaterDescriptionGetsNoNegativeExtend) {
  const std::vector<Frame> frames = MakeStream(352, 288, 0, "IP");
  DecompressorSession s(kZC33);
  ASSERT_EQ(s.Preflight(352, 288), noErr);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  EXPECT_EQ(s.capabilities().extendWidth, 0);
  EXPECT_EQ(s.capabilities().extendHeight, 0);
  Destination dest(720 * 2, 576, 0);
  // Drawn, and told that the rest of the description is not.
  EXPECT_EQ(s.Draw(frames[0], dest, kYuvs), codecPartDrawnErr);
  // The coded picture's rows, at the top left.
  const auto reference = LibraryPictures(frames, 352, 288, 288, 0, kYuvs)[0];
  for (int32_t r = 0; r < 288; ++r)
    ASSERT_EQ(0, std::memcmp(dest.bytes.data() + size_t(r) * dest.rowBytes, reference.data() + size_t(r) * 704, 704))
        << "row " << r;
  EXPECT_EQ(dest.RowsWritten(), 288);
}

// Frames coded at half the description's size (the compressor's half-size
// coding) are decoded at their size and enlarged two times: each decoded
// luma sample fills a 2x2 square of the destination, within the
// destination of the description plus its extends.
TEST(DecompressorHalfSize, HalfSizeFramesFillTheDescription) {
  struct Case {
    int16_t width, height;  // the description
    int32_t w, h;           // the frames' coded size
  };
  const Case cases[] = {{352, 288, 176, 144}, {720, 576, 368, 288}};
  for (const Case& k : cases) {
    const std::vector<Frame> frames = MakeStream(k.w, k.h, 0, "IPSP");
    const auto halves = LibraryPictures(frames, k.w, k.h, k.h, 0, kYuvs);
    for (OSType format : {kYuvs, k2vuy, kRGB32}) {
      SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " format " << format);
      DecompressorSession s(kZC33);
      ASSERT_EQ(s.Preflight(k.width, k.height), noErr);
      const int32_t bpp = BytesPerPixelOf(format);
      const int32_t cols = k.width + s.capabilities().extendWidth;
      Destination dest(cols * bpp, k.height + s.capabilities().extendHeight, size_t(cols) * bpp * 64);
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(s.Draw(frames[i], dest, format), noErr) << "frame " << i;
        EXPECT_TRUE(dest.GuardIntact());
        EXPECT_LE(dest.RowsWritten(), dest.rows);
        if (format == kRGB32) {
          EXPECT_EQ(dest.RowsWritten(), k.height);
          continue;
        }
        const int32_t lumaAt = format == kYuvs ? 0 : 1;
        for (int32_t r = 0; r < k.height; ++r)
          for (int32_t c = 0; c < k.width; ++c)
            ASSERT_EQ(dest.bytes[size_t(r) * dest.rowBytes + 2 * c + lumaAt],
                      halves[i][size_t(r / 2) * k.w * 2 + 2 * (c / 2)])
                << "frame " << i << " row " << r << " column " << c;
      }
    }
  }
}

// Samples that must not be drawn: the destination keeps its content and
// DrawBand says that it drew nothing.
TEST(DecompressorHostile, SamplesThatCannotBeDrawnLeaveTheDestination) {
  const std::vector<Frame> frames = MakeStream(720, 576, 0, "IP");
  const std::vector<Frame> smaller = MakeStream(352, 288, 0, "I");
  const std::vector<Frame> larger = MakeStream(1920, 1088, 0, "I");
  struct Case {
    const char* name;
    Frame bytes;
    int32_t rowBytes;
  };
  Frame truncated(frames[0].begin(), frames[0].begin() + frames[0].size() / 2);
  Frame pastEnd = frames[0];
  pastEnd[0] = 0xFF, pastEnd[1] = 0xFF, pastEnd[2] = 0x03;
  Frame noHeader = frames[0];
  noHeader[4] ^= 0xFF;
  const Case cases[] = {
      {"truncated", truncated, 1440},
      {"length past the end", pastEnd, 1440},
      {"no frame header", noHeader, 1440},
      {"another coded size", smaller[0], 1440},
      {"a larger coded size", larger[0], 1440},
      {"four bytes", Frame(frames[0].begin(), frames[0].begin() + 4), 1440},
      {"rows shorter than a coded row", frames[0], 1438},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecompressorSession s(kZC33);
    ASSERT_EQ(s.Preflight(720, 576), noErr);
    Destination dest(c.rowBytes, 576);
    const auto before = dest.Picture();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.Draw(c.bytes, dest, kYuvs), codecBadDataErr);
    EXPECT_EQ(s.Draw(c.bytes, dest, kYuvs), codecBadDataErr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dest.Picture(), before);
    EXPECT_TRUE(dest.GuardIntact());
    // The first such sample of an instance is told about, once.
    EXPECT_NE(said.find("sample not drawn"), std::string::npos) << said;
    EXPECT_EQ(said.find("sample not drawn"), said.rfind("sample not drawn")) << said;
  }
  // No data, or -1: nothing drawn, nothing said.
  DecompressorSession s(kZC33);
  ASSERT_EQ(s.Preflight(720, 576), noErr);
  Destination dest(1440, 576);
  const auto before = dest.Picture();
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.Draw(nullptr, 100, dest, kYuvs), noErr);
  EXPECT_EQ(s.Draw(reinterpret_cast<const uint8_t*>(intptr_t(-1)), 100, dest, kYuvs), noErr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dest.Picture(), before);
}

// Seeded mutations of valid samples: whatever the decoder makes of them,
// nothing is written outside the destination, and a sample is either drawn
// or said not to be.
TEST(DecompressorHostile, MutatedSamplesStayInsideTheDestination) {
  const std::vector<Frame> frames = MakeStream(720, 480, 0, "IPP");
  std::mt19937 rng(20261213);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 60; ++round) {
    DecompressorSession s(kZC33);
    ASSERT_EQ(s.Preflight(720, 480), noErr);
    Destination dest(1440, 480);
    for (const Frame& f : frames) {
      Frame m = f;
      const int flips = 1 + int(rng() % 8);
      for (int k = 0; k < flips; ++k) m[4 + rng() % (m.size() - 4)] ^= uint8_t(1u << (rng() % 8));
      const ComponentResult r = s.Draw(m, dest, kYuvs);
      EXPECT_TRUE(r == noErr || r == codecBadDataErr) << r;
      EXPECT_TRUE(dest.GuardIntact()) << "round " << round;
    }
  }
  testing::internal::GetCapturedStderr();
}

// Two instances drawing at once give the pictures each gives alone.
TEST(DecompressorThreads, TwoInstancesAtOnceDrawWhatEachDrawsAlone) {
  const std::vector<Frame> a = MakeStream(720, 576, 0, "IPPP");
  const std::vector<Frame> b = MakeStream(720, 480, 0, "IPSP");
  const auto refA = LibraryPictures(a, 720, 576, 576, 0, kYuvs);
  const auto refB = LibraryPictures(b, 720, 480, 480, 0, k2vuy);
  DecompressorSession sa(kZC33), sb(kZC33);
  ASSERT_EQ(sa.Preflight(720, 576), noErr);
  ASSERT_EQ(sb.Preflight(720, 480), noErr);
  std::vector<std::vector<uint8_t>> gotA, gotB;
  std::thread ta([&] {
    Destination d(1440, 576);
    for (const Frame& f : a) sa.Draw(f, d, kYuvs), gotA.push_back(d.Picture());
  });
  std::thread tb([&] {
    Destination d(1440, 480);
    for (const Frame& f : b) sb.Draw(f, d, k2vuy), gotB.push_back(d.Picture());
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(gotA == refA);
  EXPECT_TRUE(gotB == refB);
}

TEST(DecompressorRules, TablesAndRegistration) {
  DecompressorSession s(kZC33);
  for (int16_t selector : {int16_t(0x200), int16_t(0x201), int16_t(0x202), int16_t(0x203), int16_t(0x204),
                           int16_t(0x205), int16_t(0x206), int16_t(0x028), int16_t(0x029)})
    EXPECT_EQ(CallComponentCanDo(s.instance(), selector), 1) << selector;
  EXPECT_EQ(CallComponentRegister(s.instance()), badComponentSelector);
  DecompressorSession ppc(kZX33);
  EXPECT_EQ(ppc.openError(), noErr);
  EXPECT_EQ(GetComponentVersion(ppc.instance()), 0x00036007);
}

}  // namespace
