// ReadPacket: the jitter reserve, what leaves the buffer and how, the
// pacing of a reader that finds nothing ready, the retransmission requests
// and the learning of the parity group size.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Services/threads/thread_layer.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/retransmit_request.h"
#include "Services/log/log_output.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/parity.h"
#include "tests/support/wire_kit/receiver_replies.h"
#include "tests/transport/support/transport_fixture.h"

namespace {

using namespace zorl::receiver;
using zorl::transport_test::PatternPayload;
using zorl::transport_test::TransportTest;

constexpr uint8_t kVideo = kPayloadVideo420;

int Read(QV_RTP& header, std::vector<uint8_t>& out) {
  out.assign(kMaxPacketBytes, 0);
  return ReadPacket(out, header, 0);
}

int Read() {
  QV_RTP header{};
  std::vector<uint8_t> out;
  return Read(header, out);
}

TEST_F(TransportTest, NothingLeavesBeforeTheReserveIsFilled) {
  NETWORK_JITTER = 2000;
  EXPECT_EQ(JitterReserve(), 2001);
  for (int i = 0; i < 2001; ++i) File(uint16_t(1000 + i), kVideo, 100, 10);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(ThreadedIndex, 2001);
  File(3001, kVideo, 100, 10);
  QV_RTP h{};
  std::vector<uint8_t> out;
  EXPECT_EQ(Read(h, out), 10);
  EXPECT_EQ(h.SequenceNumber, 1000);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), PatternPayload(1000, 10));
  EXPECT_EQ(ThreadedIndex, 2001);
  EXPECT_EQ(BytesInPacketBuffer, 20010u);
}

TEST_F(TransportTest, BufferedBytesOrTheEndOfTheRecordingOverrideTheReserve) {
  NETWORK_JITTER = 2000;
  BYTES_PREBUFFER = 1000;
  for (int i = 0; i < 30; ++i) File(uint16_t(i), kVideo, 100, 100);  // 3000 bytes: not above 1000 + 2048
  EXPECT_EQ(Read(), 0);
  File(30, kVideo, 100, 48);  // 3048: still not above
  EXPECT_EQ(Read(), 0);
  File(31, kVideo, 100, 1);
  EXPECT_EQ(Read(), 100);

  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  BYTES_PREBUFFER = 1000000;
  File(7, kVideo, 100, 12);
  EXPECT_EQ(Read(), 0);
  EndOfVideoFile = 1;
  EXPECT_EQ(Read(), 12);
  EXPECT_EQ(Read(), 0);  // empty
}

TEST_F(TransportTest, ParityLengthensTheReserve) {
  struct Case {
    int jitter, fecSize, reserve;
  };
  const Case cases[] = {{5, 0, 6}, {5, 40, 47}, {2000, 40, 2042}, {40000, 0, 34990}, {34989, 10, 34990}};
  for (const Case& c : cases) {
    NETWORK_JITTER = c.jitter;
    FEC_SIZE = c.fecSize;
    EXPECT_EQ(JitterReserve(), c.reserve) << c.jitter << " " << c.fecSize;
  }
  NETWORK_JITTER = 10;
  FEC_SIZE = 40;
  for (int i = 0; i < 52; ++i) File(uint16_t(i), kVideo, 100, 4);
  EXPECT_EQ(Read(), 0);
  File(52, kVideo, 100, 4);
  EXPECT_EQ(Read(), 4);
}

TEST_F(TransportTest, RecentRepeatsAreConsumedOlderOnesHandedOut) {
  NETWORK_JITTER = 0;
  EndOfVideoFile = 1;
  for (uint16_t s = 1; s <= 10; ++s) File(s, kVideo, 100, 8);
  for (uint16_t s = 1; s <= 10; ++s) {
    QV_RTP h{};
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(h, out), 8);
    EXPECT_EQ(h.SequenceNumber, s);
  }
  struct Case {
    uint16_t seq;
    int length;
  };
  // The last handed out stays 10: consumed are 10, 9, 8, 7, 6.
  const Case cases[] = {{10, 0}, {7, 0}, {6, 0}, {5, 8}};
  for (const Case& c : cases) {
    File(c.seq, kVideo, 100, 8);
    QV_RTP h{};
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(h, out), c.length) << c.seq;
    EXPECT_EQ(ThreadedIndex, 0) << c.seq;
    if (c.length == 0) {
      File(11, kVideo, 100, 8), Read(), LastSeqRead = 10;  // back to "last = 10"
    }
  }
  EXPECT_TRUE(LogHas("DELAYED PACKET  seq#    7  seq1=10 (diff=3) SKIPPED"));
  // Across the wrap: after 1, 65535 is two below.
  LastSeqRead = 1;
  File(65535, kVideo, 100, 8);
  EXPECT_EQ(Read(), 0);
}

