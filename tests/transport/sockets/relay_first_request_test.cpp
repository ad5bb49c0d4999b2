// The first relay request of a process leaves at the first call, even while
// the millisecond tick (which starts at 1) is still below the 3000 ms
// spacing of requests: a last-request time of 0 means "never asked". A
// program of its own, so the tick is young when the test runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "Transport/config/config_globals.h"
#include "Services/threads/thread_layer.h"
#include "Transport/sockets/relay_request.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_clock.h"

namespace {

using namespace zorl::receiver;

int LoopbackSocket(sockaddr_in* bound) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(bound), &n) != 0)
    return -1;
  return fd;
}

int Waiting(int fd) {
  int n = 0;
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++n;
  return n;
}

TEST(RelayFirstRequest, LeavesAtOnceOnAYoungClock) {
  StartTestClock(1700000000);
  ASSERT_LT(timeGetTime(), 1000u) << "the tick must be young for this test to mean anything";
  sockaddr_in relay{}, receiver{};
  int relayFd = LoopbackSocket(&relay);
  int receiverFd = LoopbackSocket(&receiver);
  ASSERT_GE(relayFd, 0);
  ASSERT_GE(receiverFd, 0);
  std::snprintf(Server_IP, kPathTextSize, "127.0.0.1");
  Server_Port = ntohs(relay.sin_port);
  addrServer = relay;
  Transport_UPD_Socket = receiverFd;
  std::snprintf(Server_Login, kPathTextSize, "decoder7");
  std::snprintf(Server_Password, kPathTextSize, "pass");

  RunRelayServerTimer(receiverFd);
  EXPECT_EQ(Waiting(relayFd), 1);
  // The next one keeps the spacing: nothing until more than 3000 ms later.
  AdvanceTestClock(3000);
  RunRelayServerTimer(receiverFd);
  EXPECT_EQ(Waiting(relayFd), 0);
  AdvanceTestClock(100);
  RunRelayServerTimer(receiverFd);
  EXPECT_EQ(Waiting(relayFd), 1);

  Transport_UPD_Socket = 0;
  StopTestClock();
  close(relayFd);
  close(receiverFd);
}

}  // namespace
