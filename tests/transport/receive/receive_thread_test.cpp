// The receive thread's passes: unwrapping and filing, the metadata tag
// section and its checksum, the stop codes and their hold, the
// resynchronisation and the end of a recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

#include "Platform/prefs/preferences.h"
#include "Platform/prefs/preferences_file.h"
#include "Transport/config/config_globals.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/tag_checksums.h"
#include "tests/transport/support/receive_script.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

std::atomic<int> g_wakes{0};
// Put in place of the real decoder wake-up, so tests can count how often a stop would have woken
// the decoder.
void CountWake() { ++g_wakes; }

// Tests hand whole datagrams to ReceiveOne, which runs one pass of the receive thread, and then
// look at the global state: the packet buffer, the tag values, the stop code and the log. Nothing
// runs in the background, so each pass is finished when the call returns.
class ReceiveThreadTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ResetReceiveState();
    g_wakes = 0;
    SetWakeDecoderUpForTest(CountWake);
    VRMode = 0;
    InputStandard = OutputStandard = 0;
    OutputAuto = 0;
    AutoFields = 0;
    Enable2Slice = 0;
    // The stored settings are cleared along with the globals. A stream that asks for another mode
    // is compared with the current one, and a value left by an earlier test could hide the switch
    // or cause one.
    SetProfInt("VRMode", 0);
    SetProfInt("InputStandard", 0);
    SetProfInt("OutputStandard", 0);
  }
  void TearDown() override {
    SetWakeDecoderUpForTest(nullptr);
    ResetReceiveState();
    TransportTest::TearDown();
  }

  // One metadata datagram. The fixed fields show up in the log as delay=1.5 sec (150 hundredths),
  // Bitrate=4000Kbps and FEC_SIZE=0. `kib` is the prebuffer size, and a change in it brings on the
  // resynchronisation.
  static wire::Bytes Meta(std::vector<wire::TagRecord> tags, uint8_t streamId = 7, uint16_t seq = 100,
                          uint16_t kib = 1000) {
    wire::Metadata m;
    m.prebuffer_kib = kib;
    m.delay_centis = 150;
    m.bitrate_kbps = 4000;
    m.fec = {0, 0, 0, 0};
    m.tags = std::move(tags);
    return wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{seq, streamId, 0, 1000}, m));
  }
  static wire::Bytes Data(uint16_t seq, uint8_t type = 0x32, size_t bytes = 16, uint8_t streamId = 7) {
    return wire::BuildPacket(wire::Packet{wire::PacketHeader{seq, streamId, type, 2000u + seq}, PatternPayload(seq, bytes)});
  }
};

// ------------------------------------------------------------- unwrapping

struct WrapCase {
  const char* name;
  wire::Bytes datagram;
  int filed;          // entries filed
  int payloadLength;  // of the filed entry
};

// Puts a wrapper of `prefix` filler bytes before a packet. The type goes into the fourth byte, so
// the prefix must be at least 4 long; the tests use 13 for 0xF6 and 5 for 0xF7.
wire::Bytes Wrapped(uint8_t wrapperType, size_t prefix, const wire::Bytes& packet) {
  wire::Bytes d(prefix, 0xEE);
  d[3] = wrapperType;
  d.insert(d.end(), packet.begin(), packet.end());
  return d;
}

// A packet needs its 8-byte header once the wrapper is off. 13 + 8 = 21 bytes is the shortest 0xF6
// datagram that is filed, with an empty payload; a bare wrapper or 7 plain bytes are skipped
// without ending the thread.
TEST_F(ReceiveThreadTest, UnwrapsCutsAndSkipsDatagrams) {
  auto header = wire::HeaderBytes(wire::PacketHeader{5, 7, 0x32, 10});
  std::vector<WrapCase> cases = {
      {"0xF6 with a header only (21 bytes)", Wrapped(0xF6, 13, header), 1, 0},
      {"0xF7 with 16 payload bytes", Wrapped(0xF7, 5, Data(5)), 1, 16},
      {"plain packet", Data(5), 1, 16},
      {"7 bytes", wire::Bytes(7, 1), 0, 0},
      {"0xF6 shorter than its prefix", Wrapped(0xF6, 13, wire::Bytes{}), 0, 0},
      {"2048 bytes cut to 2000", [] {
         // 2040 bytes of payload and the header make 2048. The cut to 2000 takes the header along,
         // so 2000 - 8 = 1992 bytes of payload remain. kAllow lets the kit build a packet over the
         // limit.
         auto b = wire::BuildPacket(wire::Packet{wire::PacketHeader{5, 7, 0x32, 10}, wire::Bytes(2040, 3)},
                                    wire::Oversize::kAllow);
         return b;
       }(), 1, 1992},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTransport();
    EXPECT_EQ(ReceiveOne(c.datagram), PassResult::kNext);
    ASSERT_EQ(ThreadedIndex.load(), c.filed);
    // Entry 0 is looked at only if something was filed; otherwise it says nothing about this
    // datagram.
    if (c.filed) { EXPECT_EQ(ThreadedPacketSize[0], c.payloadLength); }
  }
  EXPECT_TRUE(LogHas("Too big packet is received(2048), Max size=2000!"));
}

