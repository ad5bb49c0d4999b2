// The video packets of one compressed frame: the codec's packetizer cuts the
// frame into CodecPackets, each of which becomes the payload of one packet
// whose type names the chroma format and the slice.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

// The payload type of a video packet: 0x32/0x33 for a single picture
// (slice_count 0), else the sliced groups 0x40-0x5F by chroma (1 = 4:2:2),
// slice count (2, 4 or 8) and slice index. Throws std::invalid_argument for
// a combination the protocol has no type for.
uint8_t VideoPayloadType(int chroma, int slice_count, int slice_index);

struct VideoPacketSpec {
  uint16_t first_seq = 0;  // sequence number of the frame's first packet; the rest follow
  uint8_t stream_id = 0;
  uint32_t timestamp = 0;  // every packet of the frame carries it
  int chroma = 0;
  int slice_count = 0;
  int slice_index = 0;
  size_t max_packet_bytes = kMaxPacketBytes;  // header included
};

// The packets of frame (a CodecFrame, length prefix first) in packet-index
// order. The header bytes the packetizer leaves alone are 0. Throws
// std::invalid_argument when the packetizer refuses the frame.
std::vector<Packet> VideoPackets(std::span<const uint8_t> frame, const VideoPacketSpec& spec);

}  // namespace zorl::wire
