// The compressor bundles' RTP media packetizer driven through the Component
// Manager: its rows, refusals, builder failures and dialog.
#include <gtest/gtest.h>

#include <cstring>

#include "Components/settings/key_file.h"
#include "Lib/packet/packetizer.h"
#include "tests/components/support/rtp_fixture.h"

namespace zorl::test {
namespace {

using zorl::platform::PacketBuilderLogOf;

// Drives the packetizer component through its public calls and checks what reaches the packet
// builder. Most tests open a packetizer with a builder attached, set a packet size, send samples
// coded by the library and then read the builder's log of calls, groups and packets. The order
// matters: a sample is refused until a packet size has been set, since that is what creates the
// buffers. Other tests cover the answers to information requests, the preflight checks and the
// settings dialog, whose values end up in the key file.
TEST_F(RtpTest, PacketizerMaxPacketSizeIsClamped) {
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  uint32_t size = 0;
  ASSERT_EQ(RTPMPGetMaxPacketSize(mp, &size), noErr);
  EXPECT_EQ(size, 1200u);
  const struct {
    uint32_t set, stored;
  } rows[] = {{0, 1200}, {150, 200}, {199, 200}, {200, 200}, {63999, 63999},
              {64000, 64000}, {100000, 64000}, {0xFFFFFFFFu, 64000}};
  // Zero is not clamped to 200 but selects the default of 1200. Other values are held to
  // 200..64000, and the set call reports success even when it changes the number.
  for (const auto& row : rows) {
    ASSERT_EQ(RTPMPSetMaxPacketSize(mp, row.set), noErr);
    ASSERT_EQ(RTPMPGetMaxPacketSize(mp, &size), noErr);
    EXPECT_EQ(size, row.stored) << "set " << row.set;
  }
}

TEST_F(RtpTest, PacketizerAnswersItsInformationSelectors) {
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  EXPECT_EQ(GetComponentVersion(mp), 0x00036009);
  EXPECT_EQ(CallComponentRegister(mp), badComponentSelector);
  EXPECT_EQ(CallComponentCanDo(mp, kRTPMPSelect::SetSampleData), 1);
  int32_t value = 0;
  ASSERT_EQ(RTPMPGetInfo(mp, FourCharCode("mins"), &value), noErr);
  EXPECT_EQ(value, 92);
  ASSERT_EQ(RTPMPGetInfo(mp, FourCharCode("rtpt"), &value), noErr);
  EXPECT_EQ(value, 90000);
  Str255 name{};
  ASSERT_EQ(RTPMPGetInfo(mp, FourCharCode("name"), name), noErr);
  // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "ZOR-L3 RTP packetizer");

  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // Seven characters and the closing zero make 8, so the first request, with room for 7, is one
  // byte short.
  const int16_t needed = int16_t(std::strlen("X-ZORL3") + 1);
  RTPMPPayloadTypeParams payload{0, 0, int16_t(needed - 1), buffer};
  EXPECT_EQ(RTPMPGetInfo(mp, FourCharCode("rtpp"), &payload), paramErr);
  // The refusal still reports the length needed, so a caller can retry with a large enough buffer.
  EXPECT_EQ(payload.nameLength, needed);
  EXPECT_EQ(buffer[0], 'x') << "nothing copied into a short buffer";
  payload.nameLength = sizeof buffer;
  ASSERT_EQ(RTPMPGetInfo(mp, FourCharCode("rtpp"), &payload), noErr);
  EXPECT_EQ(payload.flags, 2u);
  EXPECT_EQ(payload.payloadNumber, 255u);
  EXPECT_EQ(payload.nameLength, needed);
  EXPECT_STREQ(buffer, "X-ZORL3");

  // Forgets earlier calls, so the check after the loop covers the characteristic queries alone.
  zorl::platform::ClearRecordedBaseCalls();
  Boolean has = 0;
  ASSERT_EQ(RTPMPHasCharacteristic(mp, FourCharCode("sdlg"), &has), noErr);
  EXPECT_EQ(has, 1);
  for (OSType c : {FourCharCode("nsdr"), FourCharCode("rely"), FourCharCode("robd")}) {
    // Preset to 1 so that the 0 must really be written by the call.
    has = 1;
    ASSERT_EQ(RTPMPHasCharacteristic(mp, c, &has), noErr);
    EXPECT_EQ(has, 0) << c;
  }
  // The packetizer answers these itself; none of them was passed on to the base component.
  EXPECT_TRUE(zorl::platform::RecordedBaseCalls(kRTPMediaPacketizerType).empty());

  OSType media = 0;
  EXPECT_EQ(RTPMPSetMediaType(mp, FourCharCode("soun")), -5402);
  EXPECT_EQ(RTPMPSetMediaType(mp, FourCharCode("vide")), noErr);
  ASSERT_EQ(RTPMPGetMediaType(mp, &media), noErr);
  EXPECT_EQ(media, FourCharCode("vide"));
}

TEST_F(RtpTest, PacketizerPreflightChecksMediaCodecAndSize) {
  ComponentInstance b420 = nullptr, b422 = nullptr;
  ComponentInstance mp420 = Packetizer(kZC33, &b420);
  ComponentInstance mp422 = Packetizer(kZX33, &b422);
  // Starts zeroed, and each row sets just the codec and the size, so the expected results depend
  // on nothing else in the description.
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  const struct {
    ComponentInstance mp;
    OSType media, codec;
    int16_t width, height;
    ComponentResult expected;
  } rows[] = {
      {mp420, FourCharCode("vide"), kZC33, 720, 576, noErr},
      {mp420, FourCharCode("soun"), kZC33, 720, 576, -5403},
      {mp420, FourCharCode("vide"), kZX33, 720, 576, -5403},
      {mp420, FourCharCode("vide"), kZC33, 720, 0, -5405},
      {mp420, FourCharCode("vide"), kZC33, -16, 576, -5405},
      {mp422, FourCharCode("vide"), kZX33, 720, 576, noErr},
      {mp422, FourCharCode("vide"), kZC33, 720, 576, -5403},
  };
  // A wrong medium or a codec of the other chroma format gives -5403, a zero or negative dimension
  // -5405. Each packetizer takes its own codec and refuses the other one's.
  for (const auto& row : rows) {
    (*desc)->cType = row.codec;
    (*desc)->width = row.width;
    (*desc)->height = row.height;
    EXPECT_EQ(RTPMPPreflightMedia(row.mp, row.media, desc), row.expected)
        << (row.mp == mp420 ? "420 " : "422 ") << row.width << "x" << row.height;
  }
  DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST_F(RtpTest, PacketizerGroupsPacketsWithFlagsAndDuration) {
  const std::vector<Frame> frames = MakeStream(352, 288, 0, "I");
  ASSERT_EQ(frames.size(), 1u);
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  // One packet at the largest size, several at the smallest.
  for (uint32_t maxSize : {64000u, 200u}) {
    ASSERT_EQ(RTPMPSetMaxPacketSize(mp, maxSize), noErr);
    // The same sample is sent at both sizes, so the two groups differ in how it was split and not
    // in content.
    ASSERT_EQ(SendSample(mp, frames[0], 9000, 3600), noErr);
  }
  const auto log = PacketBuilderLogOf(builder);
  ASSERT_EQ(log.groups.size(), 2u);
  EXPECT_EQ(log.groups[0].packets.size(), 1u);
  EXPECT_GT(log.groups[1].packets.size(), 2u);
  for (const auto& g : log.groups) {
    EXPECT_EQ(g.timeStamp, 9000u);
    EXPECT_TRUE(g.ended);
    EXPECT_EQ(g.endFlags, 0x10000);
    for (size_t i = 0; i < g.packets.size(); ++i) {
      const auto& p = g.packets[i];
      EXPECT_TRUE(p.ended);
      EXPECT_EQ(p.endFlags, 1);
      // The last packet carries the whole duration and the others 0, so the group adds up to 3600
      // however many packets it has.
      EXPECT_EQ(p.duration, i + 1 == g.packets.size() ? 3600u : 0u) << "packet " << i;
      // The length announced is the maximum packet size that was set, not the number of bytes in
      // the packet. The address comparison picks out the first group, sent at 64000.
      EXPECT_EQ(p.mediaDataLength, &g == &log.groups[0] ? 64000u : 200u);
    }
  }
}

TEST_F(RtpTest, PacketizerRefusesBadSamplesWithoutAGroup) {
  const std::vector<Frame> frames = MakeStream(1920, 1088, 0, "I");
  ASSERT_EQ(frames.size(), 1u);
  const Frame& frame = frames[0];
  Frame longPrefix = frame;
  longPrefix[0] = uint8_t(longPrefix[0] + 1);  // one byte more than the sample holds
  // The prefix still states the full length, so the sample ends one byte before its frame does.
  Frame truncated(frame.begin(), frame.end() - 1);
  // Shorter than the 4-byte length prefix itself.
  const Bytes tiny = {1, 0};
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  ASSERT_EQ(RTPMPSetMaxPacketSize(mp, 200), noErr);
  // The frame needs more than 255 packets of 200 bytes.
  std::vector<uint8_t> storage(255 * 200);
  std::vector<std::span<uint8_t>> spans;
  // Each span is a 200-byte window into the one storage block, which must not be resized while
  // they are in use.
  for (int i = 0; i < 255; ++i) spans.emplace_back(storage.data() + i * 200, 200);
  std::vector<int32_t> sizes(255);
  // Confirms the premise with the library call itself: 0 means the frame did not fit. Without this
  // a smaller frame would make the last sample below an ordinary good one.
  ASSERT_EQ(Codec_PacketizeFrame(200, frame, spans, sizes), 0) << "the frame must be too large for 255 packets";
  for (const Bytes* sample : {static_cast<const Bytes*>(&longPrefix), static_cast<const Bytes*>(&truncated), &tiny, static_cast<const Bytes*>(&frame)})
    EXPECT_EQ(SendSample(mp, *sample), paramErr) << "sample of " << sample->size() << " bytes";
  // The log is empty, so each sample was refused before a group was begun and there was nothing to
  // close.
  EXPECT_TRUE(PacketBuilderLogOf(builder).calls.empty());

  // A sample that is not a ZOR-L3 frame keeps an empty group for its time.
  const Bytes notAFrame = {3, 0, 0, 0, 0x12, 0x34, 0x56};
  // Its prefix is right, 3 bytes after the 4, so the sample is well formed and is accepted even
  // though no packet comes of it.
  ASSERT_EQ(SendSample(mp, notAFrame, 77), noErr);
  const auto log = PacketBuilderLogOf(builder);
  ASSERT_EQ(log.groups.size(), 1u);
  EXPECT_TRUE(log.groups[0].packets.empty());
  EXPECT_TRUE(log.groups[0].ended);
  EXPECT_EQ(log.groups[0].timeStamp, 77u);
}

TEST_F(RtpTest, PacketizerWithoutBuffersRefusesBeforeAnyBuilderCall) {
  // Opened directly and not through the fixture's Packetizer helper, so no packet size has been
  // set yet.
  ComponentInstance mp = OpenKind(kRTPMediaPacketizerType, kZC33);
  ComponentInstance builder = OpenKind(kRTPPacketBuilderType, kRTPGenericSubType);
  ASSERT_EQ(RTPMPSetPacketBuilder(mp, builder), noErr);
  const std::vector<Frame> frames = MakeStream(352, 288, 0, "I");
  EXPECT_EQ(SendSample(mp, frames[0]), paramErr);
  EXPECT_TRUE(PacketBuilderLogOf(builder).calls.empty());
  // Reset makes buffers only once a size is known; SetMaxPacketSize does.
  ASSERT_EQ(RTPMPReset(mp, 0), noErr);
  EXPECT_EQ(SendSample(mp, frames[0]), paramErr);
  ASSERT_EQ(RTPMPSetMaxPacketSize(mp, 1200), noErr);
  // Setting the size is enough; no second reset is needed.
  EXPECT_EQ(SendSample(mp, frames[0]), noErr);
  // One group, from the accepted sample; the two refused ones left no trace.
  EXPECT_EQ(PacketBuilderLogOf(builder).groups.size(), 1u);
}

TEST_F(RtpTest, PacketizerStopsAtTheFirstBuilderError) {
  const std::vector<Frame> frames = MakeStream(352, 288, 0, "I");
  // A value of its own, so a match shows that the builder's error was passed through unchanged.
  constexpr ComponentResult kBuilderError = -7777;
  // Calls of a three-packet group: 1 BeginPacketGroup, then per packet
  // BeginPacket, AddPacketLiteralData, EndPacket.
  const struct {
    int failAt;
    const char* lastCall;
  } rows[] = {{1, "BeginPacketGroup failed"}, {2, "EndPacketGroup"}, {3, "EndPacketGroup"},
              {4, "EndPacketGroup"}, {6, "EndPacketGroup"}};
  // Each row gets a new builder, so its call count and log start from nothing.
  for (const auto& row : rows) {
    ComponentInstance builder = nullptr;
    ComponentInstance mp = Packetizer(kZC33, &builder);
    ASSERT_EQ(RTPMPSetMaxPacketSize(mp, 200), noErr);
    // Counted from the first call: 4 is the EndPacket of the first packet, 6 the
    // AddPacketLiteralData of the second.
    zorl::platform::FailPacketBuilderCallForTest(builder, row.failAt, kBuilderError);
    EXPECT_EQ(SendSample(mp, frames[0]), kBuilderError) << "failing call " << row.failAt;
    const auto log = PacketBuilderLogOf(builder);
    ASSERT_FALSE(log.calls.empty());
    // Once a group has been begun it must be ended, even after an error. If beginning it failed
    // there is no group, so no end call may follow.
    EXPECT_EQ(log.calls.back(), row.lastCall) << "failing call " << row.failAt;
    // The failed call plus the closing one: a failure at call 4 gives 5 calls, at call 1 just 1.
    EXPECT_EQ(log.calls.size(), size_t(row.failAt == 1 ? 1 : row.failAt + 1)) << "nothing after the failure";
  }
}

TEST_F(RtpTest, PacketizerDialogSavesOnOkOnly) {
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  // Neither 0 nor 1, so the check below shows that the dialog call wrote the result.
  Boolean cancelled = 7;
  // No dialog can be shown: reported as cancelled, nothing saved.
  zorl::platform::UseNullDialogBackend();
  ASSERT_EQ(RTPMPDoUserDialog(mp, nullptr, &cancelled), noErr);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(folder().Bytes().empty());

  zorl::platform::UseScriptedDialogBackend();
  zorl::platform::ResetDialogScript();
  // Item 1 toggles the check box, item 9 is Cancel and item 8, used further down, is OK. The
  // script has to be complete before the dialog is opened.
  zorl::platform::ScriptDialogHit(1);
  zorl::platform::ScriptDialogText(2, "250");
  zorl::platform::ScriptDialogHit(9);
  ASSERT_EQ(RTPMPDoUserDialog(mp, nullptr, &cancelled), noErr);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(folder().Bytes().empty()) << "Cancel saves nothing";

  zorl::platform::ResetDialogScript();
  zorl::platform::ScriptDialogHit(1);
  zorl::platform::ScriptDialogText(2, "250");
  zorl::platform::ScriptDialogText(5, "-3");
  zorl::platform::ScriptDialogHit(8);
  ASSERT_EQ(RTPMPDoUserDialog(mp, nullptr, &cancelled), noErr);
  EXPECT_EQ(cancelled, 0);
  // The box was off with an empty key file, so one hit turns it on.
  EXPECT_EQ(zorl::apple::QT_LoadKey(FourCharCode("PKES"), -1), 1);
  EXPECT_EQ(zorl::apple::QT_LoadKey(FourCharCode("PKSB"), -1), 250);
  EXPECT_EQ(zorl::apple::QT_LoadKey(FourCharCode("PKDB"), -1), 0) << "a negative number reads as 0";

  // A second OK without edits saves the reloaded values again, toggled box
  // included: the dialog showed what the key file held.
  zorl::platform::ResetDialogScript();
  // Toggles the box from the saved 1 back to 0. Had the dialog started from its defaults, this hit
  // would have stored 1 again.
  zorl::platform::ScriptDialogHit(1);
  zorl::platform::ScriptDialogHit(8);
  ASSERT_EQ(RTPMPDoUserDialog(mp, nullptr, &cancelled), noErr);
  EXPECT_EQ(zorl::apple::QT_LoadKey(FourCharCode("PKES"), -1), 0);
  // The text was not touched this time, so 250 can come only from the reloaded value.
  EXPECT_EQ(zorl::apple::QT_LoadKey(FourCharCode("PKSB"), -1), 250);
}

}  // namespace
}  // namespace zorl::test
