// Requests to the relay server, captured by a UDP socket on 127.0.0.1 that
// stands in for the relay: the timer's rhythm on the test clock, the texts
// byte for byte after the relay's own decryption, the escaping, the digest
// rule, the credentials rules, the STOP requests at close, and no secret in
// the log or on the console.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Services/threads/thread_layer.h"
#include "Transport/sockets/relay_request.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_clock.h"
#include "tests/support/file_server/request_decoder.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

constexpr std::string_view kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr std::string_view kPrefix = "QUORVALEN_TRANSPORT_CLIENT_REQUEST";

int UdpSocketOnLoopback() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

sockaddr_in BoundAddress(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return a;
}

void SetText(char* global, const char* text) {
  std::snprintf(global, kPathTextSize, "%s", text);
}

// One datagram as the relay reads it.
struct Received {
  std::string bytes;
  uint16_t fromPort = 0;
};

// What the relay makes of a request: the envelope after the prefix, its
// attributes, and the request text decrypted with the digest text as key
// and time 0.
struct Decoded {
  bool prefixed = false;
  std::string envelope;
  std::string login;  // raw (escaped) attribute
  std::string xml;    // decrypted request text, empty when none
};

Decoded Decode(const std::string& datagram, const std::string& digest) {
  Decoded d;
  d.prefixed = datagram.compare(0, kPrefix.size(), kPrefix) == 0;
  if (!d.prefixed) return d;
  d.envelope = datagram.substr(kPrefix.size());
  auto enc = file_server_test::XmlAttribute(d.envelope, "enc_data");
  auto login = file_server_test::XmlAttribute(d.envelope, "login");
  if (login) d.login = *login;
  if (enc) {
    auto plain = file_server_test::DecryptRequest(*enc, digest, 0);
    if (plain) d.xml = *plain;
  }
  return d;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* Kind(const Decoded& d) {
  if (d.xml.find("<metadata ") != std::string::npos) return "START";
  if (d.xml.find("<command data=\"close\"/>") != std::string::npos) return "STOP";
  return "?";
}

class RelayRequestTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    relay_ = UdpSocketOnLoopback();
    receiver_ = UdpSocketOnLoopback();
    ASSERT_GE(relay_, 0);
    ASSERT_GE(receiver_, 0);
    sockaddr_in relay = BoundAddress(relay_);
    SetText(Server_IP, "127.0.0.1");
    Server_Port = ntohs(relay.sin_port);
    addrServer = relay;
    Transport_UPD_Socket = receiver_;
    for (char* text : {Server_Reporter, Server_Network1, Server_Network2, Server_Network3, Server_fid, Server_proto,
                       Server_ACK_TO, Server_SND_TO, Server_MPUDP_CWND, Server_MPUDP_CWND_MIN, Server_MPUDP_CWND_MAX,
                       Server_MPUDP_packetsize})
      text[0] = 0;
    SetText(Server_Login, "decoder7");
    SetText(Server_Password, "s3cret-pass");
    IP_UDP_LastReceived = 0;
    ResetServerRequestsForTest();
    SetProfInt("RandomizeUDP", 0);
    SetProfInt("DisableAnyPort", 0);
  }
  void TearDown() override {
    if (Transport_UPD_Socket == receiver_) Transport_UPD_Socket = 0;
    for (int fd : {relay_, receiver_, second_})
      if (fd > 0) close(fd);
    Server_IP[0] = Server_Login[0] = Server_Password[0] = 0;
    Server_Port = 0;
    addrServer = sockaddr_in{};
    IP_UDP_LastReceived = 0;
    ResetServerRequestsForTest();
    SetProfInt("RandomizeUDP", 0);
    TransportTest::TearDown();
  }

  // Every datagram waiting at the relay (loopback delivers before sendto
  // returns).
  std::vector<Received> Drain() {
    std::vector<Received> out;
    for (;;) {
      char buffer[4096];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(relay_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) return out;
      out.push_back({std::string(buffer, size_t(got)), ntohs(from.sin_port)});
    }
  }

  struct Event {
    uint32_t at;  // ms since the first call
    std::string kind;
    bool operator==(const Event&) const = default;
  };
  // Runs the timer every 100 ms from now for the given time and lists the
  // requests the relay got. dataUntil: IP_UDP_LastReceived follows the clock
  // up to that offset, as when datagrams keep arriving.
  std::vector<Event> RunTimer(uint32_t duration, uint32_t dataUntil = 0) {
    std::vector<Event> events;
    std::string digest = ServerPasswordDigest();
    for (uint32_t t = 0; t <= duration; t += 100) {
      if (t < dataUntil) IP_UDP_LastReceived = timeGetTime();
      RunRelayServerTimer(receiver_);
      for (const Received& r : Drain()) {
        Decoded d = Decode(r.bytes, digest);
        events.push_back({t, r.bytes == kPrefix ? std::string("PREFIX") : std::string(Kind(d))});
      }
      AdvanceTestClock(100);
    }
    return events;
  }

  int relay_ = -1;
  int receiver_ = -1;
  int second_ = -1;
};

