// Status overlays and the audio level meter on small hand-made pictures.
// The expected pictures are drawn independently with the font at the
// positions the overlay pass must use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib/convert/text_overlay.h"
#include "Transport/config/config_globals.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/display/status_overlay.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"
#include "tests/support/guard_buffer.h"

namespace zorl::receiver {
namespace {

// Checks the status texts and the audio level meter against pictures that the tests build
// themselves. Settings and results travel through global variables: the fixture gives them known
// values, a test changes a few, and DrawStatusOverlays leaves its texts in OverlayLine1 to
// OverlayLine5 and returns the picture it drew into. Expected pictures reuse those texts and their
// lengths, so they can be built only after that call. The later tests call PaintAudioLevel
// directly to pin down the meter's length, fill and colours, and the last one looks for writes
// beyond the buffers.
char* const kMeta[] = {Meta_Slug,     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer,
                       Meta_Network1, Meta_Network2, Meta_Network3,     Meta_GPS_X,    Meta_GPS_Y};

// Adds one full luma plane and two half-width chroma planes, which keep their height in 4:2:2 and
// halve it in 4:2:0. A 320x240 picture takes 76800 + 2 * 19200 = 115200 bytes in 4:2:0 and 153600
// in 4:2:2.
size_t PlanarSize(int w, int h, int is422) { return size_t(w) * h + 2 * (size_t(w / 2) * h / (is422 ? 1 : 2)); }

// Repeats a 13-byte pattern with values from seed to seed + 12. Neighbouring bytes differ, so a
// shifted or overwritten area shows up in a comparison, and the small seeds used here stay far
// below the 255 of drawn text.
std::vector<uint8_t> Picture(size_t size, uint8_t seed) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(seed + i * 7 % 13);
  return p;
}

class StatusOverlay : public testing::Test {
 protected:
  void SetUp() override {
    AUTOJITTER = 0;
    AUTOJITTER_DELAYED = 0;
    AUTOJITTER_TIME_LEFT = 12;
    NETWORK_JITTER = 30;
    NETWORK_JITTER2 = 50;
    Current_bitrate = 4.25;
    ShowTimer = ShowAudioLevel = 0;
    Tag_ABN = 0;
    // 0xFFFF stands for no requested latency, which gives the short form of the ABN line.
    Tag_ABN_LATENCY = 0xFFFF;
    Tag_ABN_TIME_LEFT = 42;
    Tag_ABN_BITRATE = 3000;
    for (char* m : kMeta) m[0] = '\0';
    StreamInfoStr[0] = '\0';
    isPAL = 0;
    Fix1080i = Fix720p = 0;
    FPS = 29.97;
    W = 320;
    H = 240;
    TOTAL_FRAMES_OUT = 0;
    CurrentLatency = 1200;
    MaximumLatency = 3400;
    CurrentOverallLatency = 2500;
    // The picture tests pass the same 256 and 100 to PaintAudioLevel for their expected meters, so
    // these values must change together.
    AudioLevelStatus[0] = 256;
    AudioLevelStatus[1] = 100;
    fplayback = nullptr;
  }
  void TearDown() override {
    for (char* m : kMeta) m[0] = '\0';
    StreamInfoStr[0] = '\0';
    AUTOJITTER = 0;
    Tag_ABN = 0;
  }
};

TEST_F(StatusOverlay, LineTexts) {
  // The timer case spells out its frame count: 108000 + 1830 + 7 = 109837 frames, which at 30 fps
  // is 1 hour, 1 minute, 1 second and 7 frames.
  struct {
    const char* name;
    void (*setup)();
    const char* line1;
    const char* line2;
  } const cases[] = {
      {"NTSC title", [] {}, "Quorvalen Transport. NTSC", "320x240 29.97fps"},
      {"PAL title", [] { isPAL = 1; FPS = 25.0; }, "Quorvalen Transport. PAL", "320x240 25.00fps"},
      {"timer", [] { ShowTimer = 1; TOTAL_FRAMES_OUT = 3600 * 30 + 61 * 30 + 7; FPS = 30.0; },
       "TIME: 109837 (01:01:01.07)", "320x240 30.00fps"},
      {"1080i", [] { Fix1080i = 1; }, "Quorvalen Transport. NTSC", "1920x1080i Native:320x240 29.97"},
      {"720p", [] { Fix720p = 1; }, "Quorvalen Transport. NTSC", "1280x720p Native:320x240 29.97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases overwrite globals and do not restore them, so each starts from the defaults again;
    // otherwise isPAL or Fix1080i would carry over into the next case.
    SetUp();
    AUTOJITTER = 1;
    c.setup();
    // No picture is passed: the texts have to be prepared even when there is nothing to draw on.
    DrawStatusOverlays({});
    EXPECT_STREQ(OverlayLine1, c.line1);
    EXPECT_STREQ(OverlayLine2, c.line2);
  }
  SetUp();
  AUTOJITTER = 1;
  AUTOJITTER_DELAYED = 1;
  DrawStatusOverlays({});
  // 4.25 is exact in binary, so printing one decimal is a tie that goes to the even digit, hence
  // 4.2 and not 4.3.
  EXPECT_STREQ(OverlayLine3, "[12 J1=30 J2=50] MBPS=4.2 DELAYED");
  EXPECT_STREQ(OverlayLine4, "[LATENCY C=1200 M=3400 T=2.5 ]");
}

TEST_F(StatusOverlay, AbnLineWithAndWithoutRequestedLatency) {
  Tag_ABN = 1;
  DrawStatusOverlays({});
  EXPECT_STREQ(OverlayLine5, "TIME LEFT:  42");
  Tag_ABN_LATENCY = 2500;
  DrawStatusOverlays({});
  EXPECT_STREQ(OverlayLine5, "TIME LEFT:  42 REQUESTED LATENCY:2.5 BITRATE3000");
}

// Everything on, planar 4:2:0: the expected picture drawn by hand.
TEST_F(StatusOverlay, PlanarLinePositions) {
  AUTOJITTER = 1;
  Tag_ABN = 1;
  std::strcpy(StreamInfoStr, "INFO");
  std::strcpy(Meta_Slug, "SLUG");
  std::strcpy(Meta_GPS_Y, "GPSY");
  const size_t size = PlanarSize(W, H, 0);
  const std::vector<uint8_t> decoded = Picture(size, 3);
  std::vector<uint8_t> picture = decoded;
  std::vector<uint8_t> copy(size, 0xEE);
  uint8_t* out = DrawStatusOverlays({picture.data(), copy.data(), 0, 0, false});
  EXPECT_EQ(out, copy.data());
  // Drawing has to go to the copy, because the planes handed in must keep their decoded content.
  EXPECT_EQ(picture, decoded) << "the decoder's planes were drawn into";

  std::vector<uint8_t> expected = decoded;
  uint8_t* e = expected.data();
  // With Tag_ABN set the whole luma plane goes black while the chroma planes keep the decoded
  // values. The clearing comes before the texts, or it would erase them.
  std::memset(e, 0, size_t(W) * H);
  auto text = [&](const char* t, int y) { PrintLineDX(t, e, 50, y, W, W, H); };
  text("INFO", 20);
  text(OverlayLine1, H - 44);
  text(OverlayLine2, H - 34);
  text("SLUG", 30);
  // Empty metadata entries take up no row: GPSY is the last entry of kMeta, yet it stands directly
  // below the slug.
  text("GPSY", 40);
  text("AUTOJITTER IN PROGRESS", 70);
  text(OverlayLine3, 80);
  text(OverlayLine4, 90);
  text("ABN IS IN PROGRESS", 120);
  text(OverlayLine5, 130);
  // The meter starts after the longer of the two bottom lines, at ten pixels per character plus
  // the left margin of 50. The 25 characters of the NTSC title give x = 300.
  const int meterX = 10 * int(std::max(std::strlen(OverlayLine1), std::strlen(OverlayLine2))) + 50;
  PaintAudioLevel(0, 256, e, meterX, H - 44, W, H, 0, 0);
  PaintAudioLevel(1, 100, e, meterX, H - 34, W, H, 0, 0);
  EXPECT_EQ(copy, expected);
}

// Packed UYVY: text at x 100 from the luma bytes, 20 rows apart; the ABN
// clearing happens once, so the metadata lines drawn before the ABN lines
// stay.
TEST_F(StatusOverlay, PackedLinePositionsAndSingleAbnClearing) {
  AUTOJITTER = 1;
  Tag_ABN = 1;
  std::strcpy(StreamInfoStr, "INFO");
  std::strcpy(Meta_Slug, "SLUG");
  // The last ABN line is at row 280, below the end of the fixture's 240-line picture.
  H = 320;
  const size_t size = size_t(W) * H * 2;
  std::vector<uint8_t> frame = Picture(size, 5);
  std::vector<uint8_t> expected = frame;
  uint8_t* out = DrawStatusOverlays({frame.data(), nullptr, 2, 1, false});
  EXPECT_EQ(out, frame.data());

  uint8_t* e = expected.data();
  // W * H bytes are only half of a packed frame, so rows 0 to 159 go black. The ABN texts at 260
  // and 280 therefore lie on the untouched pattern.
  std::memset(e, 0, size_t(W) * H);
  auto text = [&](const char* t, int y) { PrintLineDX422(t, e + 1, 100, y, 2 * W, W - 1, H); };
  text("INFO", 40);
  text(OverlayLine1, H - 44);
  text(OverlayLine2, H - 24);
  text("SLUG", 60);
  text("AUTOJITTER IN PROGRESS", 120);
  text(OverlayLine3, 140);
  text(OverlayLine4, 160);
  text("ABN IS IN PROGRESS", 260);
  text(OverlayLine5, 280);
  // The meter's doubled x lies past this narrow picture.
  size_t firstDifference = 0;
  while (firstDifference < size && frame[firstDifference] == expected[firstDifference]) ++firstDifference;
  EXPECT_EQ(firstDifference, size) << "row " << firstDifference / (2 * W) << " byte " << firstDifference % (2 * W);
  // The slug line (top half, drawn before the ABN lines) is there.
  bool slugDrawn = false;
  // The pattern ends at 17 and the cleared rows hold 0, so a 255 in row 60 can only come from the
  // slug text. A second clearing would have removed it.
  for (int x = 0; x < 2 * W; ++x) slugDrawn |= frame[size_t(60) * 2 * W + x] == 255;
  EXPECT_TRUE(slugDrawn);
}

TEST_F(StatusOverlay, MeterAfterTheNtscTitleWithAutojitter) {
  W = 720;
  H = 480;
  AUTOJITTER = 1;
  ShowAudioLevel = 1;
  const size_t size = PlanarSize(W, H, 0);
  std::vector<uint8_t> picture(size, 0x55);
  std::vector<uint8_t> copy(size);
  uint8_t* out = DrawStatusOverlays({picture.data(), copy.data(), 0, 0, false});
  ASSERT_STREQ(OverlayLine1, "Quorvalen Transport. NTSC");
  // One row below the meter's top at H - 44, where the frame is a solid run of 0xF0. The title
  // puts its start at 300, and the full length of 128 ends it at 427.
  const uint8_t* row = out + size_t(H - 43) * W;
  EXPECT_EQ(row[299], 0x55);
  for (int x = 300; x < 428; ++x) ASSERT_EQ(row[x], 0xF0) << x;
  EXPECT_EQ(row[428], 0x55);
}

TEST_F(StatusOverlay, PictureOf128LinesGetsOnlyTheMeter) {
  H = 128;
  ShowTimer = 1;
  ShowAudioLevel = 1;
  const size_t size = PlanarSize(W, H, 0);
  const std::vector<uint8_t> decoded = Picture(size, 9);
  std::vector<uint8_t> picture = decoded;
  std::vector<uint8_t> copy(size);
  uint8_t* out = DrawStatusOverlays({picture.data(), copy.data(), 0, 0, false});
  std::vector<uint8_t> expected = decoded;
  const int meterX = 10 * int(std::strlen(OverlayLine1)) + 50;
  PaintAudioLevel(0, 256, expected.data(), meterX, H - 44, W, H, 0, 0);
  PaintAudioLevel(1, 100, expected.data(), meterX, H - 34, W, H, 0, 0);
  // Guards the comparison below: if the meter fell outside the picture, both sides would be the
  // plain decoded picture and the test would pass without checking anything.
  EXPECT_NE(expected, decoded) << "the meter must show";
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), expected);
}

