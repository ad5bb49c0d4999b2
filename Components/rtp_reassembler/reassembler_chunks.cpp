// ComputeChunkSize and CopyDataToChunk: packets kept per index until the
// frame's last packet arrives, then the whole frame rebuilt into the chunk.
// Every payload is outside input: a packet whose header cannot belong to a
// frame is dropped before anything reads past it or stores it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Components/rtp_reassembler/reassembler_globals.h"
#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

// The largest frame: 255 packets of the largest packet size.
constexpr uint64_t kLargestFrameBytes = uint64_t(kMaxPacketsPerFrame) * 64000u;
constexpr uint32_t kShortestFrame = 3;  // the frame header alone
// Longer lists than this are taken as broken links, not packets.
constexpr int32_t kMostPacketsPerList = 4096;

uint32_t Little32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SameFrame(const PacketFields& a, const PacketFields& b) {
  return a.sequence == b.sequence && a.frameLength == b.frameLength && a.headerWord == b.headerWord;
}

}  // namespace

bool ReadPacketFields(std::span<const uint8_t> payload, PacketFields* fields) {
  if (payload.size() < size_t(kPacketHeaderSize)) return false;
  PacketFields f;
  f.headerWord = uint16_t(payload[kPacketHeaderWord] | payload[kPacketHeaderWord + 1] << 8);
  f.frameLength = Little32(payload.data() + kPacketFrameLength);
  f.sequence = payload[kPacketSequence];
  f.count = payload[kPacketCount];
  f.index = payload[kPacketIndex];
  if (f.count == 0 || f.index >= f.count) return false;
  if (f.frameLength < kShortestFrame || uint64_t(f.frameLength) + 4 > kLargestFrameBytes) return false;
  *fields = f;
  return true;
}

std::span<const uint8_t> PacketPayload(const RTPRssmPacket* packet) {
  if (!packet || !packet->streamBuffer) return {};
  const QTSStreamBuffer* b = packet->streamBuffer;
  if (!b->rptr || !b->wptr || b->wptr < b->rptr) return {};
  const uint64_t held = uint64_t(b->wptr - b->rptr);
  if (uint64_t(packet->transportHeaderLength) + packet->dataLength > held) return {};
  return {b->rptr + packet->transportHeaderLength, packet->dataLength};
}

void ClearPacketSlots(RTPRssmZORLGlobals* g, int32_t first, int32_t n) {
  for (int32_t k = first; k < first + n && k < kPacketSlotCount; ++k) {
    if (g->slots[k]) DisposePtr(g->slots[k]);
    g->slots[k] = nullptr;
    g->slotSizes[k] = 0;
  }
}

ComponentResult RTPRssmZORL_ComputeChunkSize(Handle storage, RTPRssmPacket* packetList, int32_t,
                                             uint32_t* chunkDataSize) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g || !chunkDataSize) return paramErr;
  *chunkDataSize = 0;
  PacketFields f;
  if (!ReadPacketFields(PacketPayload(packetList), &f)) return noErr;  // dropped: no chunk
  uint32_t size = f.frameLength + 4;

  ComponentResult result = noErr;
  const uint8_t header[3] = {0xD7, uint8_t(f.headerWord), uint8_t(f.headerWord >> 8)};
  int32_t type = 0, width = 0, height = 0, flag = 0;
  CodecReadHeader(header, &type, &width, &height, &flag);
  const uint32_t coded = uint32_t(width & 0xFFFF) | uint32_t(height & 0xFFFF) << 16;
  // A header word naming no coded size announces nothing.
  if (width > 0 && height > 0 && coded != g->currentSize) {
    ImageDescriptionHandle desc = BuildImageDescription(g->self, width, height);
    if (!desc) {
      g->currentSize = 0;
      const OSErr err = MemError();
      result = err != noErr ? err : memFullErr;
    } else {
      g->currentSize = coded;
      result = RTPRssmSetSampleDescription(g->target, desc);
      DisposeHandle(reinterpret_cast<Handle>(desc));
    }
  }
  if (f.index != f.count - 1) size = 0;  // only a frame's last packet asks for a chunk
  *chunkDataSize = size;
  return result;
}

ComponentResult RTPRssmZORL_CopyDataToChunk(Handle storage, RTPRssmPacket* packetList, uint32_t maxChunkDataSize,
                                            SHChunkRecord* chunk, int32_t) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  int32_t n = 0;
  int32_t listed = 0;
  for (RTPRssmPacket* p = packetList; p && listed < kMostPacketsPerList; p = p->next, ++listed) {
    const std::span<const uint8_t> payload = PacketPayload(p);
    PacketFields f;
    if (!ReadPacketFields(payload, &f)) continue;  // dropped: nothing stored
    n = f.count;
    ClearPacketSlots(g, f.index, 1);
    Ptr copy = NewPtr(Size(payload.size()));
    if (!copy) {
      // The slot stays empty, so the frame comes out as a cleared chunk.
      if (!g->copyFailureReported)
        std::fprintf(stderr, "RTP reassembler: no memory for a packet copy; its frame is lost\n");
      g->copyFailureReported = 1;
      continue;
    }
    std::memcpy(copy, payload.data(), payload.size());
    g->slots[f.index] = copy;
    g->slotSizes[f.index] = uint32_t(payload.size());
  }
  if (maxChunkDataSize == 0) return noErr;  // the copies wait for the frame's last packet
  if (!chunk || !chunk->dataPtr) return paramErr;
  const uint32_t capacity = chunk->dataSize ? std::min(maxChunkDataSize, chunk->dataSize) : maxChunkDataSize;
  std::memset(chunk->dataPtr, 0, capacity);

  if (n > 0 && g->slots[0]) {
    std::vector<CodecPacket> packets;
    PacketFields first;
    bool whole = ReadPacketFields({reinterpret_cast<const uint8_t*>(g->slots[0]), g->slotSizes[0]}, &first);
    for (int32_t k = 0; whole && k < n; ++k) {
      const CodecPacket packet{reinterpret_cast<const uint8_t*>(g->slots[k]), g->slots[k] ? g->slotSizes[k] : 0};
      PacketFields f;
      whole = g->slots[k] && ReadPacketFields(packet, &f) && SameFrame(f, first) && f.count == n;
      packets.push_back(packet);
    }
    if (whole) (void)Codec_ReassembleFrame(std::span<uint8_t>(chunk->dataPtr, capacity), packets);
  }
  if (n > 0) ClearPacketSlots(g, 0, n);
  return noErr;
}

}  // namespace zorl::apple