TEST_F(TransportTest, TheFirstPacketIsNeverTakenForARepeat) {
  NETWORK_JITTER = 0;
  EndOfVideoFile = 1;
  File(65534, kVideo, 100, 8);  // within four of 0xFFFF, the -1 of "none yet"
  EXPECT_EQ(Read(), 8);
}

TEST_F(TransportTest, EncryptedPayloadsLeaveEmpty) {
  NETWORK_JITTER = 0;
  EndOfVideoFile = 1;
  for (int type = 0xEB; type <= 0xF0; ++type) {
    File(uint16_t(type), uint8_t(type), 100, 20);
    QV_RTP h{};
    std::vector<uint8_t> out;
    int expected = type >= 0xEC && type <= 0xEF ? 0 : 20;
    EXPECT_EQ(Read(h, out), expected) << std::hex << type;
    EXPECT_EQ(h.PayloadType, type);
    EXPECT_EQ(h.SequenceNumber, type);
    EXPECT_EQ(ThreadedIndex, 0);
    EXPECT_EQ(BytesInPacketBuffer, 0u);
    if (expected == 0) {
      EXPECT_EQ(out[0], 0);  // nothing copied
    }
  }
  // A short payload: four bytes are copied, its length handed out.
  File(300, kVideo, 100, 2);
  QV_RTP h{};
  std::vector<uint8_t> out;
  EXPECT_EQ(Read(h, out), 2);
  EXPECT_EQ(out[0], PatternPayload(300, 2)[0]);
}

std::atomic<int> g_idleCalls{0};
void CountIdle(void*) { ++g_idleCalls; }

TEST_F(TransportTest, APlaybackReaderReturnsTenTimesThenWaitsForTheTick) {
  HANDLE tick = CreateEventHandle(nullptr, 0, 0, nullptr);
  SystemTimerEvent = tick;
  int recording = 0;
  fplayback = &recording;
  SetFSIdleForTest(&CountIdle);
  g_idleCalls = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Read(), 0);
  EXPECT_EQ(g_idleCalls, 10);
  std::atomic<bool> returned{false};
  std::thread eleventh([&] {
    Read();
    returned = true;
  });
  while (BlockedWaitersForTest(tick) == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  SetEvent(tick);
  eleventh.join();
  EXPECT_TRUE(returned);
  // The count starts again, and a ready call restarts it too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Read(), 0);
  NETWORK_JITTER = 0;
  File(1, kVideo, 100, 4);
  File(2, kVideo, 100, 4);
  EXPECT_EQ(Read(), 4);
  EXPECT_EQ(Read(), 0);  // one packet, reserve 1: not ready
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Read(), 0);
  std::thread again([&] { Read(); });
  while (BlockedWaitersForTest(tick) == 0) std::this_thread::yield();
  SetEvent(tick);
  again.join();
  SetFSIdleForTest(nullptr);
  fplayback = nullptr;
  SystemTimerEvent = nullptr;
  CloseHandle(tick);
}

std::vector<std::vector<uint8_t>> g_requests;
int CaptureRequest(const uint8_t* bytes, int length) {
  g_requests.emplace_back(bytes, bytes + length);
  return length;
}

// A reliable sender's stream: the requests it would be sent are kept in
// g_requests, from none.
void CaptureRequestsOfAReliableSender() {
  g_requests.clear();
  SendRequest = &CaptureRequest;
  EnableReliableIP = 1;
}

struct RequestCase {
  const char* name;
  uint16_t before, after;
  uint16_t firstMissing, count;
};

