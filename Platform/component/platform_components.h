// The components this platform provides itself, for the components under
// test to open: the base image codec ('imdc'/'base'), the generic media
// packetizer ('rtpm'/'gnrc'), the generic reassembler ('rtpr'/'gnrc') and a
// packet builder ('rtpb'/'gnrc').
//
// The three bases record every call that reaches them. Their CanDo answers
// from a set the test gives (empty at start); any other selector answers 0
// when it is in that set and badComponentSelector otherwise, unless the test
// fixed an answer for it. The generic reassembler turns each packet list it
// is handed (RTPRssmHandleNewPacket) into ComputeChunkSize and
// CopyDataToChunk calls on its target and collects the chunks, and keeps
// every image description announced to it. The packet builder records
// groups, packets, literal data and flags, and fails at a chosen call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/component/component_types.h"

namespace zorl::platform {

constexpr OSType kPlatformManufacturer = FourCharCode("zorl");

// Registers the four components once per process.
void RegisterPlatformComponents();

struct BaseCall {
  ComponentInstance instance;
  int16_t what;
  std::vector<uintptr_t> params;
};

// Calls that reached the bases of a type ('imdc', 'rtpm', 'rtpr'), in order.
std::vector<BaseCall> RecordedBaseCalls(OSType baseType);
void ClearRecordedBaseCalls();
void SetBaseCanDoForTest(OSType baseType, std::vector<int16_t> selectors);
void SetBaseAnswerForTest(OSType baseType, int16_t selector, ComponentResult answer);
// Forgets the test's CanDo sets and answers.
void ResetBaseBehaviourForTest();
// The last target set on a base instance; null when none.
ComponentInstance BaseTargetOf(ComponentInstance base);

struct ReassembledOutput {
  std::vector<uint32_t> chunkSizes;              // per packet list, as ComputeChunkSize answered
  std::vector<std::vector<uint8_t>> chunks;      // lists whose chunk size was not 0
  std::vector<std::vector<uint8_t>> descriptions;  // bytes of each announced description
  int32_t capabilityFlags = 0;
  int32_t capabilityMask = 0;
};
// Output of the generic reassembler whose target is `target`.
ReassembledOutput ReassemblerOutputFor(ComponentInstance target);
// Hands one packet list (one payload each, each behind a transport header
// of `transportHeaderLength` bytes) to a reassembler component, which
// delegates it to its generic base.
ComponentResult DeliverPacketList(ComponentInstance reassembler, const std::vector<std::vector<uint8_t>>& payloads,
                                  uint32_t transportHeaderLength = 12);

struct BuiltPacket {
  uint32_t mediaDataLength = 0;
  int32_t beginFlags = 0;
  std::vector<uint8_t> data;
  std::vector<int32_t> literalFlags;
  bool ended = false;
  int32_t endFlags = 0;
  uint32_t transmissionOffset = 0;
  uint32_t duration = 0;
};
struct BuiltGroup {
  uint32_t timeStamp = 0;
  int32_t beginFlags = 0;
  std::vector<BuiltPacket> packets;
  bool ended = false;
  int32_t endFlags = 0;
};
struct PacketBuilderLog {
  std::vector<BuiltGroup> groups;
  std::vector<std::string> calls;  // "BeginPacketGroup", ... in order; "... failed" when refused
};
PacketBuilderLog PacketBuilderLogOf(ComponentInstance builder);
// Call number k (from 1, counting every builder call from now) of this
// builder answers `result` and changes nothing; 0 turns it off.
void FailPacketBuilderCallForTest(ComponentInstance builder, int k, ComponentResult result);

}  // namespace zorl::platform
