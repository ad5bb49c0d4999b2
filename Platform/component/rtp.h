// RTP records, selectors and calling wrappers: the packet builder, media
// packetizers and reassemblers.
//
// Packet builder selector numbers are this platform's own; packetizer and
// reassembler selectors are those the components' tables list. Records that
// hand over bytes carry their lengths.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/image_compression.h"

// Declared but not defined here, so callers can only pass these pointers along. They need not
// point at memory: the recording packet builder stores plain numbers in them, and dereferencing
// one would crash.
struct RTPPacketGroup;
struct RTPPacket;
struct RTPPacketRepeatedData;
using RTPPacketGroupRef = RTPPacketGroup*;
using RTPPacketRef = RTPPacket*;
using RTPPacketRepeatedDataRef = RTPPacketRepeatedData*;

constexpr OSType kRTPPacketBuilderType = FourCharCode("rtpb");
constexpr OSType kRTPMediaPacketizerType = FourCharCode("rtpm");
constexpr OSType kRTPReassemblerType = FourCharCode("rtpr");
// Shared by the generic component of each type above, so a lookup needs the type as well as the
// subtype.
constexpr OSType kRTPGenericSubType = FourCharCode("gnrc");

// One media sample as handed to a packetizer. RTPMPSetSampleData passes a pointer to it, so the
// record has to stay valid for at least the length of that call.
struct RTPMPSampleDataParams {
  uint32_t version;
  uint32_t timeStamp;
  uint32_t duration;
  uint32_t playOffset;
  // 16.16 fixed point, so normal speed is 0x00010000 and half speed 0x00008000.
  Fixed playRate;
  int32_t flags;
  uint32_t sampleDescSeed;
  // An untyped handle, whereas RTPMPPreflightMedia takes a SampleDescriptionHandle; passing one
  // for the other needs a cast.
  Handle sampleDescription;
  uint32_t dataLength;  // bytes at data
  const uint8_t* data;
  void* refCon;
};

// Answer of the 'rtpp' information selector.
struct RTPMPPayloadTypeParams {
  uint32_t flags;
  uint32_t payloadNumber;
  int16_t nameLength;  // in: bytes the name buffer holds; out: bytes needed
  // Buffer supplied by the caller. Since nameLength is overwritten with the size needed, the
  // caller must remember the buffer's real size to tell whether the name fitted.
  char* payloadName;
};

// One received packet's bytes: data from rptr up to wptr.
struct QTSStreamBuffer {
  // Links the packets of one list; RTPRssmHandleNewPacket receives the chain through its first
  // buffer.
  QTSStreamBuffer* next;
  QTSStreamBuffer* prev;
  uint8_t* rptr;
  // One past the last byte, so the length is wptr - rptr: a 12-byte transport header with 100
  // payload bytes gives 112.
  uint8_t* wptr;
};

// A packet as the reassembler's calls see it: the raw bytes stay in streamBuffer, and the fields
// here say how to read them. ComputeChunkSize, CopyDataToChunk and SendPacketList take a linked
// list of these, AdjustPacketParams a single one.
struct RTPRssmPacket {
  RTPRssmPacket* next;
  RTPRssmPacket* prev;
  QTSStreamBuffer* streamBuffer;
  Boolean paramsFilledIn;
  // RTP sequence numbers are 16 bits and wrap, so 0 follows 65535; a plain less-than gives the
  // wrong order across the wrap.
  uint16_t sequenceNum;
  uint32_t transportHeaderLength;  // payload starts this far past rptr
  uint32_t payloadHeaderLength;
  uint32_t dataLength;             // payload bytes
  // In RTP media clock units, not milliseconds, and it wraps at 32 bits.
  uint32_t timeStamp;
  int32_t chunkFlags;
  int32_t flags;
};

struct RTPRssmInitParams {
  // The 32-bit number by which RTP tells one sender's stream from another.
  uint32_t ssrc;
  // The RTP header gives this field 7 bits, so values run from 0 to 127.
  uint8_t payloadType;
  // Fills the three bytes between payloadType and the next 4-byte boundary.
  uint8_t pad[3];
  void* timeBase;
  // Units per second: at 90000, a step of 3000 lasts one thirtieth of a second.
  TimeScale timeScale;
};

