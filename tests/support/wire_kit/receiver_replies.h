// Parsers of what the receiver sends back, so tests can check it.
//
// MPUDP acknowledgement: bytes 0-4 of the wrapper with byte 3 set to 0xF4;
// then, for a wrapper of a known stream, the receiver's latency in ms
// (24-bit LE), a 0 byte, and up to 32 wrapper sequence numbers (u16 LE,
// oldest first). A wrapper from an unknown flow gets the 5 bytes alone.
//
// RetransmitRequest (7 bytes): 0xFB, u16 first missing sequence number,
// u16 number of missing packets, u16 request id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorl::wire {

struct MpudpAck {
  uint16_t seq = 0;      // the wrapper's sequence number
  uint8_t control = 0;   // the wrapper's control byte
  uint8_t echo = 0;      // the wrapper's byte 4
  bool full = false;     // latency and sequence list present
  uint32_t latency_ms = 0;
  std::vector<uint16_t> seqs;
};

// nullopt unless the bytes are a well-formed acknowledgement: 5 bytes, or 9
// plus an even count of at most 64, byte 3 0xF4 and byte 8 0.
std::optional<MpudpAck> ParseMpudpAck(std::span<const uint8_t> bytes);

struct RetransmitRequest {
  uint16_t first_missing = 0;
  uint16_t missing_count = 0;
  uint16_t request_id = 0;
};

// nullopt unless the bytes are exactly 7 and begin with 0xFB.
std::optional<RetransmitRequest> ParseRetransmitRequest(std::span<const uint8_t> bytes);

}  // namespace zorl::wire