// The repeat comes after a newer packet, so comparing with the last arrival alone would not catch
// it.
TEST_F(ReceiveThreadTest, RepeatsAreNotFiledTwice) {
  ReceiveOne(Data(10));
  ReceiveOne(Data(11));
  ReceiveOne(Data(10));
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{10, 11}));
}

// ------------------------------------------------------- tag section

TEST_F(ReceiveThreadTest, SameSectionTwiceLogsItsTagsOnce) {
  // The section's checksum decides whether its tags are new. MetaDataMissing goes to 1 when the
  // section changes and back to 0 when the same section is confirmed by a second packet.
  auto tags = std::vector<wire::TagRecord>{wire::TagU8(0x21, 3), wire::TagText(0x91, "Evening news")};
  ReceiveOne(Meta(tags, 7, 100));
  EXPECT_EQ(MetaDataMissing.load(), 1);
  std::string first = LogText();
  EXPECT_NE(first.find("TAG VIDEO SOURCE 3"), std::string::npos);
  EXPECT_NE(first.find("TAG METADATA Slug:   Evening news"), std::string::npos);
  ReceiveOne(Meta(tags, 7, 101));
  EXPECT_EQ(MetaDataMissing.load(), 0);
  // The log only grows, so what lies past the length of the first copy was written by the second
  // packet.
  std::string second = LogText().substr(first.size());
  EXPECT_EQ(second.find("TAG "), std::string::npos) << second;
  EXPECT_STREQ(Meta_Slug, "Evening news");
}

// A position changes all the time and must not make the section look new, so tag 0x99 is left out
// of the sum. Its value is still taken over: the second packet updates Meta_GPS_X while the
// checksum stays. A new slug does change the sum.
TEST_F(ReceiveThreadTest, VolatileTagsKeepTheChecksumOthersReset) {
  ReceiveOne(Meta({wire::TagText(0x91, "A"), wire::TagText(0x99, "12.50")}, 7, 100));
  uint32_t sum = meta_data_CRC;
  ASSERT_NE(sum, 0u);
  ReceiveOne(Meta({wire::TagText(0x91, "A"), wire::TagText(0x99, "13.75")}, 7, 101));
  EXPECT_EQ(meta_data_CRC.load(), sum);
  EXPECT_EQ(MetaDataMissing.load(), 0);
  EXPECT_STREQ(Meta_GPS_X, "13.75");
  ReceiveOne(Meta({wire::TagText(0x91, "B"), wire::TagText(0x99, "13.75")}, 7, 102));
  EXPECT_NE(meta_data_CRC.load(), sum);
  EXPECT_EQ(MetaDataMissing.load(), 1);
  EXPECT_TRUE(LogHas("METADATA PREV=0x"));
}

// A section whose checksum from stream identifier 0 is 0: a slug of 33
// bytes. Each of the first 32 sets the low bit of the sum to 1 (adding 1
// where the rotation brought in a 0), so after 32 rotations every bit is 1;
// the last byte, 1, then wraps the sum to 0.
wire::Bytes ZeroChecksumSection() {
  // One step of the checksum: rotate left by one bit, then add the byte.
  auto step = [](uint32_t s, uint32_t v) { return ((s << 1) | (s >> 31)) + v; };
  wire::Bytes section{0x91, 33};
  // The tag and length bytes count as well, and the start value is the stream identifier, 0 here.
  uint32_t s = step(step(0, 0x91), 33);
  for (int i = 0; i < 32; ++i) {
    // step(s, 0) shows the low bit after the rotation alone. Adding 1 only where that bit is 0
    // causes no carry, so the ones gathered earlier survive.
    uint8_t b = (step(s, 0) & 1) ? 0 : 1;
    section.push_back(b);
    s = step(s, b);
  }
  section.push_back(1);
  return section;
}

