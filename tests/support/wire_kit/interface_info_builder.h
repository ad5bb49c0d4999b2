// InterfaceInfoPacket, the payload of type 0xFF: records up to the end of
// the payload, each u8 type, u16 LE data length L, L data bytes.
//   0: the sender's interface name   1: the network provider's name
//   2: send time, u32 LE seconds and u32 LE microseconds
//   3: u16 LE base sequence number, u16 LE bitmap bytes N, N bitmap bytes;
//      bit j of byte k stands for sequence number base + 8k + j.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

struct InterfaceRecord {
  uint8_t type = 0;
  Bytes data;
  std::optional<uint16_t> declared_length;  // written instead of data.size()
};

InterfaceRecord InterfaceName(std::string_view name);
InterfaceRecord ProviderName(std::string_view name);
InterfaceRecord SendTime(uint32_t seconds, uint32_t microseconds);
InterfaceRecord SequenceBitmap(uint16_t base, std::span<const uint8_t> bitmap);
// The bitmap from base covering the given sequence numbers (serial offsets
// from base below 0x8000); its length is the smallest that holds them.
InterfaceRecord SequenceBitmapOf(uint16_t base, std::span<const uint16_t> received);

Bytes InterfaceInfoPayload(const std::vector<InterfaceRecord>& records);

}  // namespace zorl::wire
