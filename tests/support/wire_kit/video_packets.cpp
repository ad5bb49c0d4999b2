/*
 * Turns one compressed frame into packets: the payload type is worked out first, then the
 * packetizer fills scratch buffers, and the used part of each buffer is copied behind a header of
 * its own.
 */
#include "tests/support/wire_kit/video_packets.h"

#include <stdexcept>

#include "Lib/packet/packetizer.h"

namespace zorl::wire {

uint8_t VideoPayloadType(int chroma, int slice_count, int slice_index) {
  if (chroma != 0 && chroma != 1) throw std::invalid_argument("chroma flag must be 0 or 1");
  if (slice_count == 0) {
    if (slice_index != 0) throw std::invalid_argument("a single picture has slice 0 only");
    return static_cast<uint8_t>(0x32 + chroma);
  }
  // Each slice count owns a run of twice its size with chroma 0 first, so slice 2 of 4 with chroma
  // 1 gets 0x40 + 4 + 2 = 0x46.
  int first;
  switch (slice_count) {
    case 2: first = 0x48; break;
    case 4: first = 0x40; break;
    case 8: first = 0x50; break;
    default: throw std::invalid_argument("slice count must be 0, 2, 4 or 8");
  }
  if (slice_index < 0 || slice_index >= slice_count) throw std::invalid_argument("slice index out of range");
  return static_cast<uint8_t>(first + chroma * slice_count + slice_index);
}

std::vector<Packet> VideoPackets(std::span<const uint8_t> frame, const VideoPacketSpec& spec) {
  const uint8_t type = VideoPayloadType(spec.chroma, spec.slice_count, spec.slice_index);
  // The lower bound keeps the unsigned subtraction below from wrapping and leaves at least one
  // payload byte.
  if (spec.max_packet_bytes > kMaxPacketBytes || spec.max_packet_bytes <= kHeaderBytes) {
    throw std::invalid_argument("video packets must hold a header and fit 2000 bytes");
  }
  const int32_t max_payload = static_cast<int32_t>(spec.max_packet_bytes - kHeaderBytes);
  std::vector<Bytes> buffers(kMaxPacketsPerFrame, Bytes(static_cast<size_t>(max_payload), 0));
  // The views point into buffers, which must keep its storage until the payloads are copied out.
  std::vector<std::span<uint8_t>> views(buffers.begin(), buffers.end());
  std::vector<int32_t> sizes(buffers.size(), 0);
  const int32_t count = Codec_PacketizeFrame(max_payload, frame, views, sizes);
  if (count <= 0) throw std::invalid_argument("the packetizer refused the frame");
  std::vector<Packet> out;
  for (int32_t i = 0; i < count; ++i) {
    Packet p;
    // The cast wraps the sequence number, so 65535 is followed by 0.
    p.header = PacketHeader{static_cast<uint16_t>(spec.first_seq + i), spec.stream_id, type, spec.timestamp};
    const Bytes& b = buffers[static_cast<size_t>(i)];
    p.payload.assign(b.begin(), b.begin() + sizes[static_cast<size_t>(i)]);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace zorl::wire
