// The standby and audio-only pictures: the shipped ImageMagick files load
// and scale to the output size, the PAL fallback, black when nothing can be
// shown, and the BMP files the reader refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/standby_picture.h"
#include "Transport/metadata/stream_metadata.h"
#include "tests/receiver/decoder/support/decoder_fixture.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

// Goes through a string, so zero bytes in a picture survive: both copies are made by length and
// not up to a terminator.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return {text.begin(), text.end()};
}

// Low byte first: D0 02 00 00 gives 0x2D0, which is 720. The top byte is made unsigned before its
// shift, because 128 or more moved up 24 places does not fit a signed int. The caller must make
// sure that at + 3 lies inside the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A bottom-up 24-bit BMP of w x h, every pixel (b, g, r).
std::vector<uint8_t> MakeBmp(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and give (15 + 3) & ~3 =
  // 16, while 64 pixels take exactly 192.
  const int pitch = (w * 3 + 3) & ~3;
  // The pixels follow a 14-byte file header and a 40-byte picture header, hence 54 here, at offset
  // 10 and in the pixel loop.
  const uint32_t size = 54 + static_cast<uint32_t>(pitch * h);
  // The zero fill also sets the compression field at 30 and the palette count at 46, so the file
  // is uncompressed and without a palette until a refused case writes there.
  std::vector<uint8_t> f(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f[54 + y * pitch + x * 3] = b;
      f[54 + y * pitch + x * 3 + 1] = g;
      f[54 + y * pitch + x * 3 + 2] = r;
    }
  return f;
}

// Gives each test an empty pictures folder of its own and names it in the environment, so a test
// decides which standby files exist by calling Ship. Expected rebuilds the picture with the
// library's converters, and Shown and ShowsBlack read the result back from BannerYUV.
class StandbyPictureTest : public DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    ClipTableInit();  // for the converters the expected pictures are made with
    // The closing slash is needed: file names are appended directly, here and where the folder is
    // passed to LoadImageBMP.
    pictures_ = folder_.path() + "/pictures/";
    std::filesystem::create_directories(pictures_);
    setenv("ZORL_PICTURES_DIR", pictures_.c_str(), 1);
    Tag_AudioOnly = 0;
  }
  // The environment variable and Tag_AudioOnly belong to the whole process, so they are put back
  // for the tests that run after this one.
  void TearDown() override {
    unsetenv("ZORL_PICTURES_DIR");
    Tag_AudioOnly = 0;
    DecoderFixture::TearDown();
  }
  void Ship(const char* name) const {
    // copy_file without options throws when the target exists, so a name can be shipped once per
    // test.
    std::filesystem::copy_file(std::string(PICTURES_DIR) + "/" + name, pictures_ + name);
  }
  // What the reader must make of a shipped file at W x H: converted at its
  // own size, luma lowered by 16, scaled to W x H (rows w bytes apart).
  static std::vector<uint8_t> Expected(const std::string& path) {
    std::vector<uint8_t> file = ReadBytes(path);
    const int w = static_cast<int>(Le32(file, 18));
    const int h = static_cast<int>(Le32(file, 22));
    // A 4:2:0 picture: 720 x 480 takes 345600 bytes of luma and 86400 for each chroma plane,
    // 518400 in all.
    std::vector<uint8_t> small(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* y = small.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    // The row length w * 3 leaves no room for padding, so this holds for widths whose rows already
    // are a multiple of 4 bytes, such as 720 with 2160.
    BMP24ToYUV420(file.data() + Le32(file, 10), y, u, v, w, h, w, h, w * 3);
    for (int i = 0; i < w * h; ++i) y[i] = y[i] > 16 ? y[i] - 16 : 0;
    std::vector<uint8_t> big(static_cast<size_t>(W) * H * 3 / 2);
    // In the output U starts after W * H bytes and V a quarter of that later, which is W * H * 5 /
    // 4.
    YUV420ToYUV420H(y, u, v, big.data(), big.data() + W * H, big.data() + W * H * 5 / 4, w, h, W, H, w);
    return big;
  }
  // Returns a copy, so a test can keep one picture and compare it with the next one loaded into
  // the same buffer.
  std::vector<uint8_t> Shown() const { return {BannerYUV, BannerYUV + static_cast<size_t>(W) * H * 3 / 2}; }
  // Black here is luma 0 with neutral chroma 128. The check runs to W * H * 2 bytes, a 4:2:2
  // picture, and so reaches further than the 4:2:0 size that Shown copies.
  bool ShowsBlack() const {
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
      if (BannerYUV[i] != 0) return false;
    for (size_t i = static_cast<size_t>(W) * H; i < static_cast<size_t>(W) * H * 2; ++i)
      if (BannerYUV[i] != 128) return false;
    return true;
  }

  std::string pictures_;
};

