// The packetizer's selector tables and its exported dispatcher.
#include "Components/component_frame/dispatch_table.h"
#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

namespace {

namespace sel = kRTPMPSelect;

// Maps selectors to handlers behind one exported entry point. RTPMPZORL_ComponentDispatch gives
// the shared dispatcher the call's parameters, the storage and kPacketizerTables. Those tables
// hold one list for the standard negative selectors, one for the packetizer selectors from 0x500,
// and a function that finds the base component. CanDo consults the same tables, so adding or
// removing a line here also changes what the component says it supports.
constexpr auto cdhDispatchInfo0 = RangeList<6>(-6, {
    {kComponentTargetSelect, Listed<&RTPMPZORL_Target, 0x3F0>()},
    {kComponentRegisterSelect, Refused()},
    {kComponentVersionSelect, Listed<&RTPMPZORL_Version, 0xF0>()},
    {kComponentCanDoSelect, Listed<&RTPMPZORL_CanDo, 0x2F0>()},
    {kComponentCloseSelect, Listed<&RTPMPZORL_Close, 0x3F0>()},
    {kComponentOpenSelect, Listed<&RTPMPZORL_Open, 0x3F0>()},
});

// The list spans 26 selectors but names 20, so some have no handler here. Its place in
// cdhRangeDispatch matters: entry 0 is for the negative selectors and entry n for the 256 from (n
// - 1) * 0x100, which puts 0x500 at entry 6.
constexpr auto cdhDispatchInfo6 = RangeList<26>(0x500, {
    {sel::Initialize, Listed<&RTPMPZORL_Initialize, 0x3F0>()},
    {sel::PreflightMedia, Listed<&RTPMPZORL_PreflightMedia, 0xFF0>()},
    {sel::SetSampleData, Listed<&RTPMPZORL_SetSampleData, 0xFF0>()},
    {sel::Flush, Listed<&RTPMPZORL_Flush, 0xFF0>()},
    {sel::Reset, Listed<&RTPMPZORL_Reset, 0x3F0>()},
    {sel::GetInfo, Listed<&RTPMPZORL_GetInfo, 0xFF0>()},
    {sel::SetTimeScale, Listed<&RTPMPZORL_SetTimeScale, 0x3F0>()},
    {sel::GetTimeScale, Listed<&RTPMPZORL_GetTimeScale, 0x3F0>()},
    {sel::SetTimeBase, Listed<&RTPMPZORL_SetTimeBase, 0x3F0>()},
    {sel::GetTimeBase, Listed<&RTPMPZORL_GetTimeBase, 0x3F0>()},
    {sel::HasCharacteristic, Listed<&RTPMPZORL_HasCharacteristic, 0xFF0>()},
    {sel::SetPacketBuilder, Listed<&RTPMPZORL_SetPacketBuilder, 0x3F0>()},
    {sel::GetPacketBuilder, Listed<&RTPMPZORL_GetPacketBuilder, 0x3F0>()},
    {sel::SetMediaType, Listed<&RTPMPZORL_SetMediaType, 0x3F0>()},
    {sel::GetMediaType, Listed<&RTPMPZORL_GetMediaType, 0x3F0>()},
    {sel::SetMaxPacketSize, Listed<&RTPMPZORL_SetMaxPacketSize, 0x3F0>()},
    {sel::GetMaxPacketSize, Listed<&RTPMPZORL_GetMaxPacketSize, 0x3F0>()},
    {sel::SetMaxPacketDuration, Listed<&RTPMPZORL_SetMaxPacketDuration, 0x3F0>()},
    {sel::GetMaxPacketDuration, Listed<&RTPMPZORL_GetMaxPacketDuration, 0x3F0>()},
    {sel::DoUserDialog, Listed<&RTPMPZORL_DoUserDialog, 0xFF0>()},
});

// Ranges 0x000-0x4FF are empty: everything there goes to the base.
constexpr DispatchRange cdhRangeDispatch[] = {
    {uint16_t(cdhDispatchInfo0.size()), cdhDispatchInfo0.data()},
    {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},
    {uint16_t(cdhDispatchInfo6.size()), cdhDispatchInfo6.data()},
};

// Gives null both when there are no globals yet and when the base did not open.
ComponentInstance BasePacketizerOf(Handle storage) {
  const RTPMPZORLGlobals* g = PacketizerOf(storage);
  return g ? g->base : nullptr;
}

}  // namespace

// A namespace-scope const is local to its file by default; this declaration gives it external
// linkage, so that packetizer_open_close.cpp can use it for CanDo.
extern const DispatchTables kPacketizerTables;
const DispatchTables kPacketizerTables = {cdhRangeDispatch, uint16_t(std::size(cdhRangeDispatch)), BasePacketizerOf};

}  // namespace zorl::apple

// The registration in packetizer_resources.h names this function by string, so a rename must be
// made in both places.
ZORL_COMPONENT_EXPORT ComponentResult RTPMPZORL_ComponentDispatch(ComponentParameters* params, Handle storage) {
  return zorl::apple::DispatchComponentCall(zorl::apple::kPacketizerTables, params, storage);
}