// A chunk (one movie sample) the reassembler fills: dataSize bytes at dataPtr.
struct SHChunkRecord {
  uint32_t version;
  int32_t flags;
  uint32_t dataSize;
  // The size limit of a copy does not travel in this record; RTPRssmCopyDataToChunk takes it
  // separately as maxChunkDataSize.
  uint8_t* dataPtr;
};

namespace kRTPPBSelect {
// The recording builder switches on these both to name a call and to carry it out, so two equal
// values would not compile there.
constexpr int16_t BeginPacketGroup = 0x801;
constexpr int16_t EndPacketGroup = 0x802;
constexpr int16_t BeginPacket = 0x803;
constexpr int16_t EndPacket = 0x804;
constexpr int16_t AddPacketLiteralData = 0x805;
}  // namespace kRTPPBSelect

namespace kRTPMPSelect {
// Numbers have meaning only together with the component type: 0x501 is PreflightMedia here but
// HandleNewPacket for a reassembler. The list has gaps, such as 0x502 and 0x506, so don't derive a
// selector by counting.
constexpr int16_t Initialize = 0x500;
constexpr int16_t PreflightMedia = 0x501;
constexpr int16_t SetSampleData = 0x503;
constexpr int16_t Flush = 0x504;
constexpr int16_t Reset = 0x505;
constexpr int16_t GetInfo = 0x507;
constexpr int16_t SetTimeScale = 0x508;
constexpr int16_t GetTimeScale = 0x509;
constexpr int16_t SetTimeBase = 0x50A;
constexpr int16_t GetTimeBase = 0x50B;
constexpr int16_t HasCharacteristic = 0x50C;
constexpr int16_t SetPacketBuilder = 0x50E;
constexpr int16_t GetPacketBuilder = 0x50F;
constexpr int16_t SetMediaType = 0x510;
constexpr int16_t GetMediaType = 0x511;
constexpr int16_t SetMaxPacketSize = 0x512;
constexpr int16_t GetMaxPacketSize = 0x513;
constexpr int16_t SetMaxPacketDuration = 0x514;
constexpr int16_t GetMaxPacketDuration = 0x515;
constexpr int16_t DoUserDialog = 0x516;
}  // namespace kRTPMPSelect

namespace kRTPRssmSelect {
// Three selectors sit in the 0x100 range, while the rest start at 0x500 and overlap the
// packetizer's numbers.
constexpr int16_t SetCapabilities = 0x100;
constexpr int16_t NewStreamHandler = 0x104;
constexpr int16_t SetSampleDescription = 0x105;
constexpr int16_t Initialize = 0x500;
constexpr int16_t HandleNewPacket = 0x501;
constexpr int16_t ComputeChunkSize = 0x502;
constexpr int16_t AdjustPacketParams = 0x503;
constexpr int16_t CopyDataToChunk = 0x504;
constexpr int16_t SendPacketList = 0x505;
constexpr int16_t GetInfo = 0x50A;
constexpr int16_t HasCharacteristic = 0x50B;
constexpr int16_t Reset = 0x50C;
}  // namespace kRTPRssmSelect

// ---- Packet builder ----
ComponentResult RTPPBBeginPacketGroup(ComponentInstance pb, int32_t flags, uint32_t timeStamp,
                                      RTPPacketGroupRef* group);
// The recording builder accepts this once per group; a second call, or BeginPacket on an ended
// group, returns paramErr.
ComponentResult RTPPBEndPacketGroup(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group);
// The recording builder stores packetMediaDataLength as announced and does not compare it with the
// bytes added later.
ComponentResult RTPPBBeginPacket(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group,
                                 uint32_t packetMediaDataLength, RTPPacketRef* packet);
ComponentResult RTPPBEndPacket(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group, RTPPacketRef packet,
                               uint32_t transmissionTimeOffset, uint32_t duration);
// May be called several times between BeginPacket and EndPacket; the recording builder appends
// each run of bytes to the packet in call order.
ComponentResult RTPPBAddPacketLiteralData(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group,
                                          RTPPacketRef packet, const uint8_t* data, uint32_t dataLength,
                                          RTPPacketRepeatedDataRef* dataRef);