TEST_F(StandbyPictureTest, ShippedPicturesLoadAndScaleTo1080Lines) {
  SetLayout(1920, 1080, 0, 1920, 1080);
  for (const char* name : {kStandbyPicture, kStandbyPicturePal, kAudioOnlyPicture}) {
    const std::string path = std::string(PICTURES_DIR) + "/" + name;
    const std::vector<uint8_t> file = ReadBytes(path);
    // Stops before Le32 reads the size fields of a file too short to have them.
    ASSERT_GE(file.size(), 54u) << name;
    EXPECT_EQ(Le32(file, 18), 720u) << name;
    EXPECT_EQ(Le32(file, 22), std::string(name) == kStandbyPicturePal ? 576u : 480u) << name;
    EXPECT_EQ(LoadImageBMP(PICTURES_DIR "/", name, 1), 1) << name;
    EXPECT_EQ(Shown(), Expected(path)) << name;
    // The gradient runs from a lit top to a black bottom.
    EXPECT_GT(BannerYUV[10 * 1920 + 20], BannerYUV[1070 * 1920 + 20]) << name;
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("image file header file w=720,file h=576"), std::string::npos);
  EXPECT_NE(log.find("CheckScaleBanner 422:720x480 1920x1080"), std::string::npos);
  char pointer[64];
  // Formatted with the same %p as the expected log line, so an address cut to 32 bits in the log
  // would not be found.
  std::snprintf(pointer, sizeof(pointer), "Reading image data...pBmp=%p", static_cast<void*>(BannerBMP));
  EXPECT_NE(log.find(pointer), std::string::npos) << "pointers print whole";
}

TEST_F(StandbyPictureTest, PalFallsBackToThePlainStandbyPicture) {
  SetLayout(720, 576, 0, 720, 576);
  // Just the plain picture is in the folder, so with isPAL set the PAL name is missing and the
  // fallback has to supply the picture.
  Ship(kStandbyPicture);
  isPAL = 1;
  ReadStartImage();
  EXPECT_EQ(ForcePattern, -1);
  const std::vector<uint8_t> shown = Shown();
  EXPECT_EQ(shown, Expected(pictures_ + kStandbyPicture));
  Ship(kStandbyPicturePal);
  ReadStartImage();
  EXPECT_EQ(Shown(), Expected(pictures_ + kStandbyPicturePal));
  // If the two files scaled to the same bytes, the comparisons above could not tell which one had
  // been loaded.
  EXPECT_NE(Shown(), shown);
}

TEST_F(StandbyPictureTest, AudioOnlyStreamsShowTheAudioOnlyPicture) {
  SetLayout(720, 480, 0, 720, 480);
  Ship(kAudioOnlyPicture);
  Tag_AudioOnly = 1;
  ReadStartImage();
  // The audio-only picture leaves 1 here, where the standby picture and the black one leave -1.
  EXPECT_EQ(ForcePattern, 1);
  EXPECT_EQ(Shown(), Expected(pictures_ + kAudioOnlyPicture));
}

TEST_F(StandbyPictureTest, NoFilesAtAllGiveBlack) {
  SetLayout(1280, 720, 0, 1280, 720);
  // With isPAL set, both the PAL name and its plain fallback are missing.
  isPAL = 1;
  ReadStartImage();
  EXPECT_EQ(ForcePattern, -1);
  EXPECT_TRUE(ShowsBlack());
  char pointer[64];
  std::snprintf(pointer, sizeof(pointer), "BannerYUV=%p", static_cast<void*>(BannerYUV));
  EXPECT_NE(LogText().find(pointer), std::string::npos);
}

TEST_F(StandbyPictureTest, LumaIsLoweredBy16StoppingAtZero) {
  // Studio range: black converts to 16, white to 235; a 720 x 480 file at
  // 720 x 480 is scaled one to one.
  SetLayout(720, 480, 0, 720, 480);
  for (uint8_t grey : {uint8_t{0}, uint8_t{255}, uint8_t{214}}) {
    // Every pixel has the same grey, so the sample at index 1000 stands for the whole picture.
    const std::vector<uint8_t> file = MakeBmp(720, 480, grey, grey, grey);
    WriteWholeFile(pictures_ + "grey.bmp", std::string(file.begin(), file.end()));
    std::vector<uint8_t> y(720 * 480), u(720 * 480 / 4), v(720 * 480 / 4);
    BMP24ToYUV420(file.data() + 54, y.data(), u.data(), v.data(), 720, 480, 720, 480, 720 * 3);
    const int converted = y[1000];
    ASSERT_EQ(LoadImageBMP(pictures_.c_str(), "grey.bmp", 1), 1);
    EXPECT_EQ(BannerYUV[1000], converted > 16 ? converted - 16 : 0) << int{grey};
    // The expected value above comes from the converter itself; this pins black to 0 without
    // relying on it.
    if (grey == 0) {
      EXPECT_EQ(BannerYUV[1000], 0);
    }
  }
  EXPECT_EQ(LowerLuma(10), 0);
  EXPECT_EQ(LowerLuma(200), 184);
  // 16 and 17 are the two sides of the clamp: the first gives 0, the second is the lowest value
  // that stays above it.
  EXPECT_EQ(LowerLuma(16), 0);
  EXPECT_EQ(LowerLuma(17), 1);
}

