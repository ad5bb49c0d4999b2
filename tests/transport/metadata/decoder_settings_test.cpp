// Decoder settings that follow the stream's metadata: picture size and
// slice layout, automatic field order and the frame-rate standard, each
// read back from the settings store.
#include <gtest/gtest.h>

#include <string>

#include "Transport/config/config_globals.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/receive_script.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

// Drives the checks that compare a stream's metadata with the decoder settings, without building
// any metadata packet. A test writes the old values to the globals, and usually to the settings
// store as well, fills the Tag_ variables as if metadata had arrived, calls one check and compares
// what it left behind. Where EmergencyExit is compared, 3 goes with a changed setting and 0 with
// an unchanged one, except while a metadata packet is still being processed. All this state is
// global, so the fixture resets it around each test and the table loops set it again for each row.
class DecoderSettingsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ResetReceiveState();
    MetaDataMissing = 0;
  }
  void TearDown() override {
    ResetReceiveState();
    TransportTest::TearDown();
  }
};

// ----------------------------------------------------- size and slices

struct SizeCase {
  const char* name;
  int slices, storedW, storedH;  // Enable2Slice, W and H as stored
  int w, h;                      // from the metadata
  // EmergencyExit after the check: 3 in the rows where the stored width or height changes, 0 in
  // the two rows where the old size stays.
  int exitCode;
  int resW, resH, enable2Slice;  // settings afterwards ("ResW"/"ResH"), Enable2Slice
  // Expected values of the SliceH globals. What reached the settings store is listed separately
  // below, because the two can differ.
  int sliceH[8];                 // -1: not checked
  // With -1 the store must still hold the 100 written before the check.
  int storedSliceH2, storedSliceH3, storedSliceH7;  // -1: must not be stored
  // Kept apart from resW because the two can differ: in the fast switch row ResW becomes 720 while
  // SliceW0 stays at 1280.
  int sliceW;                    // SliceW0 afterwards
};