class RetransmitTest : public TransportTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RetransmitTest, AGapIsAskedForOnceAtEachCheckPoint) {
  const RequestCase& c = GetParam();
  CaptureRequestsOfAReliableSender();
  NETWORK_JITTER = 15;  // J = 16: check points at entries 12 and 8
  // Entries 0..11 end at "before", entry 12 begins at "after".
  uint16_t seq = uint16_t(c.before - 11);
  for (int i = 0; i < 12; ++i) File(seq++, kVideo, 100, 4);
  seq = c.after;
  for (int i = 0; i < 5; ++i) File(seq++, kVideo, 100, 4);
  ASSERT_EQ(ThreadedPacketHeader[12].SequenceNumber, c.after);
  // Read on, one in one out, until the gap has passed the head (the entry
  // after it leaves once the answer to the first read's request could have
  // landed).
  for (int i = 0; i < 14; ++i) {
    if (i == 12) AdvanceTestClock(100);
    ASSERT_GT(Read(), 0);
    File(seq++, kVideo, 100, 4);
  }
  // The gap is in the first buffer fill, asked for at the first read, and
  // again at each check point while it is still open.
  ASSERT_EQ(g_requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto request = zorl::wire::ParseRetransmitRequest(g_requests[i]);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->first_missing, c.firstMissing);
    EXPECT_EQ(request->missing_count, c.count);
    EXPECT_EQ(request->request_id, i);
  }
  char line[128];
  std::snprintf(line, sizeof line, "SENDING REQUEST(0): seq#%5d  seq1=%d (p.missing=%d) ind=12, ThreadedIndex=17",
                c.before, c.after, c.count);
  EXPECT_TRUE(LogHas(line)) << line;
  std::snprintf(line, sizeof line, "SENDING REQUEST(1): seq#%5d  seq1=%d (p.missing=%d) ind=8, ThreadedIndex=17",
                c.before, c.after, c.count);
  EXPECT_TRUE(LogHas(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Gaps, RetransmitTest,
                         testing::Values(RequestCase{"Plain", 100, 104, 101, 3},
                                         RequestCase{"AcrossTheWrap", 65534, 1, 65535, 2},
                                         RequestCase{"OneLostAtTheWrap", 65535, 1, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// (first missing, count) of each captured request.
std::vector<std::pair<int, int>> CapturedRequests() {
  std::vector<std::pair<int, int>> out;
  for (const auto& bytes : g_requests) {
    auto request = zorl::wire::ParseRetransmitRequest(bytes);
    if (request) out.emplace_back(request->first_missing, request->missing_count);
  }
  return out;
}

// Files the sequence numbers in order as a live receiver gets them,
// reading one packet out whenever the reserve is filled.
void Play(TransportTest& t, const std::vector<uint16_t>& seqs) {
  for (uint16_t s : seqs) {
    t.File(s, kVideo, 100, 4);
    Read();
  }
}

std::vector<uint16_t> SeqRun(int first, int count) {
  std::vector<uint16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(uint16_t(first + i));
  return out;
}

std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(TransportTest, APacketKeptTwiceIsNoGap) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    std::vector<std::pair<int, int>> requests;
  };
  const Case cases[] = {
      {"a repeat", Join({SeqRun(0, 51), {50}, SeqRun(51, 249)}), {}},
      {"a repeat across the wrap", Join({SeqRun(65436, 100), {65535}, SeqRun(0, 200)}), {}},
      {"a repeat before a gap", Join({SeqRun(0, 51), {50}, SeqRun(53, 247)}), {{51, 2}, {51, 2}}},
      {"a repeat after a gap", Join({SeqRun(0, 51), {53, 53}, SeqRun(54, 246)}), {{51, 2}, {51, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    AUTOJITTER = 0;  // repeats are kept, next to their twins
    NETWORK_JITTER = 40;
    LogLevel = 2;
    Play(*this, c.seqs);
    EXPECT_EQ(CapturedRequests(), c.requests);
    EXPECT_EQ(LogHas("DROP DETECTED"), !c.requests.empty());
  }
}

TEST_F(TransportTest, TheGapsOfTheFirstFillAreAskedForAtTheFirstRead) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;  // filed before the first read (J = 41)
    std::vector<std::pair<int, int>> requests;
  };
  const Case cases[] = {
      {"two gaps near the head", Join({SeqRun(0, 3), SeqRun(5, 10), SeqRun(20, 29)}), {{3, 2}, {15, 5}}},
      {"a gap across the wrap", Join({SeqRun(65520, 14), SeqRun(1, 28)}), {{65534, 3}}},
      {"a repeat and no gap", Join({SeqRun(0, 10), {9}, SeqRun(10, 31)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    AUTOJITTER = 0;
    NETWORK_JITTER = 40;
    for (uint16_t s : c.seqs) File(s, kVideo, 100, 4);
    ASSERT_EQ(ThreadedIndex, 42);
    EXPECT_GT(Read(), 0);
    EXPECT_EQ(CapturedRequests(), c.requests);
    // Nothing is asked again before the second request's time: these gaps
    // all lie below the check points.
    File(uint16_t(c.seqs.back() + 1), kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    EXPECT_EQ(CapturedRequests(), c.requests);
  }
  // A gap of the first fill that lies beyond the check points is asked
  // again there only while it is open.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closed before the check points" : "still open at the check points");
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    NETWORK_JITTER = 40;  // check points at entries 30 and 20
    Play(*this, Join({SeqRun(0, 35), SeqRun(37, 7)}));
    ASSERT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{35, 2}}));
    if (closes) File(35, kVideo, 100, 4), File(36, kVideo, 100, 4);
    Play(*this, SeqRun(44, 40));
    if (closes) {
      EXPECT_EQ(CapturedRequests().size(), 1u);
    } else {
      EXPECT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{35, 2}, {35, 2}, {35, 2}}));
    }
  }
}

