/*
 * Moves the packet header between its struct and its little-endian wire bytes, and tells video
 * payload types from the rest by table lookup. Both header functions test the span's length before
 * touching a byte and return the header size, so a caller can use the result as success flag and
 * payload offset at once. The table is built at compile time, which leaves IsPayloadVideo a range
 * check and one index, with no set-up call needed first.
 */
#include "Transport/wire/packet_header.h"

#include <array>

#include "Lib/common/frame_format.h"
#include "Transport/wire/payload_types.h"

namespace zorl::receiver {

int32_t PutLE_QV_RTP(const QV_RTP& header, std::span<uint8_t> out) {
  if (out.size() < static_cast<size_t>(kQvRtpHeaderSize)) return 0;
  PutLE_WORD(&out[0], header.SequenceNumber);
  out[2] = header.StreamID;
  out[3] = header.PayloadType;
  PutLE_INT(&out[4], header.TimeStamp);
  return kQvRtpHeaderSize;
}

int32_t GetLE_QV_RTP(QV_RTP& header, std::span<const uint8_t> in) {
  if (in.size() < static_cast<size_t>(kQvRtpHeaderSize)) return 0;
  header.SequenceNumber = GetLE_WORD(&in[0]);
  header.StreamID = in[2];
  header.PayloadType = in[3];
  header.TimeStamp = GetLE_INT(&in[4]);
  return kQvRtpHeaderSize;
}

namespace {

struct VideoTypeInfo {
  uint8_t video;
  uint8_t chroma;
  uint8_t sliceCount;
  uint8_t sliceIndex;
};

constexpr int kFirstVideoType = kPayloadVideo420;
constexpr int kLastVideoType = kPayloadEncryptedVideo;

// One entry per type from 0x32 to 0xEC; the types in between that are not
// listed are not video.
constexpr std::array<VideoTypeInfo, kLastVideoType - kFirstVideoType + 1> BuildVideoTable() {
  // Zero-filled, so a type no call to set names, such as 0x34, keeps video at 0.
  std::array<VideoTypeInfo, kLastVideoType - kFirstVideoType + 1> t{};
  auto set = [&t](int type, uint8_t chroma, uint8_t count, uint8_t index) {
    t[static_cast<size_t>(type - kFirstVideoType)] = VideoTypeInfo{1, chroma, count, index};
  };
  set(kPayloadVideo420, 0, 0, 0);
  set(kPayloadEncryptedVideo, 0, 0, 0);
  set(kPayloadVideo422, 1, 0, 0);
  struct Group {
    int first;
    uint8_t chroma;
    uint8_t count;
  };
  const Group groups[] = {{kPayloadVideo4Slices420, 0, 4}, {kPayloadVideo4Slices422, 1, 4},
                          {kPayloadVideo2Slices420, 0, 2}, {kPayloadVideo2Slices422, 1, 2},
                          {kPayloadVideo8Slices420, 0, 8}, {kPayloadVideo8Slices422, 1, 8}};
  for (const Group& g : groups) {
    // Type 0x5A, for example, is first 0x58 plus i = 2: chroma 1, slice 2 of 8.
    for (uint8_t i = 0; i < g.count; ++i) set(g.first + i, g.chroma, g.count, i);
  }
  return t;
}

constexpr auto kVideoTypes = BuildVideoTable();

}  // namespace

int IsPayloadVideo(int payloadType, int* chroma, int* sliceCount, int* sliceIndex) {
  // Types outside the table keep these zeros, so the outputs are written in that case too.
  VideoTypeInfo info{};
  if (payloadType >= kFirstVideoType && payloadType <= kLastVideoType) {
    info = kVideoTypes[static_cast<size_t>(payloadType - kFirstVideoType)];
  }
  if (chroma) *chroma = info.chroma;
  if (sliceCount) *sliceCount = info.sliceCount;
  if (sliceIndex) *sliceIndex = info.sliceIndex;
  return info.video;
}

}  // namespace zorl::receiver