TEST_F(RelayRequestTest, PhaseRhythmWithoutData) {
  std::vector<Event> expected = {{0, "START"},     {3100, "START"},  {6200, "START"}, {9300, "START"},
                                 {12400, "START"}, {15500, "STOP"},  {18600, "START"}};
  EXPECT_EQ(RunTimer(19000), expected);
  EXPECT_TRUE(LogHas("Sending START request to server...result="));
  EXPECT_TRUE(LogHas("Sending STOP request to server...result="));
  EXPECT_FALSE(LogHas("result=-1"));
}

TEST_F(RelayRequestTest, StartContinuesWhileDataArrivesThenOneStop) {
  std::vector<Event> events = RunTimer(32000, 20000);
  std::vector<Event> expected;
  for (uint32_t t = 0; t <= 27900; t += 3100) expected.push_back({t, "START"});
  // Data stopped at 20 s: 31 s is the first request more than 10 s after it.
  expected.push_back({31000, "STOP"});
  EXPECT_EQ(events, expected);
}

TEST_F(RelayRequestTest, NothingSentWithoutAddressPortOrSocket) {
  struct Case {
    const char* name;
    const char* ip;
    int port;
    bool prepared;  // addrServer set by the transport start
    bool socket;
    bool logged;    // the timer ran and logged failed sends
  };
  const Case cases[] = {
      {"empty address", "", 5000, true, true, false},
      {"port 0", "127.0.0.1", 0, true, true, false},
      {"address not prepared", "127.0.0.1", 5000, false, true, true},
      {"no socket", "127.0.0.1", 5000, true, false, true},
  };
  sockaddr_in relay = addrServer;
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRequestsForTest();
    SetText(Server_IP, c.ip);
    Server_Port = c.port;
    addrServer = c.prepared ? relay : sockaddr_in{};
    // STOP leaves on the first interface's socket, START on the reading one.
    Transport_UPD_Socket = c.socket ? receiver_ : 0;
    for (int i = 0; i < 200; ++i) {
      RunRelayServerTimer(c.socket ? receiver_ : 0);
      AdvanceTestClock(100);
    }
    EXPECT_TRUE(Drain().empty());
    size_t now = Count(LogText(), "START request to server...result=-1");
    EXPECT_EQ(now > failures, c.logged);
    failures = now;
  }
}

TEST_F(RelayRequestTest, NothingWrittenIntoATcpConnection) {
  // In TCP mode the receive call reads a connection from the sender: a
  // request written there would corrupt its packet stream.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  RunRelayServerTimer(pair[0]);
  Transport_UPD_Socket = pair[0];
  EXPECT_EQ(StopServerStream(), -1);
  char byte;
  EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_TRUE(LogHas("Sending START request to server...result=-1"));
  EXPECT_TRUE(Drain().empty());
  close(pair[0]);
  close(pair[1]);
}