TEST_F(DecoderSettingsTest, PictureSizeAndSliceLayoutTable) {
  const int X = -1;
  // The slice heights add up to the picture: 3 x 192 + 144 = 720 for four slices, 7 x 272 + 256 =
  // 2160 for eight, 544 + 536 = 1080 for two. In the 1920x1085 row four slices of 272 give 1088,
  // enough to cover 1085 lines. The last two rows sit on either side of the tolerance: 1084 is 4
  // lines off and changes nothing, 1085 is 5 off and does.
  std::vector<SizeCase> cases = {
      {"single 720x480 -> 720x576", 0, 720, 480, 720, 576, 3, 720, 576, 0, {X, X, X, X, X, X, X, X}, X, X, X, 720},
      {"single 720x480 -> 1920x1080", 0, 720, 480, 1920, 1080, 0, 720, 480, 0, {X, X, X, X, X, X, X, X}, X, X, X, 720},
      {"single 720x480 -> 3840x2160", 0, 720, 480, 3840, 2160, 3, 3840, 2160, 0, {X, X, X, X, X, X, X, X}, X, X, X,
       3840},
      {"4 slices 1920x1080 -> 1280x720", 4, 1920, 1080, 1280, 720, 3, 1280, 720, 4,
       {192, 192, 192, 144, 192, 192, 192, 144}, 192, 144, X, 1280},
      {"8 slices 1280x720 -> 1920x1080 (two views)", 8, 1280, 720, 1920, 1080, 3, 1920, 1080, 8,
       {272, 272, 272, 272, 272, 272, 272, 272}, 272, 272, 272, 1920},
      {"8 slices 3840x2160 -> 3072x2160", 8, 3840, 2160, 3072, 2160, 3, 3072, 2160, 8,
       {272, 272, 272, 272, 272, 272, 272, 256}, 272, 272, 256, 3072},
      {"8 slices 1920x1080 -> 3840x2160 (ultra HD only)", 8, 1920, 1080, 3840, 2160, 3, 3840, 2160, 8,
       {100, 100, 100, 100, 100, 100, 100, 100}, X, X, X, 3840},
      {"2 slices 1280x720 -> 1920x1080", 2, 1280, 720, 1920, 1080, 3, 1280, 1080, 2,
       {544, 536, 544, 544, 544, 544, 544, 544}, X, X, X, 1280},
      {"2 slices 1280x720 -> 720x576 (fast switch)", 2, 1280, 720, 720, 576, 3, 720, 576, 0,
       {X, X, X, X, X, X, X, X}, X, X, X, 1280},
      {"4 slices 1920x1080 -> 1920x1084 (within 4 lines)", 4, 1920, 1080, 1920, 1084, 0, 1920, 1080, 4,
       {100, 100, 100, 100, 100, 100, 100, 100}, X, X, X, 1920},
      {"4 slices 1920x1080 -> 1920x1085", 4, 1920, 1080, 1920, 1085, 3, 1920, 1085, 4,
       {272, 272, 272, 272, 272, 272, 272, 272}, 272, 272, X, 1920},
  };
  // The slice sizes are separate globals, so these pointer tables let the loops below reach them
  // by index.
  int* sliceH[8] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};
  int* sliceW[8] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that ends with 3 is followed by rows that expect 0, so the value must not carry over.
    EmergencyExit = 0;
    Enable2Slice = c.slices;
    W = c.storedW;
    H = c.storedH;
    // 100 is a marker: none of the layouts in the table computes it, so a slice height that still
    // reads 100 was not touched.
    for (int i = 0; i < 8; ++i) {
      *sliceH[i] = 100;
      *sliceW[i] = c.storedW;
      SetProfInt(("SliceH" + std::to_string(i)).c_str(), 100);
      SetProfInt(("SliceW" + std::to_string(i)).c_str(), c.storedW);
    }
    SetProfInt("ResW", c.storedW);
    SetProfInt("ResH", c.storedH);
    SetProfInt("Enable2Slice", c.slices);
    // A source must be present, since with -1 the size check does nothing, as the next test shows.
    Tag_VideoSource = 1;
    Tag_VideoResW = c.w;
    Tag_VideoResH = c.h;
    CheckMetadataResolution();
    EXPECT_EQ(EmergencyExit.load(), c.exitCode);
    EXPECT_EQ(GetProfInt("ResW", 0), c.resW);
    EXPECT_EQ(GetProfInt("ResH", 0), c.resH);
    EXPECT_EQ(Enable2Slice, c.enable2Slice);
    // The width in use must end up equal to the stored one, also when the new stream is wider than
    // what is kept: 1920 arrives in the two-slice row and both stay at 1280.
    EXPECT_EQ(W, c.resW);
    EXPECT_EQ(SliceW0, c.sliceW);
    for (int i = 0; i < 8; ++i) {
      if (c.sliceH[i] != X) { EXPECT_EQ(*sliceH[i], c.sliceH[i]) << "SliceH" << i; }
    }
    EXPECT_EQ(GetProfInt("SliceH2", 0), c.storedSliceH2 == X ? 100 : c.storedSliceH2);
    EXPECT_EQ(GetProfInt("SliceH3", 0), c.storedSliceH3 == X ? 100 : c.storedSliceH3);
    EXPECT_EQ(GetProfInt("SliceH7", 0), c.storedSliceH7 == X ? 100 : c.storedSliceH7);
    EXPECT_EQ(GetProfInt("SliceH0", 0), 100) << "SliceH0 is never stored here";
  }
}

