// The receive thread: takes one datagram (or recording record) a pass,
// removes the MPUDP wrapper, reads the header, interprets the stream's
// metadata, stops the run when the stream changes in a way the running
// decoder cannot follow, and files every packet that is not a repeat into
// the packet buffer. Up to two run at once (one per network interface),
// one during recording playback.
//
// Its input is a function slot: the network's receive functions
// (ReceivePacket, ReceivePacketB) or, during playback, the recording reader
// (FileReadPacket). Tests put scripted sources in them.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "Services/threads/thread_layer.h"
#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

// The receive buffer: one datagram in the first 2048 bytes, then the source
// IPv4 address (4 bytes, network order) and the source port (u16, host
// order).
constexpr int32_t kReceiveBufferBytes = 700000;
constexpr int32_t kDatagramBytes = 2048;
constexpr int32_t kSourceAddressOffset = 2048;
constexpr int32_t kSourcePortOffset = 2052;
constexpr int32_t kReceiveBufferUsed = 2054;
// A network run stops when the packet buffer holds this many packets.
constexpr int32_t kPacketBufferOverflow = 34900;

// A network receive function: fills the datagram area (the span is the
// whole 2054 bytes used, the datagram at most its first 2048) and the source
// block, returns the datagram length, 0 when nothing usable arrived.
using ReceiveFunction = int (*)(std::span<uint8_t> buffer);
// The recording reader: one record's packet into the datagram area; its
// length, 0 when no record is ready yet, negative at the end.
using RecordingReadFunction = int (*)(std::span<uint8_t> buffer);

// Slots of the receive functions of the first and the second interface,
// and of the recording reader (null: no record is ready).
extern std::atomic<ReceiveFunction> ReceivePacket;
extern std::atomic<ReceiveFunction> ReceivePacketB;
extern std::atomic<RecordingReadFunction> FileReadPacket;

// Handles of the two receive threads, cleared by each thread when it ends;
// the count of receive threads that ended.
extern std::atomic<HANDLE> hReceiveA;
extern std::atomic<HANDLE> hReceiveB;
extern std::atomic<int32_t> m_bTerminated;

// The thread. parameter: the ReceiveFunction (ReceivePacket or
// ReceivePacketB; anything during playback). Returns 0 when it ends.
DWORD RecievePacketsThread(void* parameter);

// The receive thread's own state: its buffer and the text of its last
// resynchronisation.
struct ReceiveContext {
  ReceiveFunction receive = nullptr;
  std::span<uint8_t> buffer;  // at least kReceiveBufferUsed bytes
};

enum class PassResult { kNext, kEndThread };

// One pass of the thread (steps 1 to 25, or the end of the recording).
PassResult ReceivePass(ReceiveContext& context);

// Ending the thread: wakes the waiting loops, counts m_bTerminated, frees
// the buffer (under R_THREAD), logs and clears the thread's handle.
void EndReceiveThread(ReceiveContext& context, uint8_t* allocation);

// -------------------------------------------- calls of neighbouring modules
// Each is a slot with a harmless default until its own module connects it;
// tests set them.
struct ReceiveThreadHooks {
  // Per-flow accounting of every packet that reached the filing step, repeat
  // or not (R_THREAD held). Default: nothing.
  void (*processInterfaces)(std::span<const uint8_t> buffer, const QV_RTP& header,
                            std::span<const uint8_t> payload, int length) = nullptr;
  // The receive statistics, every 3000 ms (R_THREAD held). Default: nothing.
  void (*makeStatistics)() = nullptr;
  // 1 while the frame hand-off rebuffers. Default: 0 (the transport start
  // leaves it unset).
  int (*IsInRebuffer)() = nullptr;
  // True once the frame-stack thread moved what it holds into the ring and
  // the ring is empty, so the last frames of a recording reached the
  // decoder. The transport start installs RecordingTailHandedOut, which
  // also serves when no hook is set.
  bool (*RecordingTailHandedOut)() = nullptr;
};
void SetReceiveThreadHooks(const ReceiveThreadHooks& hooks);
ReceiveThreadHooks GetReceiveThreadHooks();

}  // namespace zorl::receiver