// A request or its answer can be lost: a gap the walk asked for is asked for
// once more, if still open, at the first read after the delay.
TEST_F(TransportTest, AWalkedGapStillOpenIsAskedForASecondTime) {
  using Requests = std::vector<std::pair<int, int>>;
  for (bool firstCloses : {false, true}) {
    SCOPED_TRACE(firstCloses ? "the first gap closed meanwhile" : "both gaps still open");
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    AUTOJITTER = 0;
    NETWORK_JITTER = 40;  // check points at entries 30 and 20
    for (uint16_t s : Join({SeqRun(0, 3), SeqRun(5, 10), SeqRun(20, 29)})) File(s, kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    ASSERT_EQ(CapturedRequests(), (Requests{{3, 2}, {15, 5}}));
    if (firstCloses) File(3, kVideo, 100, 4), File(4, kVideo, 100, 4);
    // Not before 100 ms (the test clock moves only when told).
    AdvanceTestClock(99);
    File(49, kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    ASSERT_EQ(CapturedRequests(), (Requests{{3, 2}, {15, 5}}));
    AdvanceTestClock(1);
    File(50, kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    Requests expected{{3, 2}, {15, 5}};
    if (!firstCloses) expected.push_back({3, 2});
    expected.push_back({15, 5});
    EXPECT_EQ(CapturedRequests(), expected);
    // Twice is all: later reads leave the open gap to the sender.
    for (uint16_t s = 51; s < 56; ++s) {
      AdvanceTestClock(100);
      File(s, kVideo, 100, 4);
      EXPECT_GT(Read(), 0);
    }
    EXPECT_EQ(CapturedRequests(), expected);
  }
}

// While the frame ring is full nothing is read; the buffer grows past its
// reserve and the excess leaves at once when reading resumes, too soon for a
// request made then. The arrivals are walked while reads wait.
TEST_F(TransportTest, GapsThatArriveWhileReadsWaitAreAskedForThen) {
  using Requests = std::vector<std::pair<int, int>>;
  auto held = [] {
    EnterCriticalSection(&R_THREAD);
    CheckRetransmitRequestsWhileHeld();
    LeaveCriticalSection(&R_THREAD);
  };
  CaptureRequestsOfAReliableSender();
  AUTOJITTER = 0;
  NETWORK_JITTER = 40;
  held();  // before the first ready read: the read's own walk covers the buffer
  for (uint16_t s : SeqRun(0, 42)) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  EXPECT_TRUE(CapturedRequests().empty());
  // Reads wait; 60 and 61 are lost, and 190 among the newest 64 entries.
  for (uint16_t s : Join({SeqRun(42, 18), SeqRun(62, 128), SeqRun(191, 20)})) File(s, kVideo, 100, 4);
  AdvanceTestClock(20);
  held();
  EXPECT_EQ(CapturedRequests(), (Requests{{60, 2}}));
  held();  // not again within 20 ms, nor once walked
  AdvanceTestClock(20);
  held();
  EXPECT_EQ(CapturedRequests(), (Requests{{60, 2}}));
  for (uint16_t s : SeqRun(211, 64)) File(s, kVideo, 100, 4);
  AdvanceTestClock(20);
  held();
  EXPECT_EQ(CapturedRequests(), (Requests{{60, 2}, {190, 1}}));
  // 100 ms after the first of them, the open gaps are asked for once more.
  File(60, kVideo, 100, 4);
  File(61, kVideo, 100, 4);
  AdvanceTestClock(60);
  held();
  EXPECT_EQ(CapturedRequests(), (Requests{{60, 2}, {190, 1}, {190, 1}}));
  AdvanceTestClock(200);
  held();
  EXPECT_EQ(CapturedRequests(), (Requests{{60, 2}, {190, 1}, {190, 1}}));
  // Without a reliable-IP sender nothing is asked.
  ResetTransport();
  g_requests.clear();
  SendRequest = nullptr;
  EnableReliableIP = 1;
  NETWORK_JITTER = 40;
  for (uint16_t s : Join({SeqRun(0, 42), SeqRun(43, 100)})) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  AdvanceTestClock(20);
  held();
  EXPECT_TRUE(g_requests.empty());
}

TEST_F(TransportTest, GapsThatArriveWhileTheBufferFillsAreAskedForOnce) {
  // The first reads are ready by the buffered bytes; then nothing is read
  // until the buffer holds its reserve. What came in between sits below the
  // check points (30 and 20 of J = 41) and never passes them.
  CaptureRequestsOfAReliableSender();
  NETWORK_JITTER = 40;
  BYTES_PREBUFFER = 0;
  for (uint16_t s : Join({SeqRun(0, 4), SeqRun(5, 2)})) File(s, kVideo, 100, 1000);
  EXPECT_GT(Read(), 0);  // ready by bytes: the gap 4 -> 5 is asked for
  BYTES_PREBUFFER = 1000000;
  for (uint16_t s : Join({SeqRun(7, 5), SeqRun(13, 30)})) File(s, kVideo, 100, 4);
  EXPECT_EQ(Read(), 0);  // not ready yet: 40 entries
  File(43, kVideo, 100, 4);
  File(44, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);  // 42 entries: the gap 11 -> 13 at entry 10 is asked for
  EXPECT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{4, 1}, {12, 1}}));
  // The answers land (the entry after an open gap just asked for would wait
  // for them).
  File(4, kVideo, 100, 4);
  File(12, kVideo, 100, 4);
  // The buffer has passed the second check point: from now on only the
  // check points ask, each once, for a gap that passes them.
  Play(*this, Join({SeqRun(45, 5), SeqRun(51, 40)}));
  EXPECT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{4, 1}, {12, 1}, {50, 1}, {50, 1}}));
  // Reads ready for another reason (here the end of a recording, then the
  // buffered bytes) drain the buffer below the check points; a gap that
  // lands there now is the check points' business alone (the buffer no
  // longer fills): not walked.
  EndOfVideoFile = 1;
  while (ThreadedIndex > 5) ASSERT_GT(Read(), 0);
  EndOfVideoFile = 0;
  BYTES_PREBUFFER = 0;
  for (uint16_t s : Join({{91}, SeqRun(93, 3)})) File(s, kVideo, 100, 1000);
  EXPECT_GT(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{4, 1}, {12, 1}, {50, 1}, {50, 1}}));
}