// ---- Media packetizer ----
ComponentResult RTPMPInitialize(ComponentInstance mp, int32_t flags);
ComponentResult RTPMPPreflightMedia(ComponentInstance mp, OSType mediaType, SampleDescriptionHandle desc);
ComponentResult RTPMPSetSampleData(ComponentInstance mp, const RTPMPSampleDataParams* sampleData,
                                   int32_t* outFlags);
ComponentResult RTPMPFlush(ComponentInstance mp, int32_t flags, int32_t* outFlags);
ComponentResult RTPMPReset(ComponentInstance mp, int32_t flags);
// The selector decides what info must point to: for 'rtpp' it is an RTPMPPayloadTypeParams with
// nameLength already set.
ComponentResult RTPMPGetInfo(ComponentInstance mp, OSType selector, void* info);
ComponentResult RTPMPSetTimeScale(ComponentInstance mp, TimeScale scale);
ComponentResult RTPMPGetTimeScale(ComponentInstance mp, TimeScale* scale);
// The time base is a 32-bit integer here but a void* in RTPRssmInitParams, so a pointer does not
// survive the trip on a 64-bit platform.
ComponentResult RTPMPSetTimeBase(ComponentInstance mp, int32_t timeBase);
ComponentResult RTPMPGetTimeBase(ComponentInstance mp, int32_t* timeBase);
// The yes or no comes back in hasIt; the return value reports only whether the question could be
// answered.
ComponentResult RTPMPHasCharacteristic(ComponentInstance mp, OSType characteristic, Boolean* hasIt);
ComponentResult RTPMPSetPacketBuilder(ComponentInstance mp, ComponentInstance builder);
ComponentResult RTPMPGetPacketBuilder(ComponentInstance mp, ComponentInstance* builder);
ComponentResult RTPMPSetMediaType(ComponentInstance mp, OSType mediaType);
ComponentResult RTPMPGetMediaType(ComponentInstance mp, OSType* mediaType);
ComponentResult RTPMPSetMaxPacketSize(ComponentInstance mp, uint32_t size);
ComponentResult RTPMPGetMaxPacketSize(ComponentInstance mp, uint32_t* size);
ComponentResult RTPMPSetMaxPacketDuration(ComponentInstance mp, uint32_t duration);
ComponentResult RTPMPGetMaxPacketDuration(ComponentInstance mp, uint32_t* duration);
ComponentResult RTPMPDoUserDialog(ComponentInstance mp, ModalFilterUPP filter, Boolean* cancelled);

// ---- Reassembler ----
ComponentResult RTPRssmInitialize(ComponentInstance rssm, RTPRssmInitParams* params);
// Hands one packet list (the chain of stream buffers, one packet each) in.
ComponentResult RTPRssmHandleNewPacket(ComponentInstance rssm, QTSStreamBuffer* streamBuffer,
                                       uint32_t transportHeaderLength);
// Asked before RTPRssmCopyDataToChunk, so that the chunk can be allocated at the answered size.
// The generic reassembler collects no chunk for a list whose size is 0.
ComponentResult RTPRssmComputeChunkSize(ComponentInstance rssm, RTPRssmPacket* packetList, int32_t flags,
                                        uint32_t* chunkDataSize);
ComponentResult RTPRssmAdjustPacketParams(ComponentInstance rssm, RTPRssmPacket* packet, int32_t flags);
ComponentResult RTPRssmCopyDataToChunk(ComponentInstance rssm, RTPRssmPacket* packetList,
                                       uint32_t maxChunkDataSize, SHChunkRecord* chunk, int32_t flags);
ComponentResult RTPRssmSendPacketList(ComponentInstance rssm, RTPRssmPacket* packetList, const int64_t* timeValue,
                                      int32_t flags);
ComponentResult RTPRssmGetInfo(ComponentInstance rssm, OSType selector, void* info);
ComponentResult RTPRssmHasCharacteristic(ComponentInstance rssm, OSType characteristic, Boolean* hasIt);
ComponentResult RTPRssmReset(ComponentInstance rssm, int32_t flags);
ComponentResult RTPRssmSetCapabilities(ComponentInstance rssm, int32_t flags, int32_t flagsMask);
ComponentResult RTPRssmNewStreamHandler(ComponentInstance rssm, OSType mediaType, SampleDescriptionHandle desc,
                                        TimeScale timeScale, ComponentInstance* handler);
ComponentResult RTPRssmSetSampleDescription(ComponentInstance rssm, SampleDescriptionHandle desc);
