// The value texts of the front-panel menu identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"
#include "tests/receiver_display/display_fixture.h"

namespace zorl::receiver {
namespace {

// The ten metadata buffers, gathered so that tests can clear or fill them in one loop. The
// pointers refer to the shared globals, not to copies.
char* const kMeta[] = {Meta_Slug,     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer,
                       Meta_Network1, Meta_Network2, Meta_Network3,     Meta_GPS_X,    Meta_GPS_Y};

// Sets the transport, output, video, FEC and metadata globals to a plain starting state. Reset can
// also run on its own, which the table test does before each row.
class PanelValues : public test::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    Reset();
  }
  // Covers only the globals named here. Others, such as totalFrameLoss, run_time or ColorSpace,
  // keep what an earlier row gave them, so a row that shows one of those must set it in its own
  // setup.
  static void Reset() {
    NetworkTransport = 0;
    E1_transport = 0;
    EnableMulticastIP = 0;
    EnableSDI = EnableSDIAudio = EnableXLR = EnableAES = 0;
    AjaPresent = MapPresent = XLRPresent = AESPresent = 0;
    // Also makes the size text a known, non-empty one, 720x480, which the table loop uses to fill
    // the text buffer.
    W = 720;
    H = 480;
    isPAL = 0;
    NTSCJ = 0;
    OutputAuto = 0;
    OutputStandard = 0;
    FEC_P_Enable = 0;
    FEC_SIZE = 0;
    FEC_Distance = 0;
    FEC_Packets = 0;
    FEC_Shuffle = 0;
    InvertFields = 0;
    EnableVANC = 0;
    Enable10bitDither = 0;
    // Ends each text at its first byte, which makes it empty. The bytes after that stay as they
    // were.
    for (char* meta : kMeta) meta[0] = '\0';
    std::strcpy(PC_IP, "10.0.0.2");
  }
};

// One identifier with the state it is read in and the exact text expected. The setup may be null
// when the reset state is what the row needs.
struct ValueRow {
  const char* name;
  std::function<void()> setup;
  int id;
  const char* text;
};