TEST_F(ReceiveThreadTest, ChecksumZeroIgnoresTheSection) {
  wire::Bytes section = ZeroChecksumSection();
  ASSERT_FALSE(section.empty());
  // Checks the construction against the kit before the receiver sees it; otherwise a mistake in
  // the builder would look like a receiver failure.
  ASSERT_EQ(wire::ReferenceMetadataChecksum(0, section), 0u);
  // The closing zero byte cannot disturb the result: rotating 0 and adding 0 gives 0 again.
  section.push_back(0);
  wire::Metadata m;
  m.prebuffer_kib = 1000;
  auto packet = wire::BuildPacket(
      wire::Packet{wire::PacketHeader{100, 0, wire::kTypeMetadata, 1000}, wire::MetadataPayloadRaw(m, section)});
  // With the clock moved on, a LastReceivedMetaData of 0 shows that no receive time was stored for
  // the ignored section.
  AdvanceTestClock(50);
  ReceiveOne(packet);
  EXPECT_EQ(LastReceivedMetaData.load(), 0u);
  EXPECT_EQ(meta_data_CRC.load(), 0u);
  EXPECT_STREQ(Meta_Slug, "");
  EXPECT_FALSE(LogHas("TAG METADATA"));
}

TEST_F(ReceiveThreadTest, ChecksumMatchesTheReferenceOnRandomSections) {
  std::mt19937 rng(4321);
  const uint8_t tags[] = {0x21, 0x25, 0x26, 0x30, 0x72, 0x91, 0x96, 0x99, 0x9A, 0xA0, 0xA3, 0xA5, 0xAD, 0xC3};
  for (int round = 0; round < 300; ++round) {
    std::vector<wire::TagRecord> records;
    int count = int(rng() % 12);
    for (int i = 0; i < count; ++i) {
      wire::TagRecord r;
      // The list mixes ordinary tags with volatile ones such as 0x99, so sections where some
      // records are left out of the sum come up as well. Values run from 0 to 39 bytes and a
      // section may be empty.
      r.tag = tags[rng() % sizeof tags];
      r.value.resize(rng() % 40);
      for (auto& b : r.value) b = uint8_t(rng());
      records.push_back(r);
    }
    wire::Bytes section = wire::TagSectionBytes(records, rng() % 2 == 0);
    uint8_t id = uint8_t(rng());
    SCOPED_TRACE(round);
    EXPECT_EQ(MetadataChecksum(id, section), wire::ReferenceMetadataChecksum(id, section));
  }
}

