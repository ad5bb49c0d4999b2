// The relay-server requests live: this program runs in the receiving
// namespace of tests/netns.sh pair and starts zorl-fake-relay in the peer
// namespace. The receiver, bound to a port of the system's choosing, asks
// with START, gets the recording through the relay, and sends 16 STOP
// requests when it closes; the relay checks every request text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Receiver/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/receive_thread.h"
#include "Transport/relay_request.h"
#include "Transport/sockets.h"
#include "Transport/stream_table.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/recording_builder.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;

// Runs one whole session between the real receiver and a relay process and compares both ends. The
// test sets the receiver's global settings, derives the password digest from them, and writes the
// expected request texts and a generated recording into a scratch folder. A helper thread runs the
// relay on those files while the main thread receives packets, closes the socket and then joins
// the helper. Only after that are the packets, the relay's summary, its saved requests and the
// captured log and console checked.
constexpr int kPackets = 120;
constexpr int kRelayPort = 7000;
constexpr const char* kPassword = "live-relay-pass";

// Gives the same bytes on each call: one call fills the relay's recording and a later one is the
// expected result, so nothing random may enter here.
std::vector<Bytes> RecordingPackets() {
  std::vector<Bytes> out;
  wire::Metadata m;
  m.fec = {0, 0, 0, 0};
  m.tags = {wire::TagText(0x91, "relay"), wire::TagU32(0x30, 4242)};
  out.push_back(wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{0, 4, wire::kTypeMetadata, 1000}, m)));
  for (int i = 1; i < kPackets; ++i) {
    // Sizes vary from packet to packet and stay between 60 and 1259 bytes: i = 16 gives 60 + 1136
    // = 1196, and i = 17 wraps to 60 + 7 = 67.
    Bytes payload(size_t(60 + (i * 71) % 1200));
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(i * 17 + k);
    out.push_back(wire::BuildPacket(wire::Packet{wire::PacketHeader{uint16_t(i), 4, 0x01, uint32_t(1000 + i)}, payload}));
  }
  return out;
}

// mkstemp writes the final name into the string's own buffer and creates the file, which reserves
// the name; removing it is left to the caller.
std::string TempName(const char* pattern) {
  std::string name = pattern;
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name;
}

