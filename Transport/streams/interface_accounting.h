// Per-flow accounting: the table of the flows (source address and port) a
// multi-network sender reaches us through, with the sequence numbers each
// flow delivered, its data rate, its one-way delay, its path's names and
// the packets the sender reports for it that never came through it.
// Payloads of type 0xFF (InterfaceInfoPacket) describe each path:
// records u8 type, u16 LE length L, L bytes of data.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

constexpr int kIncomingStreams = 32;
constexpr int32_t kFlowSequenceCapacity = 32768;
constexpr int32_t kFlowSequenceTrimAt = 16384;  // held numbers that trigger the trim
constexpr int32_t kFlowSequenceKeep = 8192;     // newest numbers kept by the trim
constexpr int32_t kFlowNameBytes = 255;
constexpr int32_t kFlowProviderBytes = 257;
constexpr int32_t kNoDelay = -50000;  // delay seconds before a send-time record
// The receive buffer holds the source address (network order) at this
// offset and the source port (host order) right after it.
constexpr size_t kReceiveSourceOffset = 2048;

enum FlowState : int32_t { kFlowFree = 0, kFlowActive = 1, kFlowSilent = 2 };

struct IncomingStreamInfo {
  int32_t seqHeld;          // sequence numbers in seq
  int32_t packetsAccounted; // repeats not counted
  uint32_t address;         // IPv4, network order
  int32_t port;
  int32_t state;            // FlowState
  uint16_t seq[kFlowSequenceCapacity];  // ascending in serial order
  int32_t delaySeconds;     // kNoDelay until a send-time record arrives
  int32_t delayMs;
  uint32_t byteCount;       // rate estimate: decayed byte counter
  uint32_t byteCountStart;  // rate estimate: time origin, ms
  int32_t lostPackets;      // reported by the sender, not received here
  uint32_t lastPacketTime;  // ms
  uint32_t lastDecayTime;   // ms
  char name[kFlowNameBytes];          // always zero-terminated
  char provider[kFlowProviderBytes];  // always zero-terminated
  int32_t currentDelayMs;   // statistics report
  int32_t largestDelayMs;   // statistics report; kNoDelay at reset
  int32_t bitrateKbps;      // statistics report
};

// Guarded by IncomingStreamsCS.
extern IncomingStreamInfo IncomingStreams[kIncomingStreams];
// When the statistics report last ran (ms; 0 before its first run).
extern std::atomic<uint32_t> IncomingStreamsTime;

// Accounts one packet to its flow and reads the path records of a 0xFF
// payload. buffer: the receive buffer, the source address and port at
// kReceiveSourceOffset (a shorter buffer counts as source 0.0.0.0:0).
// Takes IncomingStreamsCS; the caller holds R_THREAD.
void processInterfaces(std::span<const uint8_t> buffer, const QV_RTP& header, std::span<const uint8_t> payload,
                       int length);

// Frees all entries (delays back to "none") and clears IncomingStreamsTime,
// printing "==== ResetStatData ======". Takes IncomingStreamsCS.
void ResetStatData();

}  // namespace zorl::receiver