TEST_F(StatusOverlay, StartWaitAndPlaybackDrawOnlyTheMeter) {
  AUTOJITTER = 1;
  Tag_ABN = 1;
  std::strcpy(Meta_Slug, "SLUG");
  const size_t size = PlanarSize(W, H, 0);
  const std::vector<uint8_t> decoded = Picture(size, 4);
  int recording = 0;
  for (bool startWait : {true, false}) {
    SCOPED_TRACE(startWait ? "start wait" : "playback");
    // Only null or not null matters here, so the address of a local variable serves as the open
    // recording. It is reset after the loop because that variable dies with the test.
    fplayback = startWait ? nullptr : &recording;
    std::vector<uint8_t> picture = decoded;
    std::vector<uint8_t> copy(size);
    uint8_t* out = DrawStatusOverlays({picture.data(), copy.data(), 0, 0, startWait});
    // The expected picture starts without any clearing: although Tag_ABN is set, neither the black
    // luma nor a text may appear in these two states.
    std::vector<uint8_t> expected = decoded;
    const int meterX = 10 * int(std::max(std::strlen(OverlayLine1), std::strlen(OverlayLine2))) + 50;
    PaintAudioLevel(0, 256, expected.data(), meterX, H - 44, W, H, 0, 0);
    PaintAudioLevel(1, 100, expected.data(), meterX, H - 34, W, H, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), expected);
    EXPECT_STREQ(OverlayLine5, "TIME LEFT:  42") << "the lines are prepared all the same";
  }
  fplayback = nullptr;
}

