// The relay-server requests live: this program runs in the receiving
// namespace of tests/netns.sh pair and starts zorl-fake-relay in the peer
// namespace. The receiver, bound to a port of the system's choosing, asks
// with START, gets the recording through the relay, and sends 16 STOP
// requests when it closes; the relay checks every request text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/relay_request.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/recording_builder.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;

constexpr int kPackets = 120;
constexpr int kRelayPort = 7000;
constexpr const char* kPassword = "live-relay-pass";

// A stream with its metadata first; streamId also tells the two streams of
// a run apart. Timestamps step by stepMs (the sender's pacing).
std::vector<Bytes> RecordingPackets(int count = kPackets, uint8_t streamId = 4, const char* slug = "relay",
                                    uint32_t stepMs = 1) {
  std::vector<Bytes> out;
  wire::Metadata m;
  m.fec = {0, 0, 0, 0};
  m.tags = {wire::TagText(0x91, slug), wire::TagU32(0x30, 4242u + streamId)};
  out.push_back(wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{0, streamId, wire::kTypeMetadata, 1000}, m)));
  for (int i = 1; i < count; ++i) {
    Bytes payload(size_t(60 + (i * 71) % 1200));
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(i * 17 + k + streamId);
    out.push_back(wire::BuildPacket(
        wire::Packet{wire::PacketHeader{uint16_t(i), streamId, 0x01, uint32_t(1000 + i * stepMs)}, payload}));
  }
  return out;
}

void WriteRecording(const std::string& path, const std::vector<Bytes>& packets) {
  std::vector<wire::RecordingRecord> records;
  for (const Bytes& p : packets) records.push_back(wire::PacketRecord(p));
  Bytes file = wire::RecordingFile(wire::RecordingHeader{}, records);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

std::string RunInPeer(const std::string& command) {
  std::string output;
  std::string line = std::string("ip netns exec ") + std::getenv("ZORL_NETNS_PEER") + " " + command + " 2>&1";
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char text[512];
    while (std::fgets(text, sizeof text, pipe)) output += text;
    pclose(pipe);
  }
  return output;
}

