// The network receive functions the receive threads call: one datagram (or
// one TCP packet) a call, waiting at most 100 ms.
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "Transport/config/config_globals.h"
#include "Services/threads/thread_layer.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/relay_hooks.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/sockets/tcp_connections.h"

namespace zorl::receiver {
namespace {

constexpr int kWaitMs = 100;

int UdpReceive(int socket, std::span<uint8_t> buffer) {
  // The start of a stream held until its metadata came goes first.
  if (int held = TakeReplayedDatagram(buffer)) return IdentifyDatagram(buffer, held, socket);
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) <= 0 || !(p.revents & POLLIN)) {
    RunRelayServerTimer(socket);
    return 0;
  }
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = recvfrom(socket, buffer.data(), size_t(kDatagramBytes), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0) {
    RunRelayServerTimer(socket);
    return 0;
  }
  IP_UDP_LastReceived = timeGetTime();
  std::memcpy(&buffer[kSourceAddressOffset], &from.sin_addr.s_addr, 4);
  uint16_t port = ntohs(from.sin_port);
  std::memcpy(&buffer[kSourcePortOffset], &port, 2);
  // A datagram that fills the whole area may have been cut: never played.
  return IdentifyDatagram(buffer, int(n), socket);
}

}  // namespace

int IP_ReceivePacket_Internal(int socket, std::span<uint8_t> buffer, int) {
  if (socket == 0 || buffer.size() < size_t(kReceiveBufferUsed)) return 0;
  if (isTCP) return TcpReceive(socket, buffer);
  return UdpReceive(socket, buffer);
}

int IP_ReceivePacket(std::span<uint8_t> buffer) {
  if (isTCP) return TcpReceiveNext(buffer);
  return IP_ReceivePacket_Internal(Transport_UPD_Socket, buffer, 0);
}

int IP_ReceivePacket2(std::span<uint8_t> buffer) {
  if (isTCP) return TcpReceiveNext(buffer);
  return IP_ReceivePacket_Internal(Transport_UPD_Socket2, buffer, 1);
}

}  // namespace zorl::receiver
