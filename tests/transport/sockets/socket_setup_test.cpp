// The socket start on injected interface lists and socket calls: which
// interfaces are chosen, how the receive buffer is sized, which groups are
// joined and left. No socket is bound and nothing is sent.
#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/sockets.h"
#include "Transport/sockets/tcp_connections.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

constexpr unsigned kUpBroadcast = IFF_UP | IFF_BROADCAST;

InterfaceEntry V4(const char* name, const char* address, unsigned flags = kUpBroadcast) {
  InterfaceEntry e;
  e.name = name;
  e.family = AF_INET;
  e.flags = flags;
  e.address = inet_addr(address);
  e.hasNetmask = true;
  e.netmask = inet_addr("255.255.255.0");
  e.hasBroadcast = (flags & IFF_BROADCAST) != 0;
  e.broadcast = e.hasBroadcast ? (e.address | inet_addr("0.0.0.255")) : 0;
  return e;
}

// An entry that is up and can broadcast but is not IPv4, so the family is what must rule it out.
InterfaceEntry Other(const char* name, int family) {
  InterfaceEntry e;
  e.name = name;
  e.family = family;
  e.flags = kUpBroadcast;
  return e;
}

// Handed out by InjectedList at the time of the call, so a test sets it before IP_InitSocket or
// GetLocalIP. ChooseInterfaces gets its list as an argument instead.
std::vector<InterfaceEntry> g_list;
bool InjectedList(std::vector<InterfaceEntry>& out) {
  out = g_list;
  return true;
}
int InjectedMtu(const char*) { return 1500; }

// One recorded option call. Either value is filled or group and local are, depending on the
// option; the level and name tell which.
struct OptionCall {
  int level;
  int name;
  int value;          // int options
  std::string group;  // membership options
  std::string local;
};
// Keeps the calls in the order they were made. The buffer test reads the sequence of requests from
// it, and InjectedGet finds the latest request in it.
std::vector<OptionCall> g_options;
int g_capBytes = 262144;

std::string Text(in_addr a) { return inet_ntoa(a); }

// Records the call and reports success. A membership option is decoded only when its length is
// exactly that of ip_mreq; other options are read as an int only when they have the size of one,
// and otherwise keep the value 0.
int InjectedSet(int, int level, int name, const void* value, socklen_t length) {
  OptionCall c{level, name, 0, "", ""};
  if (level == IPPROTO_IP && (name == IP_ADD_MEMBERSHIP || name == IP_DROP_MEMBERSHIP) && length == sizeof(ip_mreq)) {
    const auto* m = static_cast<const ip_mreq*>(value);
    c.group = Text(m->imr_multiaddr);
    c.local = Text(m->imr_interface);
  } else if (length == sizeof(int)) {
    c.value = *static_cast<const int*>(value);
  }
  g_options.push_back(c);
  return 0;
}

// Linux grants at most the cap and reads back twice what it granted.
int InjectedGet(int, int level, int name, void* value, socklen_t* length) {
  if (level != SOL_SOCKET || name != SO_RCVBUF || *length < sizeof(int)) return -1;
  int requested = 0;
  // The last recorded request wins, as on a real socket. With the default cap, a request of
  // 1024000 reads back as 2 * 262144 = 524288.
  for (const auto& c : g_options)
    if (c.level == SOL_SOCKET && c.name == SO_RCVBUF) requested = c.value;
  *static_cast<int*>(value) = 2 * std::min(requested, g_capBytes);
  return 0;
}

// Reports success without binding, so the made-up addresses need not exist on the host running the
// test.
int InjectedBind(int, const sockaddr*, socklen_t) { return 0; }

class SocketSetupTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Both tables are static because their addresses are installed and used after SetUp has
    // returned.
    static const InterfaceSource source{InjectedList, InjectedMtu};
    static const SocketCalls calls{InjectedSet, InjectedGet, InjectedBind};
    SetInterfaceSourceForTest(&source);
    SetSocketCallsForTest(&calls);
    g_options.clear();
    g_capBytes = 262144;
    isTCP = 0;
    Server_IP[0] = 0;
  }
  void TearDown() override {
    if (HasFailure()) std::fputs(LogText().c_str(), stderr);
    // Must run while the injected calls are still installed, so that leaving the groups goes to
    // InjectedSet and not to the system.
    IP_Close();
    ReceivePacket = nullptr;
    ReceivePacketB = nullptr;
    SetInterfaceSourceForTest(nullptr);
    SetSocketCallsForTest(nullptr);
    TransportTest::TearDown();
  }
  // Picks the joins or the leaves out of the record, keeping their order, so index 0 is the group
  // joined or left first.
  std::vector<OptionCall> Memberships(int name) {
    std::vector<OptionCall> out;
    for (const auto& c : g_options)
      if (c.level == IPPROTO_IP && c.name == name) out.push_back(c);
    return out;
  }
};

// An empty second means that no second interface is expected, either because none was wanted or
// because none in the list qualified.
struct ChoiceCase {
  const char* what;
  std::vector<InterfaceEntry> list;
  bool wantSecond;
  const char* first;
  const char* second;
};

class InterfaceChoiceTest : public SocketSetupTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(InterfaceChoiceTest, ChoosesFromTheInjectedList) {
  const ChoiceCase& c = GetParam();
  InterfaceChoice got = ChooseInterfaces(c.list, c.wantSecond);
  EXPECT_EQ(got.first, c.first) << c.what;
  EXPECT_EQ(got.second, c.second) << c.what;
}

// Where a list holds an entry to be rejected, it stands before the expected one, so a choice by
// position alone would fail.
INSTANTIATE_TEST_SUITE_P(
    Lists, InterfaceChoiceTest,
    ::testing::Values(
        ChoiceCase{"virtual adapter beside en0", {V4("vmnet1", "10.0.0.5"), V4("en0", "10.0.0.6")}, false,
                   "10.0.0.6", ""},
        ChoiceCase{"vmne and vnic prefixes", {V4("vmne3", "10.0.0.5"), V4("vnic0", "10.0.0.7"), V4("en1", "10.0.0.8")},
                   false, "10.0.0.8", ""},
        ChoiceCase{"loopback, 0.0.0.0 and no broadcast",
                   {V4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK), V4("eth0", "0.0.0.0"),
                    V4("ppp0", "10.9.9.9", IFF_UP | IFF_POINTOPOINT), V4("eth1", "192.0.2.1")},
                   false, "192.0.2.1", ""},
        ChoiceCase{"IPv6 and packet entries are ignored",
                   {Other("eth0", AF_PACKET), Other("eth0", AF_INET6), V4("eth0", "198.51.100.2")}, false,
                   "198.51.100.2", ""},
        ChoiceCase{"a down interface is not chosen", {V4("eth0", "192.0.2.1", IFF_BROADCAST), V4("eth1", "192.0.2.2")},
                   false, "192.0.2.2", ""},
        ChoiceCase{"second interface chosen", {V4("eth0", "192.0.2.1"), V4("eth1", "198.51.100.1")}, true,
                   "192.0.2.1", "198.51.100.1"},
        ChoiceCase{"second interface missing", {V4("lo", "127.0.0.1", IFF_UP), V4("eth0", "192.0.2.1")}, true,
                   "192.0.2.1", ""},
        ChoiceCase{"one interface without a second wanted", {V4("eth0", "192.0.2.1"), V4("eth1", "198.51.100.1")},
                   false, "192.0.2.1", ""}));

