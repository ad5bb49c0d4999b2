// A retransmission request through a real socket: inside a private network
// namespace (tests/transport/sockets/private_netns.sh), the reliable-IP socket sends
// to 127.0.0.1 port 1770, where a test socket receives the 7 bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "Transport/buffer/jitter_read.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/receiver_replies.h"
#include "tests/transport/support/transport_fixture.h"

namespace {

using namespace zorl::receiver;
using zorl::transport_test::TransportTest;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST_F(TransportTest, RequestReachesTheEncodersPort) {
  // The skip comes before any socket is opened, so a run without ZORL_TRANSPORT_NETNS set never
  // touches port 1770 of the host.
  if (!std::getenv("ZORL_TRANSPORT_NETNS")) GTEST_SKIP() << "runs only inside its private network namespace";
  int encoder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(encoder, 0);
  sockaddr_in encoderAddress = Loopback(1770);
  ASSERT_EQ(bind(encoder, reinterpret_cast<sockaddr*>(&encoderAddress), sizeof encoderAddress), 0);
  // After five seconds without a datagram, recvfrom returns -1 and the length check fails, so a
  // request that is never sent cannot hang the test.
  timeval timeout{5, 0};
  setsockopt(encoder, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // What the socket set-up does for a reliable-IP address of 127.0.0.1.
  int reliable = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GT(reliable, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(reliable, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  Reliable_IP_Socket = reliable;
  addrEncoder = encoderAddress;
  SendRequest = &IP_SendRequestPacket;
  EnableReliableIP = 1;

  NETWORK_JITTER = 15;  // check points at entries 12 and 8
  // Files 89 to 100 and 104 to 108, leaving 101, 102 and 103 out. The request must therefore name
  // 101 as the first missing number and a count of 3.
  for (uint16_t s = 89; s <= 100; ++s) File(s, kPayloadVideo420, 100, 4);
  for (uint16_t s = 104; s <= 108; ++s) File(s, kPayloadVideo420, 100, 4);
  std::vector<uint8_t> out(kMaxPacketBytes);
  QV_RTP h{};
  // This read both returns a packet and sends the request through SendRequest, so it must come
  // before the recvfrom below.
  EXPECT_GT(ReadPacket(out, h, 0), 0);

  uint8_t got[64];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = recvfrom(encoder, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  ASSERT_EQ(n, 7);
  auto request = zorl::wire::ParseRetransmitRequest(std::span<const uint8_t>(got, size_t(n)));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->first_missing, 101);
  EXPECT_EQ(request->missing_count, 3);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // The globals are cleared before the descriptors are closed, so they never hold a closed socket.
  SendRequest = nullptr;
  Reliable_IP_Socket = 0;
  close(reliable);
  close(encoder);
}

}  // namespace