// Reads each identifier from a fresh state. Some texts come from running values and others from
// the settings file, which is why setups use either a plain assignment or SetProfInt. A row that
// sets the wrong one of the two would see the default text.
TEST_F(PanelValues, EveryRowOfTheValueTable) {
  // Some texts are worked out: a run time of 125.7 s is 2 minutes and 5 seconds, shown as 2:5
  // without a leading zero; 1500000 bytes divided by 1024 is 1464.8, cut to 1464 KB; a bitrate of
  // 3.46 is rounded to 3.5M. The metadata summary puts a blank after each of its ten fields, empty
  // or not, so "News" alone is followed by ten blanks. For the output name, SDI audio wins over
  // XLR, and XLR over AES.
  const ValueRow rows[] = {
      {"IP", nullptr, 1, "IP"},
      {"multicast", [] { EnableMulticastIP = 1; }, 1, "IP M-CAST"},
      {"T1", [] { NetworkTransport = 1; }, 1, "T1"},
      {"E1", [] { NetworkTransport = 1; E1_transport = 1; }, 1, "E1"},
      {"ASI", [] { NetworkTransport = 2; }, 1, "ASI"},
      {"no such transport", [] { NetworkTransport = 3; EnableSDI = 1; }, 1, ""},
      {"output flags 0", nullptr, 2, "COM-RCA"},
      {"SDI with AES", [] { EnableSDI = 1; EnableAES = 1; }, 2, "SDI-AES"},
      {"SDI audio", [] { EnableSDI = 1; EnableSDIAudio = 1; EnableXLR = 1; }, 2, "SDI-AUD+V"},
      {"XLR", [] { EnableXLR = 1; EnableAES = 1; }, 2, "COM-XLR"},
      {"multicast stored", [] { SetProfInt("EnableMulticastIP", 1); }, 5, "ON"},
      {"multicast not stored", nullptr, 5, "OFF"},
      {"video", [] { W = 1920; H = 1080; }, 6, "1920x1080"},
      {"PAL", [] { isPAL = 1; NTSCJ = 1; }, 7, "PAL"},
      {"NTSCJ", [] { NTSCJ = 1; }, 7, "NTSCJ"},
      {"NTSC", nullptr, 7, "NTSC"},
      {"lost", [] { totalFrameLoss = 42; }, 8, "42"},
      {"latency", [] { EncoderDelay = 1.5f; }, 9, "1.5 sec"},
      {"runtime 125.7", [] { run_time = 125.7; }, 10, "2:5"},
      {"bitrate", [] { Current_bitrate = 3.46; }, 11, "3.5M"},
      {"packs", [] { ThreadedIndex = 17; }, 12, "17"},
      {"local address", nullptr, 13, "10.0.0.2"},
      {"GSM", [] { AudioInfo_codec = 1; SdiAudChannels = 2; }, 14, "GSM 2CH"},
      {"AAC", [] { AudioInfo_codec = 2; SdiAudChannels = 8; }, 14, "AAC 8CH"},
      {"recovered", [] { totalFrameFECrestored = 9; }, 15, "9"},
      {"FEC size", [] { FEC_SIZE = 12; }, 16, "12"},
      {"buffer 1500000", [] { BYTES_PREBUFFER = 1500000; }, 17, "1464 KB"},
      {"T1 mode stored", [] { SetProfInt("NetworkTransport", 1); }, 1003, "ON"},
      {"T1 mode not stored", nullptr, 1003, "OFF"},
      {"E1 mode stored", [] { SetProfInt("NetworkTransport", 1); SetProfInt("E1_transport", 1); }, 1004, "ON"},
      {"UDP mode", nullptr, 1005, "ON"},
      {"TCP mode off", nullptr, 1008, "OFF"},
      {"TCP mode", [] { SetProfInt("TCP", 1); }, 1008, "ON"},
      {"SDI video without device", nullptr, 4001, "N/A"},
      {"SDI video", [] { AjaPresent = 1; EnableSDI = 1; }, 4001, "ON"},
      {"composite without device", nullptr, 4002, "N/A"},
      {"composite", [] { MapPresent = 1; }, 4002, "ON"},
      {"composite with SDI", [] { MapPresent = 1; EnableSDI = 1; }, 4002, "OFF"},
      {"SDI audio without device", nullptr, 4005, "N/A"},
      {"SDI audio on", [] { AjaPresent = 1; EnableSDI = 1; EnableSDIAudio = 1; }, 4005, "ON"},
      {"RCA", nullptr, 4003, "ON"},
      {"RCA with AES", [] { EnableAES = 1; AESPresent = 1; }, 4003, "OFF"},
      {"XLR without device", nullptr, 4004, "N/A"},
      {"XLR over SDI audio", [] { XLRPresent = 1; AjaPresent = 1; EnableSDI = 1; EnableSDIAudio = 1; EnableXLR = 1; },
       4004, "OFF"},
      {"XLR", [] { XLRPresent = 1; EnableXLR = 1; }, 4004, "ON"},
      {"AES without device", nullptr, 4009, "N/A"},
      {"AES", [] { AESPresent = 1; }, 4009, "OFF"},
      {"auto fields", [] { AutoFields = 1; }, 4037, "ON"},
      {"fields up", nullptr, 4006, "UP"},
      {"fields inv1", [] { InvertFields = 1; }, 4006, "INV1"},
      {"fields inv2", [] { InvertFields = 7; }, 4006, "INV2"},
      {"component", [] { SetProfInt("SMPTEcomp", 1); }, 4030, "RGB"},
      {"component unknown", [] { SetProfInt("SMPTEcomp", 5); }, 4030, "UNKNOWN"},
      {"SDI2", [] { SetProfInt("SDI2_Mode", 3); }, 4040, "SD-ANAMORPHIC"},
      {"SDI2 unknown", [] { SetProfInt("SDI2_Mode", -1); }, 4040, "UNKNOWN"},
      {"AV sync -2", [] { SetProfInt("AV_SyncAdjust", -2); }, 4017, "-2 FRM"},
      {"AV sync 3", [] { SetProfInt("AV_SyncAdjust", 3); }, 4017, "+3 FRM"},
      {"AV sync 0", [] { SetProfInt("AV_SyncAdjust", 0); }, 4017, "0 FRM"},
      {"vertical", [] { SetProfInt("AV_TimingRefAdjust", -4); }, 4021, "-4 LN"},
      {"horizontal", [] { SetProfInt("AV_TimingRefAdjustH", 2); }, 4028, "+2 PX"},
      {"auto US", [] { OutputAuto = 1; }, 4011, "AUTO,+US"},
      {"auto Japan", [] { OutputAuto = 1; NTSCJ = 1; }, 4011, "AUTO,+JAPAN"},
      {"standard 2", [] { OutputStandard = 2; }, 4011, "23.98"},
      {"standard 4", [] { OutputStandard = 4; }, 4011, "24"},
      {"standard 3", [] { OutputStandard = 3; }, 4011, ""},
      {"wide", [] { DefaultWide = 1; }, 5509, "ON"},
      {"show audio", [] { ShowAudioLevel = 0; }, 4007, "OFF"},
      {"show timer", [] { ShowTimer = 1; }, 4008, "ON"},
      {"closed captions", [] { EnableCCOutput = 0; }, 4047, "OFF"},
      {"audio bits 24", [] { Enable24BitsAudio = 1; }, 4048, "24"},
      {"audio bits 20", [] { Enable24BitsAudio = 0; }, 4048, "20"},
      {"audio channels", [] { SdiAudChannels = 6; }, 4050, "6"},
      {"VANC dither", [] { EnableVANC = 2; }, 4049, "ON-DITHER"},
      {"VANC other", [] { EnableVANC = 3; }, 4049, ""},
      {"dither", [] { Enable10bitDither = 1; }, 4051, "ON"},
      {"dither other", [] { Enable10bitDither = 2; }, 4051, ""},
      {"standby", [] { EnableStandByImage = 1; }, 4029, "ON"},
      {"standby delay", [] { StandbyDelayTimeSec = 15; }, 4036, "15"},
      {"latency control", [] { EnableLatencyControl = 1; }, 4035, "ON"},
      {"jitter", [] { NETWORK_JITTER = 30; }, 5001, "30"},
      {"jitter2", [] { NETWORK_JITTER2 = 300; }, 5101, "300"},
      {"autojitter", [] { SetProfInt("AUTOJITTER", 1); }, 5116, "ON"},
      {"autojitter timeout default", nullptr, 5117, "10"},
      {"profile 4:2:2", [] { ColorSpace = 1; }, 5013, "4:2:2"},
      {"profile 4:2:0", [] { ColorSpace = 0; }, 5013, "4:2:0"},
      {"shuffle 1", [] { FEC_Shuffle = 1; }, 5113, "OFF"},
      {"shuffle 4", [] { FEC_Shuffle = 4; }, 5113, "4"},
      {"FEC R/S", [] { FEC_P_Enable = 2; FEC_SIZE = 10; FEC_Distance = 5; FEC_Packets = 2; }, 5114, "R/S 5/2"},
      {"FEC parity", [] { FEC_P_Enable = 1; FEC_SIZE = 10; FEC_Distance = 4; FEC_Packets = 1; }, 5114, "PAR 4/1"},
      {"FEC size 0", [] { FEC_P_Enable = 2; FEC_SIZE = 0; }, 5114, "OFF"},
      {"FEC unknown kind", [] { FEC_P_Enable = 3; FEC_SIZE = 10; }, 5114, ""},
      {"slug", [] { std::strcpy(Meta_Slug, "News"); }, 5201, "News"},
      {"empty slug", nullptr, 5201, "N/A"},
      {"longitude", [] { std::strcpy(Meta_GPS_Y, "-0.12"); }, 5210, "-0.12"},
      {"metadata News", [] { std::strcpy(Meta_Slug, "News"); }, 4200, "News          "},
      {"no metadata", nullptr, 4200, "          "},
      {"version", nullptr, 32, "3.165.03"},
      {"unknown", nullptr, 4012, ""},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Comes before the setup, since a setup may store a setting. Rows that expect a default, such
    // as 10 for the autojitter timeout, need the file to hold no such key.
    NewSettings();
    Reset();
    if (row.setup) row.setup();
    // A formatted value in the buffer first: nothing stale may show through.
    Decoder_LCD_GetAction_String(6);
    // For rows that expect an empty text, such as identifier 4012, the size text written just
    // before would show here if the function left its buffer alone.
    EXPECT_STREQ(Decoder_LCD_GetAction_String(row.id), row.text);
  }
}