TEST_F(SocketSetupTest, ListingLinesMarkTheChosenInterfaces) {
  ChooseInterfaces({V4("vmnet1", "10.0.0.5"), V4("en0", "10.0.0.6", kUpBroadcast | IFF_PROMISC),
                    V4("en1", "10.0.1.6")},
                   true);
  // Address, gw and mask are each padded to 15 columns. The gw column shows the broadcast address
  // that V4 derived, and the MTU comes from InjectedMtu.
  EXPECT_TRUE(LogHas("   en0 (       10.0.0.6) : UP , PROMISCUOUS MTU=1500 gw:     10.0.0.255 mask:  255.255.255.0 "
                     "-assigned #1"));
  EXPECT_TRUE(LogHas("-assigned #2"));
  EXPECT_FALSE(LogHas("vmnet1"));
  char text[kAddressTextBytes];
  g_list = {V4("lo", "127.0.0.1", IFF_UP), V4("eth2", "192.0.2.77")};
  GetLocalIP(text);
  EXPECT_STREQ(text, "192.0.2.77");
  // With loopback alone there is no usable address, and the text becomes N/A rather than staying
  // at the earlier result.
  g_list = {V4("lo", "127.0.0.1", IFF_UP)};
  GetLocalIP(text);
  EXPECT_STREQ(text, "N/A");
}

// Each request is 15/16 of the one before, rounded down, until one is no larger than the cap. From
// 1024000 the steps run 960000, 900000, 843750 and on to 264051, still above 262144, and then
// 247547, which fits and is returned.
TEST_F(SocketSetupTest, ReceiveBufferRequestsShrinkByFifteenSixteenthsUntilOneFits) {
  // The injected calls ignore the descriptor, so 99 need not be an open socket.
  int granted = SizeReceiveBuffer(99);
  std::vector<int> requests;
  for (const auto& c : g_options)
    if (c.name == SO_RCVBUF) requests.push_back(c.value);
  std::vector<int> expected = {1024000};
  while (expected.back() > g_capBytes) expected.push_back(int(int64_t(expected.back()) * 15 / 16));
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], 1024000);
  EXPECT_EQ(requests[1], 960000);
  EXPECT_EQ(requests[2], 900000);
  EXPECT_EQ(requests, expected);
  EXPECT_EQ(granted, expected.back());
  // A cap that the doubled read-back would hide: 600000 reads back 1200000,
  // which covers 1024000, yet only 600000 was granted; the requests go on
  // down to one that fits.
  g_options.clear();
  g_capBytes = 600000;
  int request = 1024000;
  while (request > g_capBytes) request = int(int64_t(request) * 15 / 16);
  // Here 611039 is still above 600000 and the next step, 572849, is the expected result.
  EXPECT_EQ(SizeReceiveBuffer(99), request);
}

// Two groups but one usable interface: the second group is joined on the first interface's
// address, and neither a second socket nor a second receive call is set up.
TEST_F(SocketSetupTest, MissingSecondInterfaceJoinsItsGroupOnTheFirst) {
  g_list = {V4("eth0", "192.0.2.1")};
  ASSERT_EQ(IP_InitSocket("239.1.1.1", "239.1.1.2", 0, ""), 1);
  EXPECT_STREQ(Local_IP, "192.0.2.1");
  EXPECT_STREQ(PC_IP, "192.0.2.1");
  EXPECT_STREQ(Local_IP2, "");
  EXPECT_NE(Transport_UPD_Socket.load(), 0);
  EXPECT_EQ(Transport_UPD_Socket2.load(), 0);
  EXPECT_EQ(ReceivePacket.load(), &IP_ReceivePacket);
  EXPECT_EQ(ReceivePacketB.load(), nullptr);
  EXPECT_TRUE(LogHas("Interface for second IP not found!"));
  EXPECT_TRUE(LogHas("SAME IP 192.0.2.1 connected to multicast IP (239.1.1.2)"));
  auto joins = Memberships(IP_ADD_MEMBERSHIP);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].group, "239.1.1.1");
  EXPECT_EQ(joins[0].local, "192.0.2.1");
  EXPECT_EQ(joins[1].group, "239.1.1.2");
  EXPECT_EQ(joins[1].local, "192.0.2.1");
  // The size reached by the 15/16 steps under the default cap of 262144.
  EXPECT_TRUE(LogHas("TCP/IP socket buffer size=247547"));
  IP_Close();
  // Only the first group is left by an explicit call, although two were joined. Linux itself ends
  // a socket's remaining memberships when the socket is closed.
  auto drops = Memberships(IP_DROP_MEMBERSHIP);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].group, "239.1.1.1");
  EXPECT_EQ(Transport_UPD_Socket.load(), 0);
  EXPECT_STREQ(addr_MulticastIP, "");
}