// The sequence number handed out by a read, or -1 when nothing left.
int ReadSeq() {
  QV_RTP header{};
  std::vector<uint8_t> out;
  return Read(header, out) > 0 ? int(header.SequenceNumber) : -1;
}

// While the buffer fills, nothing is read; a gap seen then is asked for at
// once (every 20 ms, the newest 64 entries left to reordering), not at the
// first ready read, which hands out the head right away.
TEST_F(TransportTest, GapsAreAskedForWhileTheBufferFills) {
  using Requests = std::vector<std::pair<int, int>>;
  CaptureRequestsOfAReliableSender();
  AUTOJITTER = 0;
  NETWORK_JITTER = 600;  // J = 601: nothing is ready while these arrive
  // 10 is lost: the gap ends at entry 10.
  for (uint16_t s : Join({SeqRun(0, 10), SeqRun(11, 63)})) File(s, kVideo, 100, 4);
  ASSERT_EQ(ThreadedIndex, 73);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  File(74, kVideo, 100, 4);  // 74 entries: entry 10 is among the newest 64
  EXPECT_EQ(Read(), 0);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  EXPECT_TRUE(CapturedRequests().empty());
  File(75, kVideo, 100, 4);  // 75 entries: entry 10 leaves the newest 64
  EXPECT_EQ(Read(), 0);
  EXPECT_TRUE(CapturedRequests().empty());  // walked 0 ms ago
  AdvanceTestClock(19);
  EXPECT_EQ(Read(), 0);
  EXPECT_TRUE(CapturedRequests().empty());
  AdvanceTestClock(1);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (Requests{{10, 1}}));
  EXPECT_TRUE(LogHas("SENDING REQUEST(0): seq#    9  seq1=11 (p.missing=1) ind=10, ThreadedIndex=75")) << LogText();
  // Not asked again by a later walk, nor at the first ready read.
  for (uint16_t s : Join({SeqRun(76, 30), SeqRun(107, 100)})) File(s, kVideo, 100, 4);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (Requests{{10, 1}, {106, 1}}));
  // More than 100 gaps in one walk: the first 100 are asked for, all of
  // them once; the walk goes on over every entry below the newest 64.
  // 200 more entries, every other one lost: 135 gaps below the newest 64.
  for (int i = 0; i < 200; ++i) File(uint16_t(207 + 2 * i), kVideo, 100, 4);
  ASSERT_EQ(ThreadedIndex, 405);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  auto requests = CapturedRequests();
  ASSERT_EQ(requests.size(), 102u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(requests[2 + i], std::make_pair(int(208 + 2 * i), 1));
  EXPECT_TRUE(LogHas("buffer fill: 135 gaps, the first 100 asked for again")) << LogText();
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(CapturedRequests().size(), 102u);
  // The second request for the walked gaps, 100 ms after the first, goes
  // no further than the walks went: a newer gap is the next walk's, asked
  // once.
  ResetTransport();
  CaptureRequestsOfAReliableSender();
  NETWORK_JITTER = 600;
  for (uint16_t s : Join({SeqRun(0, 10), SeqRun(11, 70)})) File(s, kVideo, 100, 4);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (Requests{{10, 1}}));
  for (uint16_t s : Join({SeqRun(81, 10), SeqRun(92, 109)})) File(s, kVideo, 100, 4);
  AdvanceTestClock(100);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (Requests{{10, 1}, {10, 1}, {91, 1}}));
  // Without a reliable-IP sender nothing is asked while the buffer fills.
  ResetTransport();
  g_requests.clear();
  SendRequest = nullptr;
  EnableReliableIP = 1;
  NETWORK_JITTER = 300;
  for (uint16_t s : Join({SeqRun(0, 10), SeqRun(11, 90)})) File(s, kVideo, 100, 4);
  AdvanceTestClock(20);
  EXPECT_EQ(Read(), 0);
  EXPECT_TRUE(g_requests.empty());
}

