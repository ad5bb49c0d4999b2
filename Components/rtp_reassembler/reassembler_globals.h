// The RTP reassembler of the decompressor bundles: its instance storage and
// handlers. Packets are CodecPacket records; a slot per packet index holds a
// copy until the frame's last packet arrives.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/component/component_types.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/rtp.h"

namespace zorl::apple {

#if ZORL_DECOMPRESSOR_HD_422
constexpr OSType kReassemblerCodecType = FourCharCode("ZHX3");
constexpr ComponentResult kReassemblerVersion = 0x00036009;
#elif ZORL_DECOMPRESSOR_HD
constexpr OSType kReassemblerCodecType = FourCharCode("ZHH3");
constexpr ComponentResult kReassemblerVersion = 0x00036009;
#elif ZORL_DECOMPRESSOR_PPC
constexpr OSType kReassemblerCodecType = FourCharCode("ZX33");
constexpr ComponentResult kReassemblerVersion = 0x00036006;
#else
constexpr OSType kReassemblerCodecType = FourCharCode("ZC33");
constexpr ComponentResult kReassemblerVersion = 0x00036006;
#endif

constexpr int32_t kPacketSlotCount = 1024;
constexpr int16_t kReassemblerStringList = 256;
constexpr int32_t kInitialWidth = 160;
constexpr int32_t kInitialHeight = 120;

struct RTPRssmZORLGlobals {
  ComponentInstance self;
  ComponentInstance base;    // 'rtpr'/'gnrc'
  ComponentInstance target;  // where descriptions, stream handlers and capabilities go
  uint32_t currentSize;      // width | height << 16 of the last description; 0 = none
  int32_t reserved;
  Ptr slots[kPacketSlotCount];
  uint32_t slotSizes[kPacketSlotCount];
  uint8_t copyFailureReported;
};

inline RTPRssmZORLGlobals* ReassemblerOf(Handle storage) {
  return storage && *storage ? reinterpret_cast<RTPRssmZORLGlobals*>(*storage) : nullptr;
}

// The fields of a packet's CodecPacketHeader that the reassembler reads.
struct PacketFields {
  uint16_t headerWord;  // the two bytes that follow 0xD7 in the frame
  uint32_t frameLength;
  uint8_t sequence;
  uint8_t count;
  uint8_t index;
};
// The fields of a payload, or false when the packet must be dropped: under
// a header's bytes, a count of 0, an index not below the count, a frame
// length under 3 or one whose frame could not come in 255 packets.
bool ReadPacketFields(std::span<const uint8_t> payload, PacketFields* fields);
// The payload bytes of a packet record; empty when its buffer is unusable.
std::span<const uint8_t> PacketPayload(const RTPRssmPacket* packet);

// The default 86-byte description for a coded size; null when no memory.
ImageDescriptionHandle BuildImageDescription(ComponentInstance self, int32_t width, int32_t height);
// Disposes the copies held in slots first .. first + n - 1.
void ClearPacketSlots(RTPRssmZORLGlobals* g, int32_t first, int32_t n);

ComponentResult RTPRssmZORL_Open(Handle storage, ComponentInstance self);
ComponentResult RTPRssmZORL_Close(Handle storage, ComponentInstance self);
ComponentResult RTPRssmZORL_CanDo(Handle storage, int16_t selector);
ComponentResult RTPRssmZORL_Version(Handle storage);
ComponentResult RTPRssmZORL_Target(Handle storage, ComponentInstance target);
ComponentResult RTPRssmZORL_Initialize(Handle storage, RTPRssmInitParams* params);
ComponentResult RTPRssmZORL_ComputeChunkSize(Handle storage, RTPRssmPacket* packetList, int32_t flags,
                                             uint32_t* chunkDataSize);
ComponentResult RTPRssmZORL_AdjustPacketParams(Handle storage, RTPRssmPacket* packet, int32_t flags);
ComponentResult RTPRssmZORL_CopyDataToChunk(Handle storage, RTPRssmPacket* packetList, uint32_t maxChunkDataSize,
                                            SHChunkRecord* chunk, int32_t flags);
ComponentResult RTPRssmZORL_SendPacketList(Handle storage, RTPRssmPacket* packetList, const int64_t* timeValue,
                                           int32_t flags);
ComponentResult RTPRssmZORL_GetInfo(Handle storage, OSType selector, void* info);
ComponentResult RTPRssmZORL_HasCharacteristic(Handle storage, OSType characteristic, Boolean* hasIt);
ComponentResult RTPRssmZORL_Reset(Handle storage, int32_t flags);

}  // namespace zorl::apple
