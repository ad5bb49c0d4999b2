// The reassembler's selector tables, its exported dispatcher, and the
// bundle's packetizer entry point, which does no work.
#include "Components/component_frame/dispatch_table.h"
#include "Components/rtp_reassembler/reassembler_globals.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

namespace {

namespace sel = kRTPRssmSelect;

// Target and Register are not listed: the base answers them.
constexpr auto cdhDispatchInfo0 = RangeList<4>(-4, {
    {kComponentVersionSelect, Listed<&RTPRssmZORL_Version, 0xF0>()},
    {kComponentCanDoSelect, Listed<&RTPRssmZORL_CanDo, 0x2F0>()},
    {kComponentCloseSelect, Listed<&RTPRssmZORL_Close, 0x3F0>()},
    {kComponentOpenSelect, Listed<&RTPRssmZORL_Open, 0x3F0>()},
});

// Covers thirteen selectors from 0x500, of which eight are handled here.
constexpr auto cdhDispatchInfo6 = RangeList<13>(0x500, {
    {sel::Initialize, Listed<&RTPRssmZORL_Initialize, 0x3F0>()},
    {sel::ComputeChunkSize, Listed<&RTPRssmZORL_ComputeChunkSize, 0x3FF0>()},
    {sel::AdjustPacketParams, Listed<&RTPRssmZORL_AdjustPacketParams, 0xFF0>()},
    {sel::CopyDataToChunk, Listed<&RTPRssmZORL_CopyDataToChunk, 0xFFF0>()},
    {sel::SendPacketList, Listed<&RTPRssmZORL_SendPacketList, 0x3FF0>()},
    {sel::GetInfo, Listed<&RTPRssmZORL_GetInfo, 0xFF0>()},
    {sel::HasCharacteristic, Listed<&RTPRssmZORL_HasCharacteristic, 0xFF0>()},
    {sel::Reset, Listed<&RTPRssmZORL_Reset, 0x3F0>()},
});

// A range's place matters as well as its content: the range from -4 is entry 0 and the one from
// 0x500 is entry 6, which fits the selector shifted right by 8, plus 1. The five empty entries
// keep the last range in its place.
constexpr DispatchRange cdhRangeDispatch[] = {
    {uint16_t(cdhDispatchInfo0.size()), cdhDispatchInfo0.data()},
    {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},
    {uint16_t(cdhDispatchInfo6.size()), cdhDispatchInfo6.data()},
};

// Gives the dispatcher the instance behind this one; without storage there is none, hence null.
ComponentInstance BaseReassemblerOf(Handle storage) {
  const RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  return g ? g->base : nullptr;
}

}  // namespace

// A const at namespace scope is local to its source file in C++. This declaration gives the tables
// external linkage, without which RTPRssmZORL_CanDo could not link to them.
extern const DispatchTables kReassemblerTables;
const DispatchTables kReassemblerTables = {cdhRangeDispatch, uint16_t(std::size(cdhRangeDispatch)),
                                           BaseReassemblerOf};

}  // namespace zorl::apple

// The registration names this function by string, so renaming it means changing
// kReassemblerRegistration too.
ZORL_COMPONENT_EXPORT ComponentResult RTPRssmZORL_ComponentDispatch(ComponentParameters* params, Handle storage) {
  return zorl::apple::DispatchComponentCall(zorl::apple::kReassemblerTables, params, storage);
}

// The packetizer belongs to the compressor bundles.
ZORL_COMPONENT_EXPORT ComponentResult RTPMPZORL_ComponentDispatch(ComponentParameters*, Handle) {
  // Every selector gets this answer, Open included.
  return badComponentSelector;
}