TEST_F(StatusOverlay, NothingWithoutAFlagOrOnASmallPicture) {
  const size_t size = PlanarSize(W, H, 0);
  const std::vector<uint8_t> decoded = Picture(size, 1);
  std::vector<uint8_t> picture = decoded;
  std::vector<uint8_t> copy(size, 0);
  // With nothing to draw the input pointer itself comes back and the copy is not even filled.
  EXPECT_EQ(DrawStatusOverlays({picture.data(), copy.data(), 0, 0, false}), picture.data());
  ShowTimer = 1;
  W = 50;
  EXPECT_EQ(DrawStatusOverlays({picture.data(), copy.data(), 0, 0, false}), picture.data());
  EXPECT_EQ(picture, decoded);
  EXPECT_EQ(copy, std::vector<uint8_t>(size, 0));
}

// One meter position and the bar expected there. The space is width - x, so x = 1820 in a 1920
// picture leaves 100 pixels and a bar of 72. The fill is level / 256 of the length: level 128 on a
// 128-pixel bar fills 64.
struct MeterCase {
  const char* name;
  int width, x, level;
  int length, fill;  // bar length and level fill; 0, 0: nothing drawn
};

TEST_F(StatusOverlay, MeterLengthsAndFills) {
  const MeterCase cases[] = {
      {"full width", 1920, 100, 256, 128, 128},
      {"100 pixels of space", 1920, 1820, 256, 72, 72},
      {"half level", 1920, 100, 128, 128, 64},
      {"240 wide", 240, 100, 256, 96, 96},
      {"239 wide", 239, 100, 256, 0, 0},
      {"one pixel of space", 300, 299, 256, 0, 0},
      {"two pixels of space", 300, 298, 256, 0, 0},
      {"three pixels of space", 300, 297, 256, 2, 2},
  };
  const int h = 20, y = 5;
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = PlanarSize(c.width, h, 0);
    std::vector<uint8_t> picture(size, 0x11);
    PaintAudioLevel(0, c.level, picture.data(), c.x, y, c.width, h, 0, 0);
    // Row y + 1 belongs to the frame and shows the bar's length, while row y + 3 lies inside and
    // shows the level. Both counts stop at the picture's right edge.
    const uint8_t* frameRow = picture.data() + size_t(y + 1) * c.width;
    const uint8_t* levelRow = picture.data() + size_t(y + 3) * c.width;
    int length = 0, fill = 0;
    for (int i = c.x; i < c.width && frameRow[i] == 0xF0; ++i) ++length;
    for (int i = c.x; i < c.width && levelRow[i] == 0x78; ++i) ++fill;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(fill, c.fill);
    // Two zero counts alone would miss pixels drawn in other rows, so the whole picture must be
    // unchanged.
    if (c.length == 0) { EXPECT_EQ(picture, std::vector<uint8_t>(size, 0x11)); }
  }
}

