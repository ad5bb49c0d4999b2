// Caption bytes and VANC words of the current frame, gathered into the
// entry's areas, each write checked against its area first.
#pragma once

#include <cstdint>
#include <span>

#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

// Appends caption bytes (payload type 0x21) until the area is full; a
// payload of kCaptionAreaBytes or more is ignored.
void AddCaptionPacket(FrameType* entry, std::span<const uint8_t> payload, uint32_t timestamp);
// Appends the three 10-bit values of each whole little-endian 32-bit word
// (payload type 0x22) while all three fit; a payload of kVancAreaWords bytes
// or more is ignored.
void AddVancPacket(FrameType* entry, std::span<const uint8_t> payload, uint32_t timestamp);

}  // namespace zorl::receiver
