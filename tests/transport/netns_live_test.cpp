// The receiver's sockets against zorl-send across two network namespaces
// joined by veth pairs (tests/netns.sh pair): this program runs in the
// receiving namespace and starts zorl-send in the peer namespace. Unicast,
// multicast, two interfaces, MPUDP with acknowledgements and TCP each must
// deliver exactly the packets of the recording.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/sockets/tcp_connections.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/recording_builder.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;

// Plays a generated recording of 120 packets through real sockets and compares what arrives with
// the packets that went in. A test first calls IP_InitSocket, which installs the receive
// functions, then Receive, which runs one thread per installed function while the sender process
// plays the temporary recording file. The threads collect packets in got_, and the test checks
// them together with the sender's exit status and printed counters. Without ZORL_NETNS_PEER in the
// environment the tests are skipped.
constexpr int kPackets = 120;
// Serves both as the receiver's overall latency and as the sender's --ack-latency argument, so the
// sender has a known value to check acknowledgements against.
constexpr int kLatency = 4660;

// Gives the same bytes on each call, so tests can build the expected packets anew instead of
// keeping those written to the file. Sequence numbers run from 0, the metadata packet, to 119.
std::vector<Bytes> RecordingPackets() {
  std::vector<Bytes> out;
  wire::Metadata m;
  m.fec = {0, 0, 0, 0};
  m.tags = {wire::TagText(0x91, "netns"), wire::TagU32(0x30, 777)};
  out.push_back(wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{0, 3, wire::kTypeMetadata, 1000}, m)));
  for (int i = 1; i < kPackets; ++i) {
    // Sizes vary between 40 and 1339 bytes: packet 1 has 40 + 97 = 137, packet 13 has 1301, and
    // packet 14 wraps round to 98.
    Bytes payload(size_t(40 + (i * 97) % 1300));
    // The first byte, i * 31 modulo 256, is different for each of the packets, so mixed-up
    // payloads cannot compare equal.
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(i * 31 + k);
    out.push_back(wire::BuildPacket(wire::Packet{wire::PacketHeader{uint16_t(i), 3, 0x01, uint32_t(1000 + i)}, payload}));
  }
  return out;
}

// mkstemp writes the final name into the array, which is why it is not a string constant. The
// caller owns the file and has to unlink it. The checks are EXPECT because ASSERT cannot be used
// in a function that returns a value.
std::string WriteRecording() {
  std::vector<wire::RecordingRecord> records;
  for (const Bytes& p : RecordingPackets()) records.push_back(wire::PacketRecord(p));
  Bytes file = wire::RecordingFile(wire::RecordingHeader{}, records);
  char name[] = "/tmp/zorl_netns_recording_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  return name;
}

struct SenderRun {
  // Stays -1 if the command could not be started, and is also -1 if it did not exit normally, so a
  // test for 0 covers those cases too.
  int status = -1;
  std::string output;
};