// A gap asked for at the first ready read lies near the head: the entry
// after it waits up to 100 ms for the answer, and the gap is filled in time
// even when the head is read 1 ms later.
TEST_F(TransportTest, TheEntryAfterAGapJustAskedForWaitsForTheAnswer) {
  using Requests = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;  // filed before the first read (J = 41)
    std::vector<uint16_t> answer;
    int answerAfterMs;           // -1: never answered
    std::vector<int> handedOut;  // the reads, 1 ms apart, then 100 ms on
  };
  const Case cases[] = {
      {"a gap in the first frame, answered", Join({SeqRun(0, 3), SeqRun(5, 39)}), {3, 4}, 4, {0, 1, 2, -1, 3, 4, 5, 6}},
      {"a gap at the very first entries", Join({{0}, SeqRun(2, 41)}), {1}, 2, {0, -1, 1, 2, 3, 4, 5, 6}},
      {"a gap never answered", Join({SeqRun(0, 3), SeqRun(5, 39)}), {}, -1, {0, 1, 2, -1, -1, -1, -1, -1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    AUTOJITTER = 0;
    NETWORK_JITTER = 40;
    for (uint16_t s : c.seqs) File(s, kVideo, 100, 4);
    std::vector<int> handedOut;
    uint16_t next = uint16_t(c.seqs.back() + 1);
    for (int ms = 0; handedOut.size() + 1 < c.handedOut.size(); ++ms) {
      if (ms == c.answerAfterMs) {
        for (uint16_t s : c.answer) File(s, kVideo, 100, 4);
      }
      int seq = ReadSeq();
      handedOut.push_back(seq);
      if (seq >= 0) File(next++, kVideo, 100, 4);
      AdvanceTestClock(1);
    }
    // 100 ms after the request, the entry leaves, answered or not.
    AdvanceTestClock(100 - uint32_t(handedOut.size()));
    handedOut.push_back(ReadSeq());
    EXPECT_EQ(handedOut, c.handedOut);
    ASSERT_FALSE(CapturedRequests().empty());
  }
  // The wait ends 100 ms after the request, not 1 ms later.
  for (uint32_t waited : {99u, 100u}) {
    SCOPED_TRACE(waited);
    ResetTransport();
    CaptureRequestsOfAReliableSender();
    NETWORK_JITTER = 40;
    for (uint16_t s : Join({{0}, SeqRun(2, 41)})) File(s, kVideo, 100, 4);
    EXPECT_EQ(ReadSeq(), 0);
    EXPECT_EQ(CapturedRequests(), (Requests{{1, 1}}));
    File(43, kVideo, 100, 4);  // the reserve stays filled
    AdvanceTestClock(waited);
    EXPECT_EQ(ReadSeq(), waited < 100 ? -1 : 2);
  }
  // The end of a recording, or no reliable-IP sender: nothing waits.
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant == 0 ? "end of the recording" : "no sender");
    ResetTransport();
    g_requests.clear();
    SendRequest = variant == 0 ? &CaptureRequest : nullptr;
    EnableReliableIP = 1;
    NETWORK_JITTER = 40;
    for (uint16_t s : Join({{0}, SeqRun(2, 41)})) File(s, kVideo, 100, 4);
    EXPECT_EQ(ReadSeq(), 0);
    File(43, kVideo, 100, 4);
    if (variant == 0) EndOfVideoFile = 1;
    EXPECT_EQ(ReadSeq(), 2);
  }
}