// With two usable interfaces each group is joined on its own address, and closing leaves both
// explicitly. The fourth argument, empty in the test above, also opens the retransmission socket
// and sets SendRequest; IP_Close must reset both.
TEST_F(SocketSetupTest, SecondInterfaceGetsItsOwnSocketAndGroup) {
  g_list = {V4("eth0", "192.0.2.1"), V4("eth1", "198.51.100.1")};
  ASSERT_EQ(IP_InitSocket("239.1.1.1", "239.1.1.2", 0, "192.0.2.99"), 1);
  EXPECT_STREQ(Local_IP2, "198.51.100.1");
  EXPECT_NE(Transport_UPD_Socket2.load(), 0);
  EXPECT_EQ(ReceivePacketB.load(), &IP_ReceivePacket2);
  auto joins = Memberships(IP_ADD_MEMBERSHIP);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[1].group, "239.1.1.2");
  EXPECT_EQ(joins[1].local, "198.51.100.1");
  // The retransmission target: the reliable-IP address, port 1770.
  EXPECT_NE(Reliable_IP_Socket.load(), 0);
  EXPECT_EQ(addrEncoder.sin_addr.s_addr, inet_addr("192.0.2.99"));
  EXPECT_EQ(ntohs(addrEncoder.sin_port), 1770);
  EXPECT_NE(SendRequest.load(), nullptr);
  IP_Close();
  EXPECT_EQ(Memberships(IP_DROP_MEMBERSHIP).size(), 2u);
  EXPECT_EQ(Reliable_IP_Socket.load(), 0);
  EXPECT_EQ(SendRequest.load(), nullptr);
}

TEST_F(SocketSetupTest, UnicastBindsTheChosenAddress) {
  // A lambda can be stored as a plain function pointer only if it captures nothing, so the list it
  // fills has to be static. It is cleared first because a static keeps its contents when the test
  // is repeated in the same process.
  static std::vector<std::string> bound;
  bound.clear();
  static const SocketCalls calls{InjectedSet, InjectedGet, [](int, const sockaddr* a, socklen_t) {
                                   bound.push_back(Text(reinterpret_cast<const sockaddr_in*>(a)->sin_addr) + ":" +
                                                   std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port)));
                                   return 0;
                                 }};
  // Replaces the table installed by SetUp; TearDown removes whichever one is in place.
  SetSocketCallsForTest(&calls);
  g_list = {V4("eth0", "192.0.2.1")};
  ASSERT_EQ(IP_InitSocket("", "", 1770, ""), 1);
  // With no groups, no second address and no reliable-IP address, exactly one bind is expected.
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0], "192.0.2.1:1770");
  EXPECT_TRUE(Memberships(IP_ADD_MEMBERSHIP).empty());
  EXPECT_TRUE(LogHas("Decoder/UDP mode, using UDP listen port 1770"));
}