// Runs zorl-send in the peer namespace; returns when it has ended.
SenderRun RunSender(const std::string& arguments) {
  // getenv must not return null here, which the skip in SetUp takes care of. Standard error is
  // merged in so that a failing test can print the sender's messages.
  std::string command = std::string("ip netns exec ") + std::getenv("ZORL_NETNS_PEER") + " " + ZORL_SEND + " " +
                        arguments + " 2>&1";
  SenderRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) run.output += line;
  // Reading to the end of the output comes first, so the sender cannot block on a full pipe while
  // pclose waits for it.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class NetnsLiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves recording_ empty, which tells TearDownTestSuite that there is no file to remove.
    if (std::getenv("ZORL_NETNS_PEER") == nullptr) return;
    char name[] = "/tmp/zorl_netns_prefs_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    setenv("ZORL_PREFS", name, 1);
    CreateTransportLocksForTest();
    recording_ = WriteRecording();
  }
  static void TearDownTestSuite() {
    if (!recording_.empty()) unlink(recording_.c_str());
  }
  void SetUp() override {
    if (std::getenv("ZORL_NETNS_PEER") == nullptr) GTEST_SKIP() << "needs the namespaces of tests/netns.sh pair";
    ResetStreamTableForTest();
    Server_IP[0] = 0;
    isTCP = 0;
    OverallLatencySource = [] { return kLatency; };
    // Puts back the function saved at program start, so a replacement made during an earlier test
    // does not carry over.
    SendAcknowledgement = saved_;
  }
  void TearDown() override {
    // Runs after a skipped SetUp as well, so it must not depend on a socket having been opened.
    IP_Close();
    isTCP = 0;
    ReceivePacket = nullptr;
    ReceivePacketB = nullptr;
    OverallLatencySource = nullptr;
  }

  // Receives on every installed receive function while zorl-send runs,
  // then until 300 ms pass without a datagram.
  // midway, when given, runs once the sender has been quiet for 250 ms.
  SenderRun Receive(const std::string& arguments, int prefix = 0, std::function<void()> midway = {}) {
    std::atomic<bool> senderDone{false};
    std::atomic<uint32_t> lastData{0};
    std::mutex lock;
    auto start = std::chrono::steady_clock::now();
    auto nowMs = [&] {
      return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    // Each thread has its own buffer and target vector but shares lock and lastData, so traffic on
    // either function keeps both threads going. The receive function has to return now and then
    // without data, or the loop would never see the end condition.
    auto loop = [&](ReceiveFunction f, std::vector<Bytes>* into) {
      std::vector<uint8_t> buffer(kReceiveBufferBytes);
      while (!senderDone || nowMs() - lastData < 300) {
        int n = f(buffer);
        if (n <= 0) continue;
        lastData = nowMs();
        std::lock_guard<std::mutex> g(lock);
        // Drops the bytes in front of the packet, 5 in the MPUDP test, so that got_ holds bare
        // packets that compare with the recording.
        into->emplace_back(buffer.begin() + prefix, buffer.begin() + n);
      }
    };
    got_[0].clear();
    got_[1].clear();
    std::vector<std::thread> threads;
    threads.emplace_back(loop, ReceivePacket.load(), &got_[0]);
    if (ReceivePacketB.load()) threads.emplace_back(loop, ReceivePacketB.load(), &got_[1]);
    std::thread helper;
    if (midway) {
      // After the sender went quiet: everything it sends before lingering
      // has been sent.
      helper = std::thread([&] {
        // Polls every 20 ms until something has arrived and 250 ms have passed since. The 5 s
        // limit, counted from the start of Receive, keeps the helper from waiting for ever if
        // nothing arrives.
        do std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while ((IP_UDP_LastReceived == 0 || timeGetTime() - IP_UDP_LastReceived < 250) && nowMs() < 5000);
        midway();
      });
    }
    SenderRun run = RunSender(arguments + " " + recording_);
    if (helper.joinable()) helper.join();
    // Must come before senderDone: with an old lastData a thread could see the sender finished and
    // stop at once, losing datagrams still queued in the socket. This way the full 300 ms count
    // from the sender's end.
    lastData = nowMs();
    senderDone = true;
    for (auto& t : threads) t.join();
    return run;
  }

  static std::string recording_;
  static inline AcknowledgementSendFunction saved_ = SendAcknowledgement.load();
  // Index 0 belongs to ReceivePacket, index 1 to ReceivePacketB, which stays empty with a single
  // interface.
  std::vector<Bytes> got_[2];
};
std::string NetnsLiveTest::recording_;