TEST_F(StandbyPictureTest, BuffersAreSizedFor3840x2160AtFourBytesAPixel) {
  SetLayout(720, 480, 0, 720, 480);
  CheckAllocBanners();
  // That is 33177600 bytes, whatever the layout, which is why the switch from 720 x 480 to 3840 x
  // 2160 below can keep the same buffer.
  EXPECT_EQ(BannerBufferBytes(), size_t{3840} * 2160 * 4);
  for (uint8_t* b : {BannerYUV, BannerBMP, IntelVideoBufferT, IntelVideoBufferP, IntelVideoBufferC}) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  }
  uint8_t* before = BannerYUV;
  SetLayout(3840, 2160, 0, 3840, 2160);
  CheckAllocBanners();
  EXPECT_EQ(BannerYUV, before);  // never reallocated
  CheckFreeBanners();
  EXPECT_EQ(BannerYUV, nullptr);
  EXPECT_EQ(pIntelVideoBufferC, nullptr);
}

// One way to spoil a good file. The functions capture nothing, so lambdas convert to the plain
// pointer, and reason is the text expected right after "refused: ".
struct RefusedCase {
  const char* name;
  void (*spoil)(std::vector<uint8_t>& file);
  const char* reason;
};

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each entry spoils the file so that its own check is the one that answers. In HugeHeight,
// 0x80000000 read as a signed height is -2147483648, which has no positive counterpart in 32 bits.
const RefusedCase kRefused[] = {
    {"ThirtyTwoBits", [](std::vector<uint8_t>& f) { f[28] = 32; }, "not 24 bits a pixel"},
    {"Rle", [](std::vector<uint8_t>& f) { Put32(f, 30, 1); }, "compressed"},
    {"Palette", [](std::vector<uint8_t>& f) { Put32(f, 46, 256); }, "has a palette"},
    {"FiveThousandWide", [](std::vector<uint8_t>& f) { Put32(f, 18, 5000); }, "larger than 3840 x 2160"},
    {"Truncated",
     [](std::vector<uint8_t>& f) {
       // The 64 x 32 file has 54 + 192 * 32 = 6198 bytes and drops to 6098. The size field is
       // rewritten to match, otherwise the file-size check would refuse it before the rows are
       // looked at.
       f.resize(f.size() - 100);
       Put32(f, 2, static_cast<uint32_t>(f.size()));
     },
     "rows past the end of the file"},
    {"FileSizePastTheEnd", [](std::vector<uint8_t>& f) { Put32(f, 2, static_cast<uint32_t>(f.size() + 1)); },
     "file-size field past the end of the file"},
    {"NoSignature", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "no BMP signature"},
    {"HeadersOnly", [](std::vector<uint8_t>& f) { f.resize(20); }, "shorter than its headers"},
    {"HugeHeight", [](std::vector<uint8_t>& f) { Put32(f, 22, 0x80000000u); }, "empty picture"},
};

TEST_F(StandbyPictureTest, RefusedFilesShowBlackWithAMessage) {
  SetLayout(1920, 1080, 0, 1920, 1080);
  for (const RefusedCase& c : kRefused) {
    std::vector<uint8_t> file = MakeBmp(64, 32, 200, 100, 50);
    c.spoil(file);
    // isPAL is 0 from the fixture's set-up, so the plain standby name is the one to overwrite for
    // each case.
    WriteWholeFile(pictures_ + kStandbyPicture, std::string(file.begin(), file.end()));
    // Without these marks the black left by the case before would pass even if nothing were
    // painted. The buffer may still be null in the first round.
    if (BannerYUV) std::memset(BannerYUV, 77, 16);  // what an earlier picture left
    StdoutCapture out;
    ReadStartImage();
    const std::string printed = out.Finish();
    EXPECT_EQ(ForcePattern, -1) << c.name;
    EXPECT_TRUE(ShowsBlack()) << c.name;
    EXPECT_NE(printed.find(std::string("refused: ") + c.reason), std::string::npos) << c.name << ": " << printed;
  }
}

}  // namespace
}  // namespace zorl::test