TEST_F(RelayRequestTest, EmptyLoginOrPasswordSendsPrefixAloneAndNoStop) {
  struct Case {
    const char* login;
    const char* password;
  };
  size_t stopLines = 0;
  for (const Case& c : {Case{"", "s3cret-pass"}, Case{"decoder7", ""}}) {
    SCOPED_TRACE(std::string("login '") + c.login + "' password empty: " + (c.password[0] ? "no" : "yes"));
    ResetServerRequestsForTest();
    SetText(Server_Login, c.login);
    SetText(Server_Password, c.password);
    std::vector<Event> expected = {{0, "PREFIX"},     {3100, "PREFIX"}, {6200, "PREFIX"},
                                   {9300, "PREFIX"},  {12400, "PREFIX"}, {18600, "PREFIX"}};
    EXPECT_EQ(RunTimer(19000), expected);
    EXPECT_EQ(Count(LogText(), "Sending STOP request to server...result=0\n"), stopLines + 1);
    stopLines++;
    EXPECT_EQ(StopServerStream(), 0);
    EXPECT_TRUE(Drain().empty());
  }
}

TEST_F(RelayRequestTest, StartAndStopTextsByteForByte) {
  SetText(Server_Login, "cam<1>&\"x'");
  SetText(Server_Password, "s3cret-pass");
  SetText(Server_Reporter, "rep-a");
  SetText(Server_Network1, "net-1");
  SetText(Server_Network2, "net-2");
  SetText(Server_Network3, "n<3>");
  SetText(Server_proto, "mpudp");
  SetText(Server_ACK_TO, "250");
  SetText(Server_SND_TO, "500");
  SetText(Server_MPUDP_CWND, "64");
  SetText(Server_MPUDP_CWND_MIN, "8");
  SetText(Server_MPUDP_CWND_MAX, "256");
  SetText(Server_MPUDP_packetsize, "1400");
  const std::string digest = "6e8659c11b3c058f2e5ab7febeb14e64";  // md5sum of s3cret-pass
  const std::string login = "cam&lt;1&gt;&amp;&quot;x&apos;";
  const std::string credentials = "<body><login data=\"" + login + "\"/><pass data=\"" + digest + "\"/>";
  const std::string start = std::string(kProlog) + credentials +
                            "<metadata rep=\"rep-a\" net1 =\"net-1\" net2 =\"net-2\" net3 =\"n&lt;3&gt;\" fid =\"\" "
                            "proto =\"mpudp\" ack_to =\"250\" snd_to =\"500\" cwnd =\"64\" cwnd_min =\"8\" "
                            "cwnd_max =\"256\" psize =\"1400\" /></body>";
  const std::string stop = std::string(kProlog) + credentials + "<command data=\"close\"/></body>";

  RunRelayServerTimer(receiver_);
  std::vector<Received> starts = Drain();
  int stopResult = StopServerStream();
  std::vector<Received> stops = Drain();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stopResult, int(stops[0].bytes.size()));
  // START goes out on the socket the receive call was reading, STOP on the
  // first interface's: here both are the receiver's socket.
  EXPECT_EQ(starts[0].fromPort, ntohs(BoundAddress(receiver_).sin_port));
  EXPECT_EQ(stops[0].fromPort, ntohs(BoundAddress(receiver_).sin_port));

  const struct {
    const char* name;
    const std::string& datagram;
    const std::string& expected;
  } requests[] = {{"START", starts[0].bytes, start}, {"STOP", stops[0].bytes, stop}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    Decoded d = Decode(r.datagram, digest);
    ASSERT_TRUE(d.prefixed);
    EXPECT_EQ(d.xml, r.expected);
    EXPECT_EQ(d.login, login);
    auto enc = file_server_test::XmlAttribute(d.envelope, "enc_data");
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(d.envelope, std::string(kProlog) + "<body><encrypted enc_data=\"" + *enc + "\" login=\"" + login +
                              "\" /></body>");
    // Both texts are well-formed XML for a parser no one here wrote.
    for (const std::string& text : {d.xml, d.envelope}) {
      char name[] = "/tmp/zorl_relay_request_XXXXXX";
      int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
      close(fd);
      std::string command = std::string("xmllint --noout ") + name + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << text;
      unlink(name);
    }
  }
}