// Each row puts just one of the two dimensions out of range, so a check that looked at only width
// or only height would let some rows through. EmergencyExit is not cleared here and has to be 0
// from the start.
TEST_F(DecoderSettingsTest, SizeCheckNeedsBothSizesInRange) {
  struct Case {
    int w, h;
  };
  for (Case c : {Case{-1, 576}, Case{720, -1}, Case{0, 576}, Case{720, 4097}, Case{5000, 2160}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Enable2Slice = 0;
    SetProfInt("ResW", 720);
    SetProfInt("ResH", 480);
    Tag_VideoSource = 1;
    Tag_VideoResW = c.w;
    Tag_VideoResH = c.h;
    CheckMetadataResolution();
    EXPECT_EQ(EmergencyExit.load(), 0);
    EXPECT_EQ(GetProfInt("ResW", 0), 720);
    EXPECT_EQ(GetProfInt("ResH", 0), 480);
  }
  // No video source, or an ABN stream: nothing is checked.
  Tag_VideoResW = 720;
  // 720x576 over a stored 720x480 is the change that gives exit code 3 in the table above, so an
  // unchanged result here comes from the source or ABN condition and not from the size.
  Tag_VideoResH = 576;
  Tag_VideoSource = -1;
  CheckMetadataResolution();
  Tag_VideoSource = 1;
  Tag_ABN = 1;
  CheckMetadataResolution();
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(GetProfInt("ResH", 0), 480);
}

// Which slice counts each picture height plays: the decision frame assembly
// refuses streams by, checked against what the metadata check itself keeps
// of the stored count (a layout it does not keep restarts for ever).
TEST_F(DecoderSettingsTest, SliceLayoutsPlayedForEachHeight) {
  // 540 lines play in slices while 480 and 576 do not, so the rule is not a plain minimum height.
  // The last row, 719 lines, lies one below the 720 from which slices are accepted again.
  struct Case {
    int w, h, slices;
    bool playable;
  } cases[] = {
      {720, 480, 0, true},    {720, 480, 2, false},   {720, 480, 4, false},   {720, 480, 8, false},
      {768, 576, 0, true},    {768, 576, 2, false},   {768, 576, 4, false},   {352, 288, 2, false},
      {960, 540, 0, true},    {960, 540, 2, true},    {960, 540, 4, true},    {960, 540, 8, true},
      {1280, 720, 2, true},   {1280, 720, 4, true},   {1280, 720, 8, true},   {1920, 1080, 2, true},
      {1920, 1080, 4, true},  {1920, 1080, 8, true},  {3840, 2160, 8, true},  {1280, 719, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.slices));
    // The decision takes only the height and the slice count; the width of the row matters just
    // for the metadata check below.
    EXPECT_EQ(SliceLayoutPlayable(c.h, c.slices), c.playable);
    // The metadata check on a run that stored the packets' count and the
    // stream's size: it keeps the count exactly when the layout plays.
    EmergencyExit = 0;
    ProcessingMetadata = 0;
    Enable2Slice = c.slices;
    W = c.w;
    H = c.h;
    // The stored size and these widths already agree with the stream, so that a size difference is
    // not what makes the check drop the slice count.
    for (int* slice : {&SliceW0, &SliceW1, &SliceW2, &SliceW3}) *slice = c.w;
    SetProfInt("Enable2Slice", c.slices);
    SetProfInt("ResW", c.w);
    SetProfInt("ResH", c.h);
    Tag_VideoSource = 1;
    Tag_VideoResW = c.w;
    Tag_VideoResH = c.h;
    CheckMetadataResolution();
    // Both directions are tested: 960x540 in 2 slices must still read 2 afterwards, while 720x480
    // in 2 slices must read something else.
    EXPECT_EQ(Enable2Slice == c.slices, c.playable) << "the metadata check keeps " << Enable2Slice;
  }
  EXPECT_EQ(SliceLayoutRefusal(768, 576, 2),
            "Stream refused: 768x576 in 2 slices is not a layout the receiver plays; pictures 576 lines high play "
            "only as one picture (in slices: 540 lines, or 720 and more)");
}

// ---------------------------------------------------------- field order

// The table of the field-order rules, written out independently: by-F is 2
// for F = 1 and 0 for F = 0, against-F the opposite, otherwise the old value.
int ExpectedOrder(int platform, int source, int f, int old) {
  // Any F other than 0 and 1, such as the -1 and 5 used below, keeps the old order in both
  // helpers.
  auto byF = [&] { return f == 1 ? 2 : f == 0 ? 0 : old; };
  auto againstF = [&] { return f == 1 ? 0 : f == 0 ? 2 : old; };
  if (platform == 8) {
    if (source == 0 || source == 4) return byF();
    if (source == 3) return againstF();
    return old;
  }
  // On this platform the sources not named here give 2 whatever F and the old value are: source 0
  // with F = 0 and old = 0 still turns to 2.
  if (platform == 3) {
    if (source == 1 || source == 4 || source == 5) return againstF();
    return 2;
  }
  if (source == 0 || source == 2 || source == 4) return byF();
  if (source == 3) return againstF();
  return old;
}