TEST_F(TransportTest, AResetAsksForTheFirstFillAgain) {
  CaptureRequestsOfAReliableSender();
  NETWORK_JITTER = 40;
  for (uint16_t s : Join({SeqRun(0, 5), SeqRun(6, 37)})) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  EnterCriticalSection(&R_THREAD);
  ResetTransportState();
  LeaveCriticalSection(&R_THREAD);
  EnableReliableIP = 1;
  NETWORK_JITTER = 40;
  FEC_SIZE = 0;
  for (uint16_t s : Join({SeqRun(100, 5), SeqRun(108, 37)})) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  EXPECT_EQ(CapturedRequests(), (std::vector<std::pair<int, int>>{{5, 1}, {105, 3}}));
}

TEST_F(TransportTest, AFirstFillOfManyGapsSendsABoundedNumberOfRequests) {
  CaptureRequestsOfAReliableSender();
  NETWORK_JITTER = 400;
  uint16_t seq = 0;
  for (int i = 0; i < 402; ++i, seq = uint16_t(seq + 2)) File(seq, kVideo, 100, 4);  // every other one lost
  EXPECT_GT(Read(), 0);
  // The first 100 gaps of the fill, then the two check points (entries 300
  // and 200) as on every read.
  auto requests = CapturedRequests();
  ASSERT_EQ(requests.size(), 102u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(requests[i], std::make_pair(int(2 * i + 1), 1));
  EXPECT_EQ(requests[100], std::make_pair(599, 1));
  EXPECT_EQ(requests[101], std::make_pair(399, 1));
  EXPECT_TRUE(LogHas("buffer fill: 401 gaps, the first 100 asked for again")) << LogText();
  // Without a reliable-IP sender the fill is not walked at all.
  for (int reliable : {0, 1}) {
    size_t logStart = LogText().size();
    ResetTransport();
    g_requests.clear();
    EnableReliableIP = reliable;
    SendRequest = reliable ? nullptr : &CaptureRequest;
    NETWORK_JITTER = 400;
    seq = 0;
    for (int i = 0; i < 402; ++i, seq = uint16_t(seq + 2)) File(seq, kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    EXPECT_TRUE(g_requests.empty());
    std::string log = LogText().substr(logStart);
    EXPECT_EQ(log.find("buffer fill"), std::string::npos);
    size_t lines = 0;
    for (size_t at = log.find("SENDING REQUEST"); at != std::string::npos; at = log.find("SENDING REQUEST", at + 1))
      ++lines;
    EXPECT_LE(lines, 2u);  // at most the check points' own lines
  }
}

TEST_F(TransportTest, NoRequestWithoutReliableIp) {
  g_requests.clear();
  SendRequest = &CaptureRequest;
  NETWORK_JITTER = 15;
  for (uint16_t s = 0; s < 12; ++s) File(s, kVideo, 100, 4);
  for (uint16_t s = 20; s < 25; ++s) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  EXPECT_TRUE(g_requests.empty());
  // With the setting on but no sender, nothing is sent and nothing breaks.
  EnableReliableIP = 1;
  SendRequest = nullptr;
  File(25, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);
  EXPECT_EQ(IP_SendRequestPacket(reinterpret_cast<const uint8_t*>("1234567"), 7), 0);  // no socket
}

TEST_F(TransportTest, ParityPacketsTeachTheGroupSize) {
  NETWORK_JITTER = 3;
  EndOfVideoFile = 1;  // every read is ready, whatever the reserve grows to
  FEC_Shuffle = 2;
  NO_FEC_COUNT = 77;
  auto parity = [](uint8_t type, uint8_t groupByte) {
    std::vector<uint8_t> p(8, 0);
    p[2] = groupByte;
    return p;
  };
  struct Step {
    uint8_t type;
    uint8_t groupByte;
    int fecPackets;  // FEC_Packets before the step
    int encrease, fecSize;
    const char* line;  // printed when the size grew
  };
  const Step steps[] = {
      {kPayloadXorParity, 5, 3, 6, 12, "FEC increase 6 (old=0), FEC_SIZE=12"},
      {kPayloadXorParity, 3, 1, 6, 12, nullptr},                 // smaller: nothing
      {kPayloadXorParity, 6, 1, 7, 14, "FEC increase 7 (old=6), FEC_SIZE=14"},  // n >= FEC_ENCREASE
      {kPayloadErasureParity, 4, 2, 7, 14, nullptr},            // 4 + 2 = 6, not above 7
      {kPayloadErasureParity, 8, 2, 10, 20, "FEC increase 10 (old=7), FEC_SIZE=20"},
  };
  uint16_t seq = 0;
  for (const Step& s : steps) {
    FEC_Packets = s.fecPackets;
    File(seq++, kVideo, 100, 4);
    File(zorl::wire::Packet{{seq++, 0, s.type, 100}, parity(s.type, s.groupByte)});
    for (int i = 0; i < 3; ++i) File(seq++, kVideo, 100, 4);
    EXPECT_GT(Read(), 0);
    EXPECT_EQ(FEC_ENCREASE, s.encrease) << int(s.groupByte);
    EXPECT_EQ(FEC_SIZE, s.fecSize) << int(s.groupByte);
    EXPECT_EQ(NO_FEC_COUNT, 0);
    if (s.line) {
      EXPECT_TRUE(LogHas(s.line)) << s.line;
    }
    if (s.type == kPayloadXorParity) {
      EXPECT_EQ(FEC_Packets, 1);
    }
    // Empty the buffer for the next step.
    EnterCriticalSection(&R_THREAD);
    ResetPacketBuffer();
    LeaveCriticalSection(&R_THREAD);
    NO_FEC_COUNT = 77;
  }
  // FEC_SIZE is never lowered here.
  FEC_SIZE = 100;
  File(seq++, kVideo, 100, 4);
  File(zorl::wire::Packet{{seq++, 0, kPayloadXorParity, 100}, parity(kPayloadXorParity, 200)});
  for (int i = 0; i < 3; ++i) File(seq++, kVideo, 100, 4);
  NETWORK_JITTER = 200;
  EXPECT_GT(Read(), 0);
  EXPECT_EQ(FEC_ENCREASE, 201);
  EXPECT_EQ(FEC_SIZE, 402);
  FEC_SIZE = 1000;
  EXPECT_GT(Read(), 0);
  EXPECT_EQ(FEC_SIZE, 1000);
}

TEST_F(TransportTest, AGapIsReportedOncePerSequenceNumber) {
  NETWORK_JITTER = 0;
  EndOfVideoFile = 1;
  gSliceID = 3;
  for (uint16_t s : {1, 2, 5, 6}) File(s, kVideo, 100, 4);
  EXPECT_GT(Read(), 0);  // head 1; gap 2 -> 5 at entry 2, beyond the window of 1 + 4? no: limit 4
  EXPECT_GT(Read(), 0);
  std::string log = LogText();
  size_t at = log.find("DROP DETECTED       seq#    2  seq1=5 (p.missing=2) ind=");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("[ID=3]", at), std::string::npos);
  EXPECT_EQ(log.find("DROP DETECTED", at + 1), std::string::npos);  // the second read saw the same gap
}

}  // namespace