// Port 80 is below 1024, so a failed bind logs both hints after the error. The start returns 0 and
// must leave no socket behind in the global.
TEST_F(SocketSetupTest, FailedBindBelowPort1024AddsTheTwoHints) {
  static const SocketCalls calls{InjectedSet, InjectedGet, [](int, const sockaddr*, socklen_t) { return -1; }};
  SetSocketCallsForTest(&calls);
  g_list = {V4("eth0", "192.0.2.1")};
  EXPECT_EQ(IP_InitSocket("", "", 80, ""), 0);
  EXPECT_TRUE(LogHas("Cannot bind to IP:192.0.2.1, port 80"));
  EXPECT_TRUE(LogHas("Unix systems require ROOT access for <1024 port number."));
  EXPECT_TRUE(LogHas("Use /p XXXX option to change default port number."));
  EXPECT_EQ(Transport_UPD_Socket.load(), 0);
}

struct FrameCase {
  const char* what;
  std::vector<uint8_t> block;
  FrameResult result;
  int packetLength;
  int left;  // bytes waiting afterwards
};

// Each packet follows a two-byte length, low byte first, that does not count itself: D0 07 is
// 0x07D0, or 2000, and D1 07 is 2001. 2000 is the longest accepted. A longer announcement empties
// the whole block, while an incomplete packet leaves it untouched for the next receive.
TEST(TcpFraming, TakesWholePacketsOnlyAndDropsOverLongOnes) {
  const std::vector<FrameCase> cases = {
      {"empty", {}, FrameResult::kNeedMore, 0, 0},
      {"half a prefix", {5}, FrameResult::kNeedMore, 0, 1},
      {"prefix alone", {3, 0}, FrameResult::kNeedMore, 0, 2},
      {"cut packet", {3, 0, 1, 2}, FrameResult::kNeedMore, 0, 4},
      {"whole packet", {3, 0, 1, 2, 3}, FrameResult::kPacket, 3, 0},
      {"packet and the next prefix", {2, 0, 7, 8, 9}, FrameResult::kPacket, 2, 1},
      {"2000 announced", {0xD0, 0x07, 1}, FrameResult::kNeedMore, 0, 3},
      {"2001 announced", {0xD1, 0x07, 1}, FrameResult::kBadLength, 0, 0},
      {"65535 announced", {0xFF, 0xFF, 1, 2}, FrameResult::kBadLength, 0, 0},
  };
  for (const FrameCase& c : cases) {
    std::vector<uint8_t> storage(kConnectionBlockBytes, 0);
    std::copy(c.block.begin(), c.block.end(), storage.begin());
    FramedBlock block{storage.data(), int(c.block.size())};
    std::vector<uint8_t> out(kReceiveBufferUsed, 0);
    // Starts at -1 so that the expected 0 proves the call wrote the length even when no packet was
    // taken.
    int n = -1;
    EXPECT_EQ(TakeFramedPacket(block, out, &n), c.result) << c.what;
    EXPECT_EQ(n, c.packetLength) << c.what;
    EXPECT_EQ(block.length, c.left) << c.what;
    if (c.result == FrameResult::kPacket) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, c.block.begin() + 2)) << c.what;
      // Bytes behind the packet taken must move to the front of the storage. For 2, 0, 7, 8, 9 the
      // packet is 7, 8 and the 9 ends up at index 0, where the next prefix is read.
      if (c.left > 0) { EXPECT_EQ(storage[0], c.block[2 + size_t(n)]) << c.what; }
    }
  }
}

// The room is 2048 bytes or whatever is still free, whichever is less, so a receive cannot write
// past the block. The value 5952 lies exactly 2048 below 8000, and the later ones come closer to
// it.
TEST(TcpFraming, AReceiveNeverAsksForMoreThanTheFreeSpace) {
  std::vector<uint8_t> storage(kConnectionBlockBytes, 0);
  for (int waiting : {0, 100, 5952, 6000, 7000, 7999, 8000}) {
    FramedBlock block{storage.data(), waiting};
    EXPECT_EQ(FramedBlockRoom(block), std::min(2048, kConnectionBlockBytes - waiting)) << waiting;
  }
}

}  // namespace
}  // namespace zorl::transport_test