// A record is a tag, a length and that many bytes, and each of the three can run out. Values read
// before the bad record are kept: D0 02 is 0x02D0 = 720 and 40 02 is 576. A value of the wrong
// length is not taken, which leaves the width at -1.
TEST_F(ReceiveThreadTest, HostileRecordsStopTheWalkAndNeverOverread) {
  // Each section ends the payload exactly, so ASan sees any read past it.
  struct Case {
    const char* name;
    wire::Bytes section;
    int32_t resH;  // Tag_VideoResH afterwards
  };
  std::vector<Case> cases = {
      {"record past the end", {0x25, 0x02, 0xD0, 0x02, 0x91, 0xFF, 'a', 'b'}, 720},
      {"lone tag byte at the end", {0x25, 0x02, 0x40, 0x02, 0x91}, 576},
      {"u16 with one byte", {0x25, 0x01, 0x40}, -1},
      {"u32 with three bytes", {0x30, 0x03, 1, 2, 3}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetReceiveState();
    wire::Metadata m;
    m.prebuffer_kib = 1000;
    m.fec = {0, 0, 0, 0};
    wire::Bytes payload = wire::MetadataPayloadRaw(m, c.section);
    // An exact copy in its own allocation, so that the byte after the section is outside the
    // block.
    std::vector<uint8_t> exact(payload.begin(), payload.end());
    QV_RTP h{100, 7, 0xFD, 1000};
    InterpretMetadataPacket(h, exact, {});
    // Pairs with the interpretation just done: it ends the processing state, so a stop code from
    // one case is not still held back in the next.
    EndProcessMetadata();
    EXPECT_EQ(Tag_VideoResH, c.resH);
    // The sum covers the whole section, including the bytes behind the point where the walk
    // stopped.
    EXPECT_EQ(meta_data_CRC.load(), MetadataChecksum(7, c.section));
  }
  // A 255-byte text is kept whole and terminated.
  ResetReceiveState();
  // 255 is the most a one-byte length can declare, so the destination needs room for it and the
  // terminator.
  std::string text(255, 'x');
  ReceiveOne(Meta({wire::TagText(0x92, text)}));
  EXPECT_EQ(std::string(Meta_Location), text);
}

// ------------------------------------------------------------ stop codes

platform::PreferenceMap SettingsFromAnotherProcess() {
  // Reading the file through a child process shows what is really on disk. A value held only in
  // this process's memory or stdio buffers would not be seen, and it would be lost at the restart
  // that the stop code leads to.
  std::string command = "cat '" + platform::PreferencesPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<uint8_t> bytes;
  if (pipe) {
    int c;
    while ((c = std::fgetc(pipe)) != EOF) bytes.push_back(uint8_t(c));
    pclose(pipe);
  }
  return platform::ParsePreferences(bytes).values;
}

// Two tags in one section both call for a restart. The code is held until the section is finished,
// so the second tag is still read and stored; the decoder is then woken once for both.
TEST_F(ReceiveThreadTest, VrAndRateSwitchInOnePacketStoreBothAndEndOnce) {
  ReceiveOne(Meta({wire::TagU8(0xB0, 2), wire::TagU16(0x70, 2500)}));
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(g_wakes.load(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 0) << "the metadata packet that ends the run is not filed";
  EXPECT_EQ(ProcessingMetadata, 0);
  auto stored = SettingsFromAnotherProcess();
  // operator[] yields an empty string for a setting that was not stored, so the comparison fails
  // rather than crashes.
  EXPECT_EQ(stored["VRMode"], "2");
  EXPECT_EQ(stored["InputStandard"], "1");
  EXPECT_TRUE(LogHas("VR Mode Switch, was 0 new 2"));
  EXPECT_TRUE(LogHas("End processing metadata, emergency exit code=3"));
  // The next pass ends the thread.
  EXPECT_EQ(ReceiveOne(Data(1)), PassResult::kEndThread);
}

TEST_F(ReceiveThreadTest, HoldBelongsToTheInterpretingThread) {
  StartProcessMetadata();
  // The return value 0 means that the code was noted but not yet put into EmergencyExit.
  EXPECT_EQ(SetEmergencyExit(3), 0);
  int otherResult = -1;
  std::thread other([&] { otherResult = SetEmergencyExit(1); });
  // The join comes before otherResult is read, so the two threads do not touch it at the same
  // time.
  other.join();
  EXPECT_EQ(otherResult, 1);
  EXPECT_EQ(EmergencyExit.load(), 1) << "the other thread's code is not held back";
  // Ending the section releases the held 3, which replaces the 1 set meanwhile by the other
  // thread. The result 1 reports that a code was released.
  EXPECT_EQ(EndProcessMetadata(), 1);
  EXPECT_EQ(EmergencyExit.load(), 3);
}

TEST_F(ReceiveThreadTest, ResynchronisesOnTheFirstMetadataOnly) {
  // Network: the first metadata after the start is a change (the size starts
  // at 1), drains the buffer down to the new size and asks for a rebuffer.
  for (uint16_t s = 0; s < 40; ++s) ReceiveOne(Data(s, 0x32, 1000));
  // The buffer must hold more than the new size, or there would be nothing to drain.
  ASSERT_GT(BytesInPacketBuffer.load(), 3u * 1024);
  NeedRebuffer = 0;
  ReceiveOne(Meta({}, 7, 40, /*kib=*/3));
  EXPECT_EQ(BYTES_PREBUFFER.load(), 3u * 1024);
  // Whole packets are dropped until at most 3072 + 2048 = 5120 bytes are left. The lower bound,
  // 4120, shows that draining stopped there and did not take a further packet of about 1000 bytes.
  EXPECT_LE(BytesInPacketBuffer.load(), 3u * 1024 + 2048);
  EXPECT_GT(BytesInPacketBuffer.load(), 3u * 1024 + 2048 - 1000);
  EXPECT_EQ(NeedRebuffer.load(), 1);
  EXPECT_EQ(FirstSync.load(), 0);
  EXPECT_TRUE(LogHas("RESYNC (7,7): New buffer size received, size=3K, delay=1.5 sec, FEC_SIZE=0, Bitrate=4000Kbps !"));

  // Playback: the same values again cause no resynchronisation, even with
  // FirstSync set.
  std::snprintf(sfile_name, sizeof sfile_name, "%s", "recording.zorl");
  // A non-null file_name is what makes the receiver treat the input as playback; several tests
  // below switch modes this way.
  file_name = sfile_name;
  FirstSync = 1;
  NeedRebuffer = 0;
  // The first RESYNC line is still in the log, so the search has to start behind it.
  size_t before = LogText().size();
  ReceiveOne(Meta({}, 7, 41, 3));
  EXPECT_EQ(NeedRebuffer.load(), 0);
  EXPECT_EQ(LogText().find("RESYNC", before), std::string::npos);
}

// The same change of identifier has two outcomes. In playback it is logged and reading goes on,
// since a recording may hold several streams; from the network it stops the run with code 3.
TEST_F(ReceiveThreadTest, StreamIdentifierChange) {
  ReceiveOne(Meta({}, 7, 1));
  EXPECT_EQ(EmergencyExit.load(), 0) << "the first stream is taken silently";
  std::snprintf(sfile_name, sizeof sfile_name, "%s", "recording.zorl");
  file_name = sfile_name;
  ReceiveOne(Meta({}, 9, 2));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_TRUE(LogHas("NEW  STREAM ID 9 (old=7)"));
  file_name = nullptr;
  ReceiveOne(Meta({}, 11, 3));
  EXPECT_EQ(EmergencyExit.load(), 3);
}

TEST_F(ReceiveThreadTest, RestartRequestStopsNetworkAndIsFiledInPlayback) {
  ReceiveOne(wire::BuildPacket(wire::RestartPacket(wire::PacketHeader{1, 7, 0, 5})));
  EXPECT_EQ(EmergencyExit.load(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 0);
  EXPECT_TRUE(LogHas("Restart received from the encoder!!!!"));
  // Cleared by hand because a pass that finds a stop code set ends the thread, and the second
  // packet would not be looked at.
  EmergencyExit = 0;
  std::snprintf(sfile_name, sizeof sfile_name, "%s", "recording.zorl");
  file_name = sfile_name;
  ReceiveOne(wire::BuildPacket(wire::RestartPacket(wire::PacketHeader{2, 7, 0, 5})));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(ThreadedIndex.load(), 1);
}

TEST_F(ReceiveThreadTest, StreamSwitchOfTheStreamTableStopsWithThree) {
  // A switch asked for through ipEmergency is taken over at the next pass and reset to 0, so that
  // it takes effect once.
  ipEmergency = 3;
  EXPECT_EQ(ReceiveOne(Data(1)), PassResult::kEndThread);
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(ipEmergency.load(), 0);
}

// ------------------------------------------------------ end of recording

bool g_ringEmpty = true;
bool RingEmpty() { return g_ringEmpty; }

// The end of the file is not the end of playback. The run stops with code 16 only when the file,
// the packet buffer and the ring are all finished; the test empties them one by one and checks
// that no earlier pass stops it.
TEST_F(ReceiveThreadTest, EndOfRecordingWaitsForBufferAndRing) {
  std::snprintf(sfile_name, sizeof sfile_name, "%s", "recording.zorl");
  file_name = sfile_name;
  int dummy = 0;
  // Only a non-null pointer is needed, because FileReadPacket now leads to the scripted reader. It
  // points to a local variable and must be cleared before the test returns.
  fplayback = &dummy;
  FileReadPacket = ScriptedRecordingRead;
  ReceiveThreadHooks hooks;
  hooks.RecordingTailHandedOut = RingEmpty;
  SetReceiveThreadHooks(hooks);
  for (uint16_t s = 0; s < 10; ++s) QueueRecord(Data(s));
  std::vector<uint8_t> buffer(kReceiveBufferUsed);
  ReceiveContext context;
  context.buffer = buffer;
  // Ten records, one filed per pass. The next pass finds the script used up and marks the end.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ReceivePass(context), PassResult::kNext);
  ASSERT_EQ(ThreadedIndex.load(), 10);

  g_ringEmpty = false;
  uint8_t out[kMaxPacketBytes];
  QV_RTP h{};
  for (int left = 10; left > 0; --left) {
    EXPECT_EQ(ReceivePass(context), PassResult::kNext);
    EXPECT_EQ(EmergencyExit.load(), 0) << left << " packets still buffered";
    EXPECT_EQ(EndOfVideoFile.load(), 1);
    // Takes one packet out per round, so `left` matches the number still buffered at each check.
    ReadPacket(out, h, 0);
  }
  EXPECT_EQ(ThreadedIndex.load(), 0);
  EXPECT_EQ(ReceivePass(context), PassResult::kNext) << "frames still in the ring";
  EXPECT_EQ(EmergencyExit.load(), 0);
  g_ringEmpty = true;
  // With the ring empty as well, the same pass that returned kNext before now ends the thread and
  // clears the recording's name.
  EXPECT_EQ(ReceivePass(context), PassResult::kEndThread);
  EXPECT_EQ(EmergencyExit.load(), 16);
  EXPECT_EQ(sfile_name[0], '\0');
  EXPECT_TRUE(LogHas("end of file!"));
  // The reader hook is a global, so it is put back for the tests that follow.
  FileReadPacket = nullptr;
  fplayback = nullptr;
}

}  // namespace
}  // namespace zorl::transport_test