// Runs 4 platforms x 8 sources x 4 swap values x 2 old orders, 256 combinations, against
// ExpectedOrder. Platforms 1 and 2 both take its last branch.
TEST_F(DecoderSettingsTest, AutomaticFieldOrderEveryPlatformSourceAndSwap) {
  AutoFields = 1;
  // 576 lines without deinterlacing keeps the check on the platform and source rules; the next
  // test covers heights and flags that override them.
  Tag_VideoResH = 576;
  Tag_Deinterlace = 0;
  for (int platform : {1, 2, 3, 8}) {
    for (int source = 0; source <= 7; ++source) {
      for (int f : {-1, 0, 1, 5}) {
        for (int old : {0, 2}) {
          SCOPED_TRACE("P=" + std::to_string(platform) + " S=" + std::to_string(source) + " F=" + std::to_string(f) +
                       " old=" + std::to_string(old));
          EmergencyExit = 0;
          // Global and store start with the same order, so a change made in only one of them shows
          // up.
          InvertFields = old;
          SetProfInt("InvertFields", old);
          Tag_Platform = platform;
          Tag_VideoSource = source;
          Tag_SwapField = f;
          CheckAutomaticFields();
          int expected = ExpectedOrder(platform, source, f, old);
          EXPECT_EQ(InvertFields, expected);
          EXPECT_EQ(GetProfInt("InvertFields", -1), expected);
          // A restart is asked for only if the order really changes. Platform 1, source 0, F = 0
          // turns an old 2 into 0 and gives 3; with F = 5 the 2 stays and the code is 0.
          EXPECT_EQ(EmergencyExit.load(), expected != old ? 3 : 0);
        }
      }
    }
  }
}

TEST_F(DecoderSettingsTest, AutomaticFieldOrderWithoutSourceAndOtherRules) {
  AutoFields = 1;
  struct Case {
    const char* name;
    int source, deinterlace, h, old, expected;
  };
  // All rows start from 2 with platform 1 and F = 1. Source 0 would then give 2, so the 0 of the
  // deinterlaced row shows that the flag wins over the source. Source 3 would give 0, so the 2 at
  // 720 lines shows that neither the source nor the flag is applied there.
  for (const Case& c : {Case{"no source, 576 lines", -1, 0, 576, 2, 2}, Case{"no source, 540 lines", -1, 0, 540, 2, 0},
                        Case{"no source, 360 lines", -1, 0, 360, 2, 0}, Case{"deinterlaced", 0, 1, 576, 2, 0},
                        Case{"below 480 lines", 3, 0, 470, 2, 0}, Case{"720 lines: not checked", 3, 1, 720, 2, 2},
                        Case{"no height received", -1, 0, -1, 2, 2}}) {
    SCOPED_TRACE(c.name);
    EmergencyExit = 0;
    InvertFields = c.old;
    Tag_VideoSource = c.source;
    Tag_Deinterlace = c.deinterlace;
    Tag_VideoResH = c.h;
    Tag_Platform = 1;
    Tag_SwapField = 1;
    CheckAutomaticFields();
    EXPECT_EQ(InvertFields, c.expected);
  }
}

// ------------------------------------------------------------- standard