// Asking for these texts has a side effect: the stored setting is copied over the running value.
// Here the running 9 gives way to the stored -2 merely by reading the entry.
TEST_F(PanelValues, ReadingAnAdjustmentReloadsItsRunningValue) {
  SetProfInt("AV_SyncAdjust", -2);
  AV_SyncAdjust = 9;
  Decoder_LCD_GetAction_String(4017);
  EXPECT_EQ(AV_SyncAdjust, -2);
  SetProfInt("SDI2_Mode", 2);
  EXPECT_STREQ(Decoder_LCD_GetAction_String(4040), "SD-CROP");
  // The mode entry reloads its running value in the same way.
  EXPECT_EQ(SDI2_Mode, 2);
}

// The input has the layout of the compiler's __DATE__, which pads a day below 10 with a second
// blank. The month goes to capitals, and the two blanks become a single dash.
TEST_F(PanelValues, BuildDateText) {
  char out[32];
  FormatBuildDate("Mar  3 2017", out, sizeof out);
  EXPECT_STREQ(out, "MAR-3-2017");
  FormatBuildDate("Dec 13 2026", out, sizeof out);
  EXPECT_STREQ(out, "DEC-13-2026");
  // With room for 5 bytes, four characters and the terminator fit, so the text is cut and still
  // ends properly.
  FormatBuildDate("Mar  3 2017", out, 5);
  EXPECT_STREQ(out, "MAR-");
  // This text depends on the day of the build, so only its shape is checked: no blanks and exactly
  // two dashes.
  const std::string built = Decoder_LCD_GetAction_String(33);
  EXPECT_EQ(built.find(' '), std::string::npos);
  EXPECT_EQ(std::count(built.begin(), built.end(), '-'), 2);
}

