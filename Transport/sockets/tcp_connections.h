// TCP connections of the receiver's TCP mode: up to 100 accepted
// connections, each with an 8000-byte block of bytes waiting, from which
// length-prefixed packets (u16 LE length, then the packet) are taken.
//
// A length above 2000 cannot be a packet: the connection is closed and its
// block dropped. A receive never asks for more than the block's free space.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <span>

namespace zorl::receiver {

constexpr int kMaxConnections = 100;
constexpr int kConnectionBlockBytes = 8000;
constexpr int kTcpReadBytes = 2048;
constexpr int kMaxFramedPacket = 2000;

// The framing of one connection's block, apart from its socket.
struct FramedBlock {
  uint8_t* data = nullptr;  // kConnectionBlockBytes
  int length = 0;           // bytes waiting
};
enum class FrameResult { kPacket, kNeedMore, kBadLength };
// Takes the first packet out of the block when it is whole: copies it to
// out (which holds at least kMaxFramedPacket bytes) and sets *packetLength.
FrameResult TakeFramedPacket(FramedBlock& block, std::span<uint8_t> out, int* packetLength);
// Bytes a receive may append now: the block's free space, at most 2048.
int FramedBlockRoom(const FramedBlock& block);

// Connection arrays, guarded by their own lock inside tcp_connections.cpp.
extern std::atomic<int32_t> ClientSocketsAlive;

// Accepts connections on the listening socket until StopListenThread.
void StartListenThread(int listeningSocket);
// Ends the thread, closes the listening socket and every connection.
void StopListenThread();

// One TCP receive on the connection whose socket is `socket` (0 when none).
int TcpReceive(int socket, std::span<uint8_t> buffer);
// The receive function of both TCP receive threads: the next connection in
// turn.
int TcpReceiveNext(std::span<uint8_t> buffer);

}  // namespace zorl::receiver