TEST_F(DecoderSettingsTest, CheckStandardTable) {
  struct Case {
    const char* name;
    int code, in, out, outputAuto, fix1080i;
    int result, inAfter, outAfter, exitCode, locked;
  };
  // The result is 1 in the same rows that end with exit code 3. For codes 1 and 0 the output
  // standard follows the input only with OutputAuto set, whereas 4 and 7 move both. Fix1080i lets
  // code 7 pass on a decoder already at 0, but not on one at 1. Code 3 changes and locks nothing.
  std::vector<Case> cases = {
      {"PAL, automatic output", 1, 0, 0, 1, 0, 1, 1, 1, 3, 0},
      {"PAL already", 1, 1, 1, 0, 0, 0, 1, 1, 0, 1},
      {"PAL input only", 1, 0, 0, 0, 0, 1, 1, 0, 3, 0},
      {"NTSC from PAL", 0, 1, 1, 0, 0, 1, 0, 1, 3, 1},
      {"NTSC already", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"24 frames", 4, 0, 0, 0, 0, 1, 4, 4, 3, 0},
      {"50 frames already", 6, 6, 6, 0, 0, 0, 6, 6, 0, 1},
      {"59.94 with Fix1080i on NTSC", 7, 0, 0, 0, 1, 0, 0, 0, 0, 0},
      {"59.94 with Fix1080i from PAL", 7, 1, 0, 0, 1, 1, 7, 7, 3, 0},
      {"59.94 without Fix1080i", 7, 0, 0, 0, 0, 1, 7, 7, 3, 0},
      {"no rate", 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmergencyExit = 0;
    // Cleared for each row, because several rows expect the lock to stay open after an earlier one
    // has set it.
    SignalWasLocked = 0;
    InputStandard = c.in;
    OutputStandard = c.out;
    SetProfInt("InputStandard", c.in);
    SetProfInt("OutputStandard", c.out);
    OutputAuto = c.outputAuto;
    Fix1080i = c.fix1080i;
    EXPECT_EQ(CheckStandard(c.code), c.result);
    EXPECT_EQ(InputStandard, c.inAfter);
    EXPECT_EQ(OutputStandard, c.outAfter);
    EXPECT_EQ(GetProfInt("InputStandard", -1), c.inAfter);
    EXPECT_EQ(GetProfInt("OutputStandard", -1), c.outAfter);
    EXPECT_EQ(EmergencyExit.load(), c.exitCode);
    EXPECT_EQ(SignalWasLocked.load(), c.locked);
  }
  OutputAuto = 0;
  Fix1080i = 0;
}

TEST_F(DecoderSettingsTest, PlaybackLocksTheFirstMatchingRate) {
  std::snprintf(sfile_name, sizeof sfile_name, "%s", "recording.zorl");
  file_name = sfile_name;
  InputStandard = OutputStandard = 1;
  // The matching call has to come first: it changes nothing but sets the lock that makes the
  // following CheckStandard(0) return 0.
  EXPECT_EQ(CheckStandard(1), 0);
  EXPECT_EQ(SignalWasLocked.load(), 1);
  EXPECT_EQ(CheckStandard(0), 0);
  EXPECT_EQ(InputStandard, 1);
  EXPECT_EQ(EmergencyExit.load(), 0);
  // On the network the lock does not freeze the standard.
  file_name = nullptr;
  // Same call, same standards and the lock still set; only file_name differs, and now the change
  // goes through.
  EXPECT_EQ(CheckStandard(0), 1);
  EXPECT_EQ(EmergencyExit.load(), 3);
}

TEST_F(DecoderSettingsTest, RestartOutsideMetadataIsStoredAtOnce) {
  InputStandard = OutputStandard = 0;
  StartProcessMetadata();
  // The return value already reports the change, although EmergencyExit is held back until
  // EndProcessMetadata.
  EXPECT_EQ(CheckStandard(4), 1);
  EXPECT_EQ(EmergencyExit.load(), 0) << "held while a metadata packet is interpreted";
  EXPECT_EQ(EndProcessMetadata(), 1);
  EXPECT_EQ(EmergencyExit.load(), 3);
  EmergencyExit = 0;
  // The input standard is 4 by now, so 8 is a real change, and with no metadata packet open the
  // exit code appears without a further call.
  EXPECT_EQ(CheckStandard(8), 1);
  EXPECT_EQ(EmergencyExit.load(), 3);
}

}  // namespace
}  // namespace zorl::transport_test