// Fills all ten fields to the longest text, 255 characters each, to show that the summary isn't
// cut. With the blank after each field that makes 10 times 256, or 2560 characters.
TEST_F(PanelValues, LongestMetadataSummaryStaysWhole) {
  for (char* meta : kMeta) {
    std::memset(meta, 'M', 255);
    meta[255] = '\0';
  }
  const std::string summary = Decoder_LCD_GetAction_String(4200);
  EXPECT_EQ(summary.size(), 10u * 256u);
  // Position 255 is the blank after the first field, and position 256 is the first letter of the
  // second.
  EXPECT_EQ(summary.substr(255, 2), " M");
  EXPECT_EQ(summary.back(), ' ');
  // An unterminated text is read to its buffer's end only.
  std::memset(Meta_Slug, 'S', kMetadataTextSize);
  // The slug now fills its whole buffer with no terminator, and the text must still stop after 255
  // characters instead of running on into the memory behind it.
  const std::string slug = Decoder_LCD_GetAction_String(5201);
  EXPECT_EQ(slug, std::string(255, 'S'));
  // The buffers are globals and the slug has no terminator at this point, so they are emptied
  // before other code reads them as strings.
  for (char* meta : kMeta) meta[0] = '\0';
}

// The returned pointer refers to a text buffer that the next call may overwrite, so this test
// checks that a call on another thread leaves the first thread's text alone.
TEST_F(PanelValues, EachThreadHasItsOwnText) {
  W = 1280;
  H = 720;
  const char* mine = Decoder_LCD_GetAction_String(6);
  std::string other;
  std::thread([&] {
    NETWORK_JITTER = 55;
    // Copied into a string inside the thread, because the thread's own buffer can't be relied on
    // once the thread has ended.
    other = Decoder_LCD_GetAction_String(5001);
  }).join();
  // Read after the join, so the other thread has finished writing it.
  EXPECT_EQ(other, "55");
  // Still the pointer from before the thread ran. With one shared buffer it would now read 55.
  EXPECT_STREQ(mine, "1280x720");
}

}  // namespace
}  // namespace zorl::receiver