TEST_F(StatusOverlay, MeterChromaShadesTowardsRed) {
  const int w = 320, h = 20, x = 100, y = 5;
  std::vector<uint8_t> picture(PlanarSize(w, h, 0), 0x11);
  PaintAudioLevel(0, 128, picture.data(), x, y, w, h, 0, 0);  // half 64 of 128
  const size_t chroma = size_t(w / 2) * h / 2;
  // Skips the luma plane, then halves both coordinates for 4:2:0: row (5 + 2) / 2 = 3 and column
  // 100 / 2 = 50. The V plane follows one chroma plane later.
  const uint8_t* u = picture.data() + size_t(w) * h + size_t((y + 2) / 2) * (w / 2) + x / 2;
  const uint8_t* v = u + chroma;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(u[i], 0x80) << i;
    // The 64 chroma samples span all 128 pixels of the bar. V climbs from 0 to 31 * 255 / 64 = 123
    // over the filled half, then stays at the neutral 0x80; U is neutral throughout.
    ASSERT_EQ(v[i], i < 32 ? i * 255 / 64 : 0x80) << i;
  }
  EXPECT_EQ(u[64], 0x11);
}

TEST_F(StatusOverlay, PackedMeterBox) {
  const int w = 320, h = 20, x = 100, y = 5;
  std::vector<uint8_t> frame(size_t(w) * h * 2, 0x11);
  PaintAudioLevel(2, 64, frame.data(), x, y, w, h, 0, 1);  // half 32
  // Joins a pixel's two bytes with the first one low, so 0x80FF means 0xFF followed by 0x80.
  auto pixel = [&](int px, int py) { return frame[size_t(py) * 2 * w + 2 * px] | frame[size_t(py) * 2 * w + 2 * px + 1] << 8; };
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(pixel(x + i, y + 1), 0x80FF);
    ASSERT_EQ(pixel(x + i, y + 5), 0x80FF);
  }
  EXPECT_EQ(pixel(x + 128, y + 1), 0x1111);
  EXPECT_EQ(pixel(x + 127, y + 3), 0x80FF);  // the box's right side
  EXPECT_EQ(pixel(x + 31, y + 3), 0x80FF);
  // Level 64 fills 64 * 128 / 256 = 32 pixels, so x + 31 is the last filled one and the box stays
  // hollow from here to its right side.
  EXPECT_EQ(pixel(x + 32, y + 3), 0x1111);
}