std::string TempName(const char* pattern) {
  std::string name = pattern;
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The receiver's relay settings, the expected texts written out literally,
// and a folder holding them and the relay's recording.
struct RelayRun {
  std::string dir, prefs, digest, start, stop;
};

RelayRun PrepareRelay() {
  RelayRun r;
  r.prefs = TempName("/tmp/zorl_relay_live_prefs_XXXXXX");
  setenv("ZORL_PREFS", r.prefs.c_str(), 1);
  CreateTransportLocksForTest();
  ResetStreamTableForTest();
  ResetServerRequestsForTest();
  SetProfInt("RandomizeUDP", 1);
  SetProfInt("DisableAnyPort", 0);
  std::snprintf(Server_IP, kPathTextSize, "192.0.2.2");
  Server_Port = kRelayPort;
  std::snprintf(Server_Login, kPathTextSize, "cam<1>&co");
  std::snprintf(Server_Password, kPathTextSize, "%s", kPassword);
  std::snprintf(Server_Reporter, kPathTextSize, "rx-1");
  std::snprintf(Server_proto, kPathTextSize, "udp");
  r.digest = ServerPasswordDigest();
  const std::string credentials = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><login data=\"cam&lt;1&gt;&amp;co\"/>"
                                  "<pass data=\"" + r.digest + "\"/>";
  r.start = credentials +
            "<metadata rep=\"rx-1\" net1 =\"\" net2 =\"\" net3 =\"\" fid =\"\" proto =\"udp\" "
            "ack_to =\"\" snd_to =\"\" cwnd =\"\" cwnd_min =\"\" cwnd_max =\"\" psize =\"\" /></body>";
  r.stop = credentials + "<command data=\"close\"/></body>";
  r.dir = TempName("/tmp/zorl_relay_live_XXXXXX");
  unlink(r.dir.c_str());
  EXPECT_EQ(mkdir(r.dir.c_str(), 0700), 0);
  WriteFile(r.dir + "/expected_start.xml", r.start);
  WriteFile(r.dir + "/expected_stop.xml", r.stop);
  WriteRecording(r.dir + "/relay.zrl", RecordingPackets());
  return r;
}

std::string RelayCommand(const RelayRun& r, int timeoutMs) {
  return std::string(ZORL_FAKE_RELAY) + " " + std::to_string(kRelayPort) + " " + r.digest + " " + r.dir +
         "/expected_start.xml " + r.dir + "/expected_stop.xml " + r.dir + "/relay.zrl 16 " + std::to_string(timeoutMs) +
         " " + r.dir;
}

TEST(RelayLive, StartBringsTheRecordingAndCloseSendsSixteenStops) {
  const char* peer = std::getenv("ZORL_NETNS_PEER");
  if (peer == nullptr) GTEST_SKIP() << "needs the namespaces of tests/netns.sh pair";
  RelayRun r = PrepareRelay();
  const std::string& digest = r.digest;
  const std::string& start = r.start;
  const std::string& stop = r.stop;
  const std::string& dir = r.dir;
  const std::string& prefs = r.prefs;

  FILE* log = std::tmpfile();
  LogFile = log;
  LogLevel = 9;
  testing::internal::CaptureStdout();

  std::string relayOutput;
  std::thread relay([&] {
    relayOutput = RunInPeer(RelayCommand(r, 15000));
  });
  // The relay binds before the first START leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_EQ(IP_InitSocket("", "", 5000, ""), 1);
  std::vector<Bytes> got;
  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  auto begin = std::chrono::steady_clock::now();
  while (got.size() < size_t(kPackets) && std::chrono::steady_clock::now() - begin < std::chrono::seconds(8)) {
    int n = ReceivePacket.load()(buffer);
    if (n > 0) got.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  IP_Close();
  relay.join();
  std::string console = testing::internal::GetCapturedStdout();
  std::fflush(log);
  std::rewind(log);
  std::string logText;
  for (int c; (c = std::fgetc(log)) != EOF;) logText += char(c);
  LogFile = nullptr;
  std::fclose(log);

  EXPECT_EQ(got, RecordingPackets());
  EXPECT_NE(relayOutput.find("stops=16 bad=0 streamed=120"), std::string::npos) << relayOutput;
  EXPECT_EQ(relayOutput.find("starts=0 "), std::string::npos) << relayOutput;
  EXPECT_EQ(ReadFile(dir + "/start.xml"), start);
  EXPECT_EQ(ReadFile(dir + "/stop.xml"), stop);
  for (const char* name : {"/start.xml", "/stop.xml"}) {
    std::string command = "xmllint --noout " + dir + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
  EXPECT_NE(logText.find("StopServerStream executed on RandomizeUDP"), std::string::npos);
  EXPECT_NE(console.find("Sending START request to server...result="), std::string::npos);
  for (const std::string& secret : {std::string(kPassword), digest}) {
    EXPECT_EQ(logText.find(secret), std::string::npos);
    EXPECT_EQ(console.find(secret), std::string::npos);
  }
  std::system(("rm -rf " + dir).c_str());
  unlink(prefs.c_str());
}

// A direct stream from the encoder plays until the relay answers a START:
// from then on the relay's stream is played and the direct one no more.
TEST(RelayLive, StreamThroughTheRelayIsPreferred) {
  if (std::getenv("ZORL_NETNS_PEER") == nullptr) GTEST_SKIP() << "needs the namespaces of tests/netns.sh pair";
  RelayRun r = PrepareRelay();
  // The direct sender has an address of its own on the same link.
  RunInPeer("ip addr add 192.0.2.3/24 dev veth0");
  const std::vector<Bytes> direct = RecordingPackets(450, 3, "direct", 10);
  WriteRecording(r.dir + "/direct.zrl", direct);
  FILE* log = std::tmpfile();
  LogFile = log;
  LogLevel = 2;

  ASSERT_EQ(IP_InitSocket("", "", 5000, ""), 1);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(Transport_UPD_Socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const int port = ntohs(bound.sin_port);

  // The first START finds no relay; the relay is up for the next one, about
  // 3.1 s later, while the direct stream (4.5 s long) still plays.
  std::string directOutput, relayOutput;
  std::thread sender([&] {
    directOutput = RunInPeer(std::string(ZORL_SEND) + " --to 192.0.2.1:" + std::to_string(port) +
                             " --from 192.0.2.3:4000 --speed 1 " + r.dir + "/direct.zrl");
  });
  std::thread relay([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    relayOutput = RunInPeer(RelayCommand(r, 15000));
  });
  std::vector<Bytes> got;
  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  size_t fromRelay = 0;
  auto begin = std::chrono::steady_clock::now();
  auto lastRelayed = begin;
  // Until the whole relayed stream is in, or all but its first packet and
  // nothing more for 500 ms.
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (fromRelay == size_t(kPackets) || now - begin > std::chrono::seconds(10)) break;
    if (fromRelay + 1 == size_t(kPackets) && now - lastRelayed > std::chrono::milliseconds(500)) break;
    int n = ReceivePacket.load()(buffer);
    if (n <= 0) continue;
    got.emplace_back(buffer.begin(), buffer.begin() + n);
    if (got.back()[2] == 4) {
      ++fromRelay;
      lastRelayed = std::chrono::steady_clock::now();
    }
  }
  sender.join();
  IP_Close();
  relay.join();
  std::fflush(log);
  std::rewind(log);
  std::string logText;
  for (int c; (c = std::fgetc(log)) != EOF;) logText += char(c);
  LogFile = nullptr;
  std::fclose(log);

  // Direct packets first, then the relay's packets (its metadata may go to
  // the switch itself), and no direct packet after the first relayed one.
  auto firstRelayed = std::find_if(got.begin(), got.end(), [](const Bytes& p) { return p[2] == 4; });
  ASSERT_NE(firstRelayed, got.end()) << relayOutput;
  EXPECT_GT(firstRelayed - got.begin(), 50);
  std::vector<Bytes> relayed(firstRelayed, got.end());
  const std::vector<Bytes> relayPackets = RecordingPackets();
  std::vector<Bytes> expected(relayPackets.end() - long(relayed.size()), relayPackets.end());
  EXPECT_GE(relayed.size(), relayPackets.size() - 1);
  // Compared by stream and sequence number first, for a readable failure.
  auto ids = [](const std::vector<Bytes>& v) {
    std::vector<int> out;
    for (const Bytes& p : v) out.push_back(p[2] * 100000 + p[0] + 256 * p[1]);
    return out;
  };
  EXPECT_EQ(ids(relayed), ids(expected));
  EXPECT_TRUE(relayed == expected);
  EXPECT_TRUE(std::all_of(got.begin(), firstRelayed, [](const Bytes& p) { return p[2] == 3; }));
  // The direct sender was still sending when the switch came.
  EXPECT_NE(directOutput.find("packets=450 sent=450"), std::string::npos) << directOutput;
  size_t notServer = logText.find("Stream found(not server)");
  size_t viaServer = logText.find("Stream found: [");
  EXPECT_NE(notServer, std::string::npos);
  EXPECT_NE(viaServer, std::string::npos);
  EXPECT_LT(notServer, viaServer);
  EXPECT_NE(relayOutput.find("stops=16 bad=0"), std::string::npos) << relayOutput;
  std::system(("rm -rf " + r.dir).c_str());
  unlink(r.prefs.c_str());
}

}  // namespace
}  // namespace zorl::transport_test