TEST_F(NetnsLiveTest, UnicastDeliversExactlyTheRecording) {
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  EXPECT_STREQ(Local_IP, "192.0.2.1");
  SenderRun run = Receive("--to 192.0.2.1:1770 --from 192.0.2.2:4000 --speed 1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("packets=120 sent=120"), std::string::npos) << run.output;
  // Compares whole vectors, so a lost, repeated, altered or reordered packet fails the test.
  EXPECT_EQ(got_[0], RecordingPackets());
}

TEST_F(NetnsLiveTest, MulticastDeliversExactlyTheRecording) {
  ASSERT_EQ(IP_InitSocket("239.7.7.7", "", 1770, ""), 1);
  SenderRun run = Receive("--to 239.7.7.7:1770 --from 192.0.2.2:4001 --speed 1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(got_[0], RecordingPackets());
}

TEST_F(NetnsLiveTest, MpudpAcknowledgementsAreCheckedByTheSender) {
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  // The 5 in --mpudp matches the prefix argument of Receive. The sender itself checks the
  // acknowledgements, and its summary must show one for each of the 120 packets and no errors.
  SenderRun run = Receive("--to 192.0.2.1:1770 --from 192.0.2.2:4002 --speed 1 --mpudp 5 --ack --ack-latency " +
                              std::to_string(kLatency),
                          5);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("acks=120 ack_errors=0"), std::string::npos) << run.output;
  EXPECT_EQ(got_[0], RecordingPackets());
}

// Turns the packets into a set, so order and repeats no longer matter. Byte 3 is looked at only
// when interface information is to be left out.
std::set<Bytes> Unique(const std::vector<Bytes>& packets, bool withInfo) {
  std::set<Bytes> out;
  for (const Bytes& p : packets)
    if (withInfo || p[3] != wire::kTypeInterfaceInfo) out.insert(p);
  return out;
}

// Reads a number from the sender's summary: for " lost=7" the offset is 4 + 2, past the space, the
// key and the equals sign. The leading space keeps a key from matching the tail of a longer one. A
// missing key gives the largest size_t.
size_t Count(const std::string& summary, const std::string& key) {
  size_t at = summary.find(" " + key + "=");
  return at == std::string::npos ? size_t(-1) : size_t(std::stoul(summary.substr(at + key.size() + 2)));
}

TEST_F(NetnsLiveTest, RetransmissionRequestsRecoverSeededLosses) {
  ASSERT_EQ(IP_InitSocket("", "", 1770, "192.0.2.2"), 1);
  ASSERT_NE(SendRequest.load(), nullptr);
  // The request goes out once the sender has been quiet for 250 ms, well inside the 1500 ms it
  // lingers to answer.
  SenderRun run = Receive("--to 192.0.2.1:1770 --from 192.0.2.2:4004 --speed 1 --loss 30 --seed 5 --linger 1500", 0,
                          [] {
                            // The whole recording, once.
                            const uint8_t request[7] = {0xFB, 0, 0, kPackets, 0, 9, 0};
                            SendRequest.load()(request, 7);
                          });
  EXPECT_EQ(run.status, 0) << run.output;
  // Without a single loss the comparison at the end would say nothing about recovery.
  ASSERT_GT(Count(run.output, "lost"), 0u) << run.output;
  EXPECT_EQ(Count(run.output, "requests"), 1u) << run.output;
  EXPECT_EQ(Count(run.output, "retransmitted"), size_t(kPackets)) << run.output;
  std::vector<Bytes> all = RecordingPackets();
  // Packets that were not lost arrive a second time with the retransmission, so only the sets can
  // be compared.
  EXPECT_EQ(Unique(got_[0], true), std::set<Bytes>(all.begin(), all.end()));
}

TEST_F(NetnsLiveTest, InterfaceInformationAndSeededReorderingAndDuplication) {
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  SenderRun run =
      Receive("--to 192.0.2.1:1770 --from 192.0.2.2:4005 --speed 1 --info-every 10 --reorder 10 --duplicate 10 --seed 4");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<Bytes> all = RecordingPackets();
  EXPECT_EQ(Unique(got_[0], false), std::set<Bytes>(all.begin(), all.end()));
  size_t info = 0;
  for (const Bytes& p : got_[0]) info += p[3] == wire::kTypeInterfaceInfo;
  EXPECT_EQ(info, Count(run.output, "info"));
  // 120 / 20 = 6, half of what one information packet per 10 packets would give, so the exact
  // spacing is not tested.
  EXPECT_GE(info, size_t(kPackets / 20));
  // Duplicates are part of both numbers: each copy is stored in got_ and counted by the sender as
  // sent.
  EXPECT_EQ(got_[0].size() - info, Count(run.output, "sent"));
  EXPECT_GT(Count(run.output, "duplicated"), 0u);
  EXPECT_GT(Count(run.output, "reordered"), 0u);
  EXPECT_NE(got_[0], all) << "the order was changed";
}

TEST_F(NetnsLiveTest, DualInterfaceMakesOneStreamOfTwoFlowsOnTwoThreads) {
  if (std::string(std::getenv("ZORL_NETNS_LINKS")) != "2") GTEST_SKIP() << "needs two links";
  ASSERT_EQ(IP_InitSocket("", "dual", 1770, ""), 1);
  EXPECT_STREQ(Local_IP2, "198.51.100.1");
  ASSERT_NE(ReceivePacketB.load(), nullptr);
  SenderRun run = Receive("--from 192.0.2.2:4003 --to 192.0.2.1:1770 --from 198.51.100.2:4003 --to 198.51.100.1:1770 "
                          "--speed 1");
  EXPECT_EQ(run.status, 0) << run.output;
  // The two address pairs must end up as one accepted source with two flows, not as two sources.
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_Accepted_Ext[0], 2);
  // Each thread plays its own flow's copy of every packet.
  EXPECT_EQ(got_[0], RecordingPackets());
  EXPECT_EQ(got_[1], RecordingPackets());
}