TEST_F(RelayRequestTest, DigestTextRule) {
  struct Case {
    const char* password;
    const char* digest;  // pass value and key
  };
  const Case cases[] = {
      {"secret", "5ebe2294ecd0e0f08eab7690d2a6ee69"},
      // Already a digest text: used as it is.
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      // Upper-case hex is not a digest text: digested again.
      {"0123456789ABCDEF0123456789ABCDEF", "5392fad6bee373074dbd3edfae6506f2"},
      // 31 and 33 characters are passwords too.
      {"0123456789abcdef0123456789abcde", "3caabcfcff6f3a810019c6a72180f166"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    SetText(Server_Password, c.password);
    EXPECT_EQ(ServerPasswordDigest(), c.digest);
    ResetServerRequestsForTest();
    RunRelayServerTimer(receiver_);
    StopServerStream();
    std::vector<Received> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    for (const Received& r : got) {
      Decoded d = Decode(r.bytes, c.digest);
      EXPECT_NE(d.xml.find(std::string("<pass data=\"") + c.digest + "\"/>"), std::string::npos) << d.xml;
    }
  }
}

TEST_F(RelayRequestTest, PasswordAndDigestNeverLoggedOrPrinted) {
  SetText(Server_Password, "s3cret-pass");
  const std::string digest = "6e8659c11b3c058f2e5ab7febeb14e64";
  LogLevel = 9;
  RunTimer(19000);
  StopServerStream();
  std::string log = LogText();
  EXPECT_TRUE(LogHas("Sending STOP request to server...result="));
  EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(log.find(digest), std::string::npos);
}

TEST_F(RelayRequestTest, StartGoesOutOnTheSocketTheCallWasReading) {
  second_ = UdpSocketOnLoopback();
  ASSERT_GE(second_, 0);
  RunRelayServerTimer(second_);
  std::vector<Received> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fromPort, ntohs(BoundAddress(second_).sin_port));
  // The other thread's call within 3 s asks nothing.
  AdvanceTestClock(1000);
  RunRelayServerTimer(receiver_);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(RelayRequestTest, StopRequestsWhenClosingOnASystemChosenPort) {
  struct Case {
    int randomize;
    int disableAnyPort;
    size_t stops;
  };
  size_t lines = 0;
  for (const Case& c : {Case{1, 0, 16}, Case{0, 0, 0}, Case{1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "RandomizeUDP " << c.randomize << " DisableAnyPort " << c.disableAnyPort);
    SetProfInt("RandomizeUDP", c.randomize);
    SetProfInt("DisableAnyPort", c.disableAnyPort);
    // IP_Close closes the interface socket: hand it a copy.
    Transport_UPD_Socket = dup(receiver_);
    IP_Close();
    EXPECT_EQ(Transport_UPD_Socket.load(), 0);
    std::vector<Received> got = Drain();
    ASSERT_EQ(got.size(), c.stops);
    for (const Received& r : got) EXPECT_STREQ(Kind(Decode(r.bytes, ServerPasswordDigest())), "STOP");
    size_t now = Count(LogText(), "StopServerStream executed on RandomizeUDP");
    EXPECT_EQ(now - lines, c.stops > 0 ? 1u : 0u);
    lines = now;
  }
}

}  // namespace
}  // namespace zorl::transport_test
