// Packets of the receiver protocol: the 8-byte little-endian header
// (sequence number, stream identifier, payload type, timestamp in ms) and
// the payload, at most 2000 bytes in all.
#pragma once

#include <cstdint>
#include <optional>

#include "tests/support/wire_kit/le_bytes.h"

namespace zorl::wire {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kMaxPacketBytes = 2000;

// Payload types the kit writes (byte 3 of the header).
constexpr uint8_t kTypeCaptions = 0x21;
constexpr uint8_t kTypeVanc = 0x22;
constexpr uint8_t kTypeGsm = 0xA0;
constexpr uint8_t kTypeAac = 0xA1;
constexpr uint8_t kTypeGsmLb = 0xA2;
constexpr uint8_t kTypeCelp = 0xA3;
constexpr uint8_t kType48kOffset = 0x10;  // 0xB0-0xB3: the same codecs at 48000 Hz
constexpr uint8_t kTypeMpudpAck = 0xF4;
constexpr uint8_t kTypeMpudp13 = 0xF6;
constexpr uint8_t kTypeMpudp5 = 0xF7;
constexpr uint8_t kTypeErasureParity = 0xF9;
constexpr uint8_t kTypeRestart = 0xFA;
constexpr uint8_t kTypeRetransmit = 0xFB;
constexpr uint8_t kTypeMetadata = 0xFD;
constexpr uint8_t kTypeXorParity = 0xFE;
constexpr uint8_t kTypeInterfaceInfo = 0xFF;

struct PacketHeader {
  uint16_t seq = 0;
  uint8_t stream_id = 0;
  uint8_t type = 0;
  uint32_t timestamp = 0;
};

struct Packet {
  PacketHeader header;
  Bytes payload;
};

// Whether a builder may write more than kMaxPacketBytes: only tests of the
// receiver's cutting of long packets ask for that.
enum class Oversize { kRefuse, kAllow };

// The 8 header bytes.
Bytes HeaderBytes(const PacketHeader& h);

// Header and payload; throws std::length_error when the packet exceeds
// kMaxPacketBytes unless oversize is allowed. Also the serialised form the
// parity codes work on.
Bytes BuildPacket(const Packet& p, Oversize oversize = Oversize::kRefuse);

// Header and payload of packet bytes; nullopt when fewer than 8 bytes.
std::optional<Packet> SplitPacket(std::span<const uint8_t> bytes);

// The encoder's restart request: type 0xFA with the payload given (the
// receiver reads none of it).
Packet RestartPacket(PacketHeader h, Bytes payload = {});

}  // namespace zorl::wire