TEST_F(NetnsLiveTest, TcpSplitPrefixesAndAnOverLengthPrefix) {
  // Has to be set before IP_InitSocket, which opens the sockets; SetUp has put it back to 0.
  isTCP = 1;
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  SenderRun run = Receive("--tcp --to 192.0.2.1:1770 --speed 1 --split-prefix --bad-prefix 4000");
  EXPECT_EQ(run.status, 0) << run.output;
  // The length prefixes are not part of what the receive function returns, hence no prefix
  // argument above, and the over-length one must leave no trace among the packets.
  EXPECT_EQ(got_[0], RecordingPackets());
}

TEST_F(NetnsLiveTest, A101stConnectionIsClosedAtOnce) {
  isTCP = 1;
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  FILE* logFile = std::tmpfile();
  ASSERT_NE(logFile, nullptr);
  LogFile = logFile;
  // The sender holds its connections open for 5 s: a connection left in the
  // listen queue (backlog 24) is taken only on the client's retry, and must
  // still find the 100 places taken when it comes.
  SenderRun run = Receive("--tcp --to 192.0.2.1:1770 --speed 0 --linger 5000 --connections 101");
  // The listening thread may reach the 101st connection after the sender
  // has gone: read the log (flushed line by line) through a handle of its
  // own until the refusal shows, for at most 10 s.
  const std::string refusal = "TCP connection refused: all 100 connection places are in use";
  std::string log;
  // The first pass reads at once, later ones after 50 ms each. Opening the file anew through /proc
  // gives a separate read position, so the log's own write position is not moved.
  for (int waited = 0; waited < 10000 && log.find(refusal) == std::string::npos; waited += 50) {
    if (waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in("/proc/self/fd/" + std::to_string(fileno(logFile)), std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Cleared before the file is closed, so that later log output does not go to a closed stream.
  LogFile = nullptr;
  std::fclose(logFile);
  EXPECT_NE(log.find(refusal), std::string::npos);
  // Which connection the listen queue hands over last is the kernel's
  // choice: the sending one is either refused (nothing arrives) or served
  // whole.
  if (!got_[0].empty()) { EXPECT_EQ(got_[0], RecordingPackets()); }
}

}  // namespace
}  // namespace zorl::transport_test
