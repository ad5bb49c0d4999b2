// The recording's header check and its reader: what is accepted, what is
// skipped and reported, where the reading ends, and when the reader holds
// back on a filled packet buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Services/files/file_layer.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/playback/recording_playback.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using Bytes = std::vector<uint8_t>;

// Writes the low n bytes, low byte first, with n at most 4: 720 is 0x02D0 and is stored as D0 02.
void PutLE(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// 12 bytes: the magic, a four-byte field that stays the same in all these tests, then width and
// height in two bytes each. `magic` must have at least four characters.
Bytes Header(int width, int height, const char* magic = "ZORL") {
  Bytes b(magic, magic + 4);
  PutLE(b, 7, 4);
  PutLE(b, uint32_t(width), 2);
  PutLE(b, uint32_t(height), 2);
  return b;
}

// A record declaring `length` and holding `body` bytes of a pattern.
void Record(Bytes& b, uint32_t length, size_t body, uint8_t fill) {
  // Declared length and actual body are separate so that a test can write a record that lies about
  // its size. Marker and length take 5 bytes in front of the body, and the pattern wraps at 256.
  b.push_back(kRecordMarker);
  PutLE(b, length, 4);
  for (size_t i = 0; i < body; ++i) b.push_back(uint8_t(fill + i));
}
void Record(Bytes& b, uint32_t length, uint8_t fill) { Record(b, length, length, fill); }

// Each test builds a recording in memory, writes it to its own file and reads it back through
// OpenRecording and ReadRecordingPacket. A background thread keeps setting SystemTimerEvent, so a
// reader that waits for the timer is woken and the test does not hang.
class RecordingTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // One file per test process: ctest runs these tests side by side.
    path_ = testing::TempDir() + "zorl_recording_test." + std::to_string(getpid()) + "." +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".zrl";
    // The event is made only if there is none yet and is not closed in TearDown, so later tests in
    // the same process use it again.
    if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    ticker_ = std::thread([this] {
      while (!stop_) {
        SetEvent(SystemTimerEvent.load());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void TearDown() override {
    // exchange takes the pointer out and leaves null, so a file that a test has already closed is
    // not closed twice.
    if (void* f = fplayback.exchange(nullptr)) FS_fclose(static_cast<FILE*>(f));
    // Must be set before the join, or the ticker would loop for ever. The counts are cleared
    // afterwards because the pacing test sets them without filing any packets.
    stop_ = true;
    ticker_.join();
    std::remove(path_.c_str());
    ThreadedIndex = 0;
    BytesInPacketBuffer = 0;
    VideoSubsystemExists = 0;
    TransportTest::TearDown();
  }
  // The file is closed before it is opened for reading, so that all its bytes are written out.
  bool Open(const Bytes& file) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return OpenRecording(path_.c_str());
  }
  // Every packet until the end, and the final result.
  std::vector<Bytes> ReadAll(int* last) {
    std::vector<Bytes> got;
    Bytes buffer(2054);
    for (;;) {
      int n = ReadRecordingPacket(buffer);
      // Both a wait (0) and the end (negative) stop the loop; `last` tells the caller which it
      // was.
      if (n <= 0) {
        *last = n;
        return got;
      }
      got.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

// Width and height are each accepted from 1 to 4096. The rows take both edges and one step past
// them, one side at a time.
TEST_F(RecordingTest, HeaderSizesAndMagic) {
  struct Row {
    int width, height;
    const char* magic;
    bool accepted;
  } rows[] = {
      {4096, 4096, "ZORL", true}, {1, 1, "ZORL", true},     {720, 480, "ZORL", true},
      {0, 480, "ZORL", false},    {720, 0, "ZORL", false},  {4097, 480, "ZORL", false},
      {720, 4097, "ZORL", false}, {720, 480, "ZORM", false}, {65535, 65535, "ZORL", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " " << r.magic);
    EXPECT_EQ(Open(Header(r.width, r.height, r.magic)), r.accepted);
    EXPECT_EQ(fplayback.load() != nullptr, r.accepted);
    // The sizes are stored even when the header is refused, so fW and fH alone do not tell whether
    // a recording is open; fplayback does.
    EXPECT_EQ(fW, r.width);
    EXPECT_EQ(fH, r.height);
    if (void* f = fplayback.exchange(nullptr)) FS_fclose(static_cast<FILE*>(f));
  }
  EXPECT_TRUE(LogHas("Invalid file format"));
  EXPECT_TRUE(LogHas("File native dimention is 4096x4096 MAGIC: ZORL"));
}

TEST_F(RecordingTest, ShortHeaderAndMissingFileAreRefused) {
  Bytes cut = Header(720, 480);
  // Ten of the twelve bytes: the height is gone entirely.
  cut.resize(10);
  EXPECT_FALSE(Open(cut));
  EXPECT_EQ(fplayback.load(), nullptr);
  EXPECT_FALSE(OpenRecording((path_ + ".missing").c_str()));
}

TEST_F(RecordingTest, HeaderOnlyEndsAtOnce) {
  ASSERT_TRUE(Open(Header(720, 480)));
  int last = 0;
  EXPECT_TRUE(ReadAll(&last).empty());
  EXPECT_EQ(last, -1);
  Bytes buffer(2054);
  EXPECT_EQ(ReadRecordingPacket(buffer), -1) << "the end stays the end";
}

// The reader looks for the next marker, so junk between records is skipped. Lengths from 1 to 2000
// are accepted; 0 and 2001 are not.
TEST_F(RecordingTest, RecordsJunkAndBadLengths) {
  Bytes file = Header(720, 480);
  file.insert(file.end(), {0x00, 0x11, 0xB5, 0xFF});  // junk before the first marker
  Record(file, 12, 1);
  Record(file, 2000, 2);
  // No body is written, so the next record's marker follows the length directly. Were the reader
  // to skip 2001 bytes, it would lose the good record behind it.
  Record(file, 2001, 0, 0);  // bad: its body is never read
  Record(file, 0, 0, 0);     // bad, silent in the same call
  Record(file, 1, 3);
  file.push_back(0x42);  // trailing junk
  ASSERT_TRUE(Open(file));
  int last = 0;
  auto got = ReadAll(&last);
  EXPECT_EQ(last, -1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 12u);
  EXPECT_EQ(got[0][0], 1);
  EXPECT_EQ(got[0][11], 12);
  EXPECT_EQ(got[1].size(), 2000u);
  // The pattern has wrapped by then: 2 + 1999 = 2001, which is 209 in a byte.
  EXPECT_EQ(got[1][1999], uint8_t(2 + 1999));
  EXPECT_EQ(got[2], Bytes{3});
  std::string log = LogText();
  EXPECT_NE(log.find("Bad packet in file, len=2001"), std::string::npos);
  // One call meets both bad records but reports only the first. Once it finds a good record it
  // logs the recovery with that packet's size.
  EXPECT_EQ(log.find("Bad packet in file, len=0"), std::string::npos);
  EXPECT_NE(log.find("recovered, packet size=1"), std::string::npos);
  EXPECT_EQ(log.find("File read error"), std::string::npos);
  EXPECT_NE(LastIDReceived.load(), 0);
}

TEST_F(RecordingTest, CutBodyAndCutLengthEndTheReading) {
  struct Row {
    const char* name;
    // Counted from the marker: 1 keeps the marker alone, 3 keeps two of the four length bytes, and
    // 5 + 100 keeps the full length with 100 of 300 body bytes. Only the last is reported as a
    // read error.
    size_t keep;  // bytes of the second record kept
    bool readError;
  } rows[] = {{"cut length", 3, false}, {"marker only", 1, false}, {"cut body", 5 + 100, true}};  // the log grows
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes file = Header(720, 480);
    Record(file, 20, 9);
    size_t second = file.size();
    Record(file, 300, 4);
    file.resize(second + r.keep);
    ASSERT_TRUE(Open(file));
    int last = 0;
    auto got = ReadAll(&last);
    EXPECT_EQ(last, -1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 20u);
    EXPECT_EQ(LogHas("File read error , expected packet size=300"), r.readError);
    if (void* f = fplayback.exchange(nullptr)) FS_fclose(static_cast<FILE*>(f));
  }
}

// Decides when the reader holds back although a record is waiting. Below 512 packets it reads on;
// from there the prebuffer, the video queue and the jitter reserve decide. The rows come in pairs
// that differ in the deciding value, such as 3 or 4 frames ready out of 4.
TEST_F(RecordingTest, PacingOnTheFilledBuffer) {
  struct Row {
    const char* name;
    int32_t held;
    uint32_t bytes;
    int need;
    uint32_t taken;  // Last_Decoded_Time_Stamp
    int video;       // video output exists
    int ready;       // its Frames_Ready of 4
    int32_t jitter;
    int result;      // 0 waited, else the packet length
    int needAfter;
  } rows[] = {
      {"few packets read at once", 511, 5000000, 0, 7, 0, 0, 5, 16, 0},
      {"prebuffer reached: wait", 512, 1000001, 1, 7, 0, 0, 5, 0, 0},
      {"rebuffer needs data: read", 600, 1000, 1, 7, 0, 0, 5, 16, 1},
      {"no video output: wait", 600, 1000, 0, 7, 0, 0, 5, 0, 0},
      {"nothing taken yet: read after the wait", 600, 1000, 0, 0, 0, 0, 5, 16, 0},
      {"video queue not full: read", 600, 1000, 0, 7, 1, 3, 5, 16, 0},
      {"video queue full: wait", 600, 1000, 0, 7, 1, 4, 5, 0, 0},
      {"past three quarters: wait", 26251, 1000, 0, 7, 1, 0, 5, 0, 0},
      {"jitter reserve above 512: read", 600, 1000, 0, 7, 0, 0, 700, 16, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes file = Header(720, 480);
    Record(file, 16, 1);
    ASSERT_TRUE(Open(file));
    // Only the counts are set; no packets lie behind them. The result is therefore down to the
    // pacing and not to the content of the buffer.
    ThreadedIndex = r.held;
    BytesInPacketBuffer = r.bytes;
    BYTES_PREBUFFER = 1000000;
    NeedRebuffer = r.need;
    Last_Decoded_Time_Stamp = r.taken;
    VideoSubsystemExists = r.video;
    Frames_Ready = r.ready;
    VideoMaxFramesInBuffer = 4;
    NETWORK_JITTER = r.jitter;
    Bytes buffer(2054);
    // The file holds one record of 16 bytes, so 16 means that it was read and 0 that the call
    // waited and left it for later.
    EXPECT_EQ(ReadRecordingPacket(buffer), r.result);
    EXPECT_EQ(NeedRebuffer.load(), r.needAfter);
    // The smallest reserve is updated in waiting calls too. Without error correction it is the
    // jitter plus 1.
    EXPECT_EQ(ext_JITTER_MIN_PACKETS.load(), r.jitter + 1);
    if (void* f = fplayback.exchange(nullptr)) FS_fclose(static_cast<FILE*>(f));
  }
  // With a group size the reserve must also cover the group: 5 + 4 + 2 = 11. The recording has no
  // records, so this shows that the value is set even by a call that finds the end.
  FEC_SIZE = 4;
  Bytes file = Header(720, 480);
  ASSERT_TRUE(Open(file));
  NETWORK_JITTER = 5;
  ThreadedIndex = 0;
  Bytes buffer(2054);
  EXPECT_EQ(ReadRecordingPacket(buffer), -1);
  EXPECT_EQ(ext_JITTER_MIN_PACKETS.load(), 5 + 4 + 2);
  FEC_SIZE = 0;
  Last_Decoded_Time_Stamp = 0;
}

}  // namespace
}  // namespace zorl::transport_test