// The temporary stream closes at the end of the statement, so the text is on disk before another
// process opens the file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that can't be opened reads as an empty string, so a request the relay never saved shows
// up as a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RelayLive, StartBringsTheRecordingAndCloseSendsSixteenStops) {
  const char* peer = std::getenv("ZORL_NETNS_PEER");
  if (peer == nullptr) GTEST_SKIP() << "needs the namespaces of tests/netns.sh pair";
  std::string prefs = TempName("/tmp/zorl_relay_live_prefs_XXXXXX");
  setenv("ZORL_PREFS", prefs.c_str(), 1);
  CreateTransportLocksForTest();
  ResetStreamTableForTest();
  ResetServerRequestsForTest();
  SetProfInt("RandomizeUDP", 1);
  SetProfInt("DisableAnyPort", 0);
  std::snprintf(Server_IP, kPathTextSize, "192.0.2.2");
  Server_Port = kRelayPort;
  // The login holds angle brackets and an ampersand on purpose: the expected text below has them
  // escaped, so a receiver that sent them raw would fail the comparison.
  std::snprintf(Server_Login, kPathTextSize, "cam<1>&co");
  std::snprintf(Server_Password, kPathTextSize, "%s", kPassword);
  std::snprintf(Server_Reporter, kPathTextSize, "rx-1");
  std::snprintf(Server_proto, kPathTextSize, "udp");
  // Taken after the password is set, because the digest goes into both expected texts and is the
  // key given to the relay.
  const std::string digest = ServerPasswordDigest();

  // The texts the relay must decrypt, written out literally.
  const std::string credentials = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><login data=\"cam&lt;1&gt;&amp;co\"/>"
                                  "<pass data=\"" + digest + "\"/>";
  const std::string start = credentials +
                            "<metadata rep=\"rx-1\" net1 =\"\" net2 =\"\" net3 =\"\" fid =\"\" proto =\"udp\" "
                            "ack_to =\"\" snd_to =\"\" cwnd =\"\" cwnd_min =\"\" cwnd_max =\"\" psize =\"\" /></body>";
  const std::string stop = credentials + "<command data=\"close\"/></body>";
  std::string dir = TempName("/tmp/zorl_relay_live_XXXXXX");
  // mkstemp left a plain file under this name, which must go before mkdir can make a folder of the
  // same name.
  unlink(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFile(dir + "/expected_start.xml", start);
  WriteFile(dir + "/expected_stop.xml", stop);
  std::vector<wire::RecordingRecord> records;
  for (const Bytes& p : RecordingPackets()) records.push_back(wire::PacketRecord(p));
  Bytes file = wire::RecordingFile(wire::RecordingHeader{}, records);
  WriteFile(dir + "/relay.zrl", std::string(file.begin(), file.end()));

  FILE* log = std::tmpfile();
  LogFile = log;
  LogLevel = 9;
  testing::internal::CaptureStdout();

  std::string relayOutput;
  // relayOutput belongs to this thread until the join; the main thread reads it only afterwards.
  // The relay's error output is merged in, so a failed check can show it.
  std::thread relay([&] {
    std::string command = std::string("ip netns exec ") + peer + " " + ZORL_FAKE_RELAY + " " +
                          std::to_string(kRelayPort) + " " + digest + " " + dir + "/expected_start.xml " + dir +
                          "/expected_stop.xml " + dir + "/relay.zrl 16 15000 " + dir + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe)) relayOutput += line;
      pclose(pipe);
    }
  });
  // The relay binds before the first START leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_EQ(IP_InitSocket("", "", 5000, ""), 1);
  std::vector<Bytes> got;
  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  auto begin = std::chrono::steady_clock::now();
  // The 300 ms wait and these 8 seconds stay well inside the relay's 15000 ms limit, so it is
  // still there for the STOP requests even when packets are missing.
  while (got.size() < size_t(kPackets) && std::chrono::steady_clock::now() - begin < std::chrono::seconds(8)) {
    int n = ReceivePacket.load()(buffer);
    if (n > 0) got.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  // Closing comes before the join because the relay leaves on its 16th STOP; joined first, it
  // would run to its time limit and count none.
  IP_Close();
  relay.join();
  std::string console = testing::internal::GetCapturedStdout();
  std::fflush(log);
  std::rewind(log);
  std::string logText;
  for (int c; (c = std::fgetc(log)) != EOF;) logText += char(c);
  // The global is cleared before the file is closed, so that no later log call writes to a closed
  // file.
  LogFile = nullptr;
  std::fclose(log);

  // Compares count, order and content at once, so a single lost, repeated or swapped packet fails.
  EXPECT_EQ(got, RecordingPackets());
  EXPECT_NE(relayOutput.find("stops=16 bad=0 streamed=120"), std::string::npos) << relayOutput;
  // START may be sent more than once, so the number isn't fixed; only zero is refused.
  EXPECT_EQ(relayOutput.find("starts=0 "), std::string::npos) << relayOutput;
  EXPECT_EQ(ReadFile(dir + "/start.xml"), start);
  EXPECT_EQ(ReadFile(dir + "/stop.xml"), stop);
  for (const char* name : {"/start.xml", "/stop.xml"}) {
    std::string command = "xmllint --noout " + dir + name;
    // xmllint returns 0 for well-formed XML; a missing xmllint gives a nonzero status and fails
    // the test too.
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
  EXPECT_NE(logText.find("StopServerStream executed on RandomizeUDP"), std::string::npos);
  EXPECT_NE(console.find("Sending START request to server...result="), std::string::npos);
  // Neither the password nor its digest may appear in the output, even with LogLevel at 9.
  for (const std::string& secret : {std::string(kPassword), digest}) {
    EXPECT_EQ(logText.find(secret), std::string::npos);
    EXPECT_EQ(console.find(secret), std::string::npos);
  }
  std::system(("rm -rf " + dir).c_str());
  unlink(prefs.c_str());
}

}  // namespace
}  // namespace zorl::transport_test
