// Accepting TCP connections and taking length-prefixed packets from them.
#include "Transport/sockets/tcp_connections.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Services/log/log_output.h"
#include "Services/threads/thread_layer.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/relay_hooks.h"
#include "Transport/sockets/sockets.h"

namespace zorl::receiver {

std::atomic<int32_t> ClientSocketsAlive{0};

namespace {

// Bounds how long ListenThread takes to notice a stop and how long one receive waits for data.
constexpr int kWaitMs = 100;

// A place is free while its socket is 0.
int ClientSocket[kMaxConnections];
sockaddr_in ClientAddr[kMaxConnections];
uint8_t* ClientBuf[kMaxConnections];
int ClientLen[kMaxConnections];
// Guards the arrays: ListenThread fills places while receive threads read
// them. Each receive thread works on its connection with the lock released,
// so a place being read is marked busy and is never closed under it.
std::mutex g_connections;
bool g_busy[kMaxConnections];
int g_nextConnection = 0;

std::thread g_listen;
std::atomic<bool> g_listenStop{false};
int g_listenSocket = 0;

void SetTimeout1ms(int fd) {
  timeval t{0, 1000};
  SocketSetOption(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// Lock held.
void ClosePlace(int i, const char* why) {
  // Returning early for a free place keeps ClientSocketsAlive in step, since it drops only for a
  // connection that was counted.
  if (ClientSocket[i] == 0) return;
  PrintLogEcho("TCP connection %d closed: %s", ClientSocket[i], why);
  shutdown(ClientSocket[i], SHUT_RDWR);
  close(ClientSocket[i]);
  ClientSocket[i] = 0;
  std::free(ClientBuf[i]);
  ClientBuf[i] = nullptr;
  ClientLen[i] = 0;
  ClientSocketsAlive--;
}

// Waits with poll and not in accept, so that g_listenStop is looked at again at least every 100 ms
// while no connection comes. The lock is taken only after a connection has been accepted.
void ListenThread(int listening) {
  while (!g_listenStop) {
    pollfd p{listening, POLLIN, 0};
    int ready = poll(&p, 1, kWaitMs);
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int fd = accept(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0) {
      // A failed accept (out of descriptors, a connection reset before it
      // was taken) loses that connection only; the receiver goes on.
      std::perror("accept");
      // When descriptors or memory run out, the waiting connection can stay in the queue and poll
      // would report it again at once. The pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) poll(nullptr, 0, kWaitMs);
      continue;
    }
    std::lock_guard<std::mutex> lock(g_connections);
    int place = -1;
    for (int i = 0; i < kMaxConnections && place < 0; ++i)
      if (ClientSocket[i] == 0) place = i;
    // The block stays null both when no place is free and when the allocation fails, so one test
    // below refuses the connection in either case.
    auto* block = place >= 0 ? static_cast<uint8_t*>(std::malloc(kConnectionBlockBytes)) : nullptr;
    if (block == nullptr) {
      PrintLogEcho("TCP connection refused: all %d connection places are in use", kMaxConnections);
      close(fd);
      continue;
    }
    ClientSocket[place] = fd;
    ClientAddr[place] = peer;
    ClientLen[place] = 0;
    ClientBuf[place] = block;
    SetTimeout1ms(fd);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::printf("----------------------------- TCP connection ACCEPTED!!!!!! ----------------------------- \n");
    std::printf("Client info: Soket#=%d", fd);
    std::printf("            Address=%s\n", text);
    std::printf("            Port=%d\n", ntohs(peer.sin_port));
    std::fflush(stdout);
    ClientSocketsAlive++;
  }
}

// Puts the sender behind the packet, where IdentifyDatagram looks for it. The address stays in
// network order and the port is converted to host order.
void StoreSource(std::span<uint8_t> buffer, const sockaddr_in& peer) {
  std::memcpy(&buffer[kSourceAddressOffset], &peer.sin_addr.s_addr, 4);
  uint16_t port = ntohs(peer.sin_port);
  std::memcpy(&buffer[kSourcePortOffset], &port, 2);
}

// The receive on place i, the place marked busy.
int ReceiveOnPlace(int i, std::span<uint8_t> buffer) {
  FramedBlock block{ClientBuf[i], ClientLen[i]};
  int n = 0;
  // A packet already waiting is handed out before the socket is read, so several packets that came
  // in one receive go out one per call. Bytes received below are examined on the next call.
  FrameResult r = TakeFramedPacket(block, buffer.first(kDatagramBytes), &n);
  ClientLen[i] = block.length;
  if (r == FrameResult::kPacket) {
    if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
    StoreSource(buffer, ClientAddr[i]);
    return n;
  }
  if (r == FrameResult::kBadLength) return -1;
  pollfd p{ClientSocket[i], POLLIN, 0};
  if (poll(&p, 1, kWaitMs) > 0) {
    // The block cannot be full here: after kNeedMore it holds at most 2001 bytes, so room is 2048.
    // A room of 0 would make recv return 0, which would look like a close by the peer.
    int room = FramedBlockRoom(block);
    ssize_t got = recv(ClientSocket[i], ClientBuf[i] + ClientLen[i], size_t(room), 0);
    if (got > 0) {
      ClientLen[i] += int(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      RunRelayServerTimer(ClientSocket[i]);
      return -2;
    }
  }
  RunRelayServerTimer(ClientSocket[i]);
  return 0;
}

// The lock is released for the wait, which can last 100 ms, so other threads can use other places.
// Codes -1 and -2 close the place only once the lock is held again; the caller sees 0.
int ReceiveOnPlaceLocked(int i, std::unique_lock<std::mutex>& lock, std::span<uint8_t> buffer) {
  g_busy[i] = true;
  lock.unlock();
  int n = ReceiveOnPlace(i, buffer);
  lock.lock();
  g_busy[i] = false;
  if (n == -1) {
    ClosePlace(i, "length prefix above 2000, block dropped");
    return 0;
  }
  if (n == -2) {
    ClosePlace(i, "closed by the peer");
    return 0;
  }
  return n;
}

}  // namespace

FrameResult TakeFramedPacket(FramedBlock& block, std::span<uint8_t> out, int* packetLength) {
  *packetLength = 0;
  // Two bytes are only the prefix, so even a packet of length 0 waits here until another byte has
  // come.
  if (block.length <= 2) return FrameResult::kNeedMore;
  int n = block.data[0] | (block.data[1] << 8);
  if (n > kMaxFramedPacket || n > int(out.size())) {
    block.length = 0;
    return FrameResult::kBadLength;
  }
  if (block.length < n + 2) return FrameResult::kNeedMore;
  std::memcpy(out.data(), block.data + 2, size_t(n));
  // Moves the rest to the front so that the next prefix is at data[0]. With 7 bytes waiting and a
  // length of 3, 5 bytes leave and 2 remain.
  std::memmove(block.data, block.data + 2 + n, size_t(block.length - 2 - n));
  block.length -= 2 + n;
  *packetLength = n;
  return FrameResult::kPacket;
}

int FramedBlockRoom(const FramedBlock& block) {
  int room = kConnectionBlockBytes - block.length;
  // With 1000 bytes waiting the result is 2048; with 7000 waiting it is the 1000 still free.
  return room < kTcpReadBytes ? room : kTcpReadBytes;
}

void StartListenThread(int listeningSocket) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier thread must
  // be joined first.
  StopListenThread();
  g_listenStop = false;
  g_listenSocket = listeningSocket;
  g_listen = std::thread(ListenThread, listeningSocket);
}

void StopListenThread() {
  g_listenStop = true;
  // Joined before the socket is closed, so the thread never polls a closed descriptor, and before
  // the lock is taken, because ListenThread may need that lock to finish. No connection can be
  // added after the join.
  if (g_listen.joinable()) g_listen.join();
  if (g_listenSocket > 0) {
    close(g_listenSocket);
    g_listenSocket = 0;
  }
  std::unique_lock<std::mutex> lock(g_connections);
  for (int i = 0; i < kMaxConnections; ++i) ClosePlace(i, "transport stopped");
  g_nextConnection = 0;
}

int TcpReceive(int socket, std::span<uint8_t> buffer) {
  // The size check ensures room for the sender's address and port behind the packet.
  if (socket <= 0 || buffer.size() < size_t(kReceiveBufferUsed)) return 0;
  std::unique_lock<std::mutex> lock(g_connections);
  for (int i = 0; i < kMaxConnections; ++i) {
    if (ClientSocket[i] == socket && !g_busy[i]) return ReceiveOnPlaceLocked(i, lock, buffer);
  }
  return 0;
}

int TcpReceiveNext(std::span<uint8_t> buffer) {
  if (buffer.size() < size_t(kReceiveBufferUsed)) return 0;
  std::unique_lock<std::mutex> lock(g_connections);
  for (int tried = 0; tried < kMaxConnections; ++tried) {
    int i = g_nextConnection;
    // The turn moves on before the receive, so the other thread starts at the next place. After
    // place 99 it returns to 0, and one call tries each place at most once.
    g_nextConnection = (g_nextConnection + 1) % kMaxConnections;
    if (ClientSocket[i] != 0 && !g_busy[i]) return ReceiveOnPlaceLocked(i, lock, buffer);
  }
  lock.unlock();
  // No connection: wait as a receive would, so the thread does not spin.
  poll(nullptr, 0, 10);
  return 0;
}

}  // namespace zorl::receiver