// Long network texts at every edge: nothing lands outside the picture.
TEST_F(StatusOverlay, LongTextsStayInsideThePicture) {
  for (char* m : kMeta) {
    std::memset(m, 'W', 255);
    m[255] = '\0';
  }
  std::memset(StreamInfoStr, 'I', 255);
  StreamInfoStr[255] = '\0';
  AUTOJITTER = 1;
  Tag_ABN = 1;
  ShowTimer = 1;
  ShowAudioLevel = 1;
  // Still wide and tall enough for both texts and meter, but far too narrow for 255 characters, so
  // every long line has to be cut.
  W = 256;
  H = 140;
  // There is no expectation in the loop: the test relies on the guard to expose a stray access,
  // once before the buffer's start and once past its end.
  for (bool guardBefore : {false, true}) {
    SCOPED_TRACE(guardBefore ? "guard before" : "guard after");
    const size_t size = PlanarSize(W, H, 0);
    test::GuardBuffer decoded(size, guardBefore), copy(size, guardBefore);
    std::memset(decoded.data(), 0x40, size);
    DrawStatusOverlays({decoded.data(), copy.data(), 0, 0, false});
    for (int mode : {1, 2}) {
      test::GuardBuffer frame(size_t(W) * H * 2, guardBefore);
      DrawStatusOverlays({frame.data(), nullptr, mode, 1, false});
    }
  }
}

}  // namespace
}  // namespace zorl::receiver
