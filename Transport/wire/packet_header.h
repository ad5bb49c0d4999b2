// The 8-byte header of every packet the receiver takes in, from a socket or
// from a recording, and the classification of its payload type as video.
//
// QV_RTP, in memory and on the wire in the same order, little-endian:
//   offset 0: u16 sequence number (wraps from 65535 to 0)
//   offset 2: u8  stream identifier (kept by the sender for one stream)
//   offset 3: u8  payload type (Transport/payload_types.h)
//   offset 4: u32 timestamp, milliseconds on the sender's clock
// A packet is the header and its payload, at most 2000 bytes in all.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::receiver {

struct QV_RTP {
  uint16_t SequenceNumber;
  uint8_t StreamID;
  uint8_t PayloadType;
  uint32_t TimeStamp;
};
static_assert(sizeof(QV_RTP) == 8, "QV_RTP is laid out as it travels");

constexpr int32_t kQvRtpHeaderSize = 8;
// The transport holds at most this much of a packet, header included.
constexpr int32_t kMaxPacketBytes = 2000;
constexpr int32_t kMaxPayloadBytes = kMaxPacketBytes - kQvRtpHeaderSize;

// Writes the 8 wire bytes of header into out. Returns 8, or 0 (nothing
// written) when out holds fewer than 8 bytes.
int32_t PutLE_QV_RTP(const QV_RTP& header, std::span<uint8_t> out);

// Reads the 8 wire bytes from in into header. Returns 8, the offset of the
// payload, or 0 (header untouched) when in holds fewer than 8 bytes.
int32_t GetLE_QV_RTP(QV_RTP& header, std::span<const uint8_t> in);

// 1 when payloadType is a video type, else 0. Each non-null output receives
// the type's chroma flag (1 = 4:2:2), slice count (0 for a single picture,
// else 2, 4 or 8) and slice index; all three receive 0 for a type that is
// not video.
int IsPayloadVideo(int payloadType, int* chroma, int* sliceCount, int* sliceIndex);

}  // namespace zorl::receiver
