/*
 * Turns typed RTP calls into component calls: each wrapper adds its selector and hands its
 * arguments to CallComponentSelector, whose result it returns unchanged. The component reads the
 * arguments back by position, as the recording packet builder does from its parameter slots, so
 * their order and number here are a contract that the compiler cannot check. No wrapper tests,
 * copies or keeps an argument; nulls and bad references go through for the component to judge.
 * Builder, packetizer and reassembler selectors overlap in part, so the instance must be of the
 * kind the wrapper's prefix names.
 */
#include "Platform/component/rtp.h"

#include "Platform/component/component_call.h"

using zorl::platform::CallComponentSelector;

ComponentResult RTPPBBeginPacketGroup(ComponentInstance pb, int32_t flags, uint32_t timeStamp, RTPPacketGroupRef* group) {
  // Three arguments fill slots 0 to 2. The recording builder refuses a null group pointer, since
  // the reference could not be returned.
  return CallComponentSelector(pb, kRTPPBSelect::BeginPacketGroup, flags, timeStamp, group);
}
ComponentResult RTPPBEndPacketGroup(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group) {
  // Flags come first even though the group is the subject; the builder looks for the group in slot
  // 1.
  return CallComponentSelector(pb, kRTPPBSelect::EndPacketGroup, flags, group);
}
ComponentResult RTPPBBeginPacket(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group, uint32_t packetMediaDataLength, RTPPacketRef* packet) {
  // The new reference comes back through the last slot, and group must still be open.
  return CallComponentSelector(pb, kRTPPBSelect::BeginPacket, flags, group, packetMediaDataLength, packet);
}
ComponentResult RTPPBEndPacket(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group, RTPPacketRef packet, uint32_t transmissionTimeOffset, uint32_t duration) {
  // Group and packet both travel, although the recording builder's packet reference already
  // contains the group number; it uses the pair to catch a mismatch.
  return CallComponentSelector(pb, kRTPPBSelect::EndPacket, flags, group, packet, transmissionTimeOffset, duration);
}
ComponentResult RTPPBAddPacketLiteralData(ComponentInstance pb, int32_t flags, RTPPacketGroupRef group, RTPPacketRef packet, const uint8_t* data, uint32_t dataLength, RTPPacketRepeatedDataRef* dataRef) {
  // Six slots, the longest call here. The recording builder copies the bytes before it returns,
  // and dataRef may be null when the caller has no use for it.
  return CallComponentSelector(pb, kRTPPBSelect::AddPacketLiteralData, flags, group, packet, data, dataLength, dataRef);
}
ComponentResult RTPMPInitialize(ComponentInstance mp, int32_t flags) {
  // The packetizer's Initialize takes flags by value, while the reassembler's takes a record
  // pointer under the same number 0x500. Sent to the wrong kind of instance, flags would be read
  // as an address.
  return CallComponentSelector(mp, kRTPMPSelect::Initialize, flags);
}
ComponentResult RTPMPPreflightMedia(ComponentInstance mp, OSType mediaType, SampleDescriptionHandle desc) {
  // Passes the handle itself, not a copy of the description.
  return CallComponentSelector(mp, kRTPMPSelect::PreflightMedia, mediaType, desc);
}
ComponentResult RTPMPSetSampleData(ComponentInstance mp, const RTPMPSampleDataParams* sampleData, int32_t* outFlags) {
  // The whole sample travels as one pointer, so fields added to the record need no change here.
  return CallComponentSelector(mp, kRTPMPSelect::SetSampleData, sampleData, outFlags);
}
ComponentResult RTPMPFlush(ComponentInstance mp, int32_t flags, int32_t* outFlags) {
  // Unlike RTPMPReset, this has an outFlags result, in the same last position as in
  // RTPMPSetSampleData.
  return CallComponentSelector(mp, kRTPMPSelect::Flush, flags, outFlags);
}
ComponentResult RTPMPReset(ComponentInstance mp, int32_t flags) {
  return CallComponentSelector(mp, kRTPMPSelect::Reset, flags);
}
ComponentResult RTPMPGetInfo(ComponentInstance mp, OSType selector, void* info) {
  // The type of info is lost at this point; a record that doesn't match the selector is not
  // noticed by the compiler.
  return CallComponentSelector(mp, kRTPMPSelect::GetInfo, selector, info);
}
ComponentResult RTPMPSetTimeScale(ComponentInstance mp, TimeScale scale) {
  // Setters pass the value in the slot, while the matching getters pass the address to write to.
  // Mixing up the two selectors would make a component treat a number as a pointer.
  return CallComponentSelector(mp, kRTPMPSelect::SetTimeScale, scale);
}
ComponentResult RTPMPGetTimeScale(ComponentInstance mp, TimeScale* scale) {
  return CallComponentSelector(mp, kRTPMPSelect::GetTimeScale, scale);
}
ComponentResult RTPMPSetTimeBase(ComponentInstance mp, int32_t timeBase) {
  return CallComponentSelector(mp, kRTPMPSelect::SetTimeBase, timeBase);
}
ComponentResult RTPMPGetTimeBase(ComponentInstance mp, int32_t* timeBase) {
  return CallComponentSelector(mp, kRTPMPSelect::GetTimeBase, timeBase);
}
ComponentResult RTPMPHasCharacteristic(ComponentInstance mp, OSType characteristic, Boolean* hasIt) {
  return CallComponentSelector(mp, kRTPMPSelect::HasCharacteristic, characteristic, hasIt);
}
ComponentResult RTPMPSetPacketBuilder(ComponentInstance mp, ComponentInstance builder) {
  // Passes the instance only; opening and closing the builder stay outside this call.
  return CallComponentSelector(mp, kRTPMPSelect::SetPacketBuilder, builder);
}
ComponentResult RTPMPGetPacketBuilder(ComponentInstance mp, ComponentInstance* builder) {
  // Here builder is the address of the caller's variable, not an instance as in the setter above.
  return CallComponentSelector(mp, kRTPMPSelect::GetPacketBuilder, builder);
}
ComponentResult RTPMPSetMediaType(ComponentInstance mp, OSType mediaType) {
  return CallComponentSelector(mp, kRTPMPSelect::SetMediaType, mediaType);
}
ComponentResult RTPMPGetMediaType(ComponentInstance mp, OSType* mediaType) {
  return CallComponentSelector(mp, kRTPMPSelect::GetMediaType, mediaType);
}
ComponentResult RTPMPSetMaxPacketSize(ComponentInstance mp, uint32_t size) {
  return CallComponentSelector(mp, kRTPMPSelect::SetMaxPacketSize, size);
}
ComponentResult RTPMPGetMaxPacketSize(ComponentInstance mp, uint32_t* size) {
  return CallComponentSelector(mp, kRTPMPSelect::GetMaxPacketSize, size);
}
ComponentResult RTPMPSetMaxPacketDuration(ComponentInstance mp, uint32_t duration) {
  return CallComponentSelector(mp, kRTPMPSelect::SetMaxPacketDuration, duration);
}
ComponentResult RTPMPGetMaxPacketDuration(ComponentInstance mp, uint32_t* duration) {
  return CallComponentSelector(mp, kRTPMPSelect::GetMaxPacketDuration, duration);
}
ComponentResult RTPMPDoUserDialog(ComponentInstance mp, ModalFilterUPP filter, Boolean* cancelled) {
  // The filter is a function pointer sent through a slot like any other value; cancelled is the
  // address for the answer.
  return CallComponentSelector(mp, kRTPMPSelect::DoUserDialog, filter, cancelled);
}
ComponentResult RTPRssmInitialize(ComponentInstance rssm, RTPRssmInitParams* params) {
  // The record is passed by address and is not const, so the component is able to write to it.
  return CallComponentSelector(rssm, kRTPRssmSelect::Initialize, params);
}
ComponentResult RTPRssmHandleNewPacket(ComponentInstance rssm, QTSStreamBuffer* streamBuffer, uint32_t transportHeaderLength) {
  // One transportHeaderLength serves the whole chain, so the packets in a list need transport
  // headers of equal length, for example 12 bytes each.
  return CallComponentSelector(rssm, kRTPRssmSelect::HandleNewPacket, streamBuffer, transportHeaderLength);
}
ComponentResult RTPRssmComputeChunkSize(ComponentInstance rssm, RTPRssmPacket* packetList, int32_t flags, uint32_t* chunkDataSize) {
  // Flags sit in the middle here but last in CopyDataToChunk and SendPacketList; keep to each
  // selector's own order.
  return CallComponentSelector(rssm, kRTPRssmSelect::ComputeChunkSize, packetList, flags, chunkDataSize);
}
ComponentResult RTPRssmAdjustPacketParams(ComponentInstance rssm, RTPRssmPacket* packet, int32_t flags) {
  // Takes one packet where its neighbours take a list, though the pointer type is the same.
  return CallComponentSelector(rssm, kRTPRssmSelect::AdjustPacketParams, packet, flags);
}
ComponentResult RTPRssmCopyDataToChunk(ComponentInstance rssm, RTPRssmPacket* packetList, uint32_t maxChunkDataSize, SHChunkRecord* chunk, int32_t flags) {
  // Sends the limit ahead of the chunk record, so the component can check the size before it
  // writes to dataPtr.
  return CallComponentSelector(rssm, kRTPRssmSelect::CopyDataToChunk, packetList, maxChunkDataSize, chunk, flags);
}
ComponentResult RTPRssmSendPacketList(ComponentInstance rssm, RTPRssmPacket* packetList, const int64_t* timeValue, int32_t flags) {
  // The 64-bit time goes by address, which fits one slot even where uintptr_t has 32 bits.
  return CallComponentSelector(rssm, kRTPRssmSelect::SendPacketList, packetList, timeValue, flags);
}
ComponentResult RTPRssmGetInfo(ComponentInstance rssm, OSType selector, void* info) {
  return CallComponentSelector(rssm, kRTPRssmSelect::GetInfo, selector, info);
}
ComponentResult RTPRssmHasCharacteristic(ComponentInstance rssm, OSType characteristic, Boolean* hasIt) {
  return CallComponentSelector(rssm, kRTPRssmSelect::HasCharacteristic, characteristic, hasIt);
}
ComponentResult RTPRssmReset(ComponentInstance rssm, int32_t flags) {
  // Same form as RTPMPReset but a different number, 0x50C against 0x505; 0x505 sent to a
  // reassembler means SendPacketList.
  return CallComponentSelector(rssm, kRTPRssmSelect::Reset, flags);
}
ComponentResult RTPRssmSetCapabilities(ComponentInstance rssm, int32_t flags, int32_t flagsMask) {
  return CallComponentSelector(rssm, kRTPRssmSelect::SetCapabilities, flags, flagsMask);
}
ComponentResult RTPRssmNewStreamHandler(ComponentInstance rssm, OSType mediaType, SampleDescriptionHandle desc, TimeScale timeScale, ComponentInstance* handler) {
  // The time scale goes by value in slot 2, and the new handler comes back through the address in
  // slot 3.
  return CallComponentSelector(rssm, kRTPRssmSelect::NewStreamHandler, mediaType, desc, timeScale, handler);
}
ComponentResult RTPRssmSetSampleDescription(ComponentInstance rssm, SampleDescriptionHandle desc) {
  return CallComponentSelector(rssm, kRTPRssmSelect::SetSampleDescription, desc);
}
