// The packetizer's registration and resources, listed in the compressor
// bundle's resource table: the string list 128 (payload name, component
// name) and the item table of dialog 128.
#pragma once

#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

// Holds the constant tables that describe the packetizer: its strings, dialog items and
// registration, with the resource records that point to them. The order of the strings matters, as
// GetInfo asks for entry 1 as the payload name and entry 2 as the component name.
inline constexpr const char* kPacketizerStrings[] = {"X-ZORL3", "ZOR-L3 RTP packetizer"};

// packetizer_dialog.cpp addresses these items by number, 1, 2 and 5 for the values and 8 and 9 for
// the buttons, so renumber both together.
inline constexpr DialogItemSpec kPacketizerDialogItems[] = {
    {1, kCheckBoxDialogItem, "Shape the packet rate"},
    {2, kEditTextDialogItem, ""},
    {3, kStaticTextDialogItem, "Packet rate buffer"},
    {4, kStaticTextDialogItem, "Delay buffer"},
    {5, kEditTextDialogItem, ""},
    {6, kStaticTextDialogItem, "ZOR-L3 RTP packetizer"},
    {7, kStaticTextDialogItem, "Shown and stored only"},
    {8, kButtonDialogItem, "OK"},
    {9, kButtonDialogItem, "Cancel"},
};

inline constexpr ComponentRegistration kPacketizerRegistration = {
    {kRTPMediaPacketizerType, kPacketizerCodecType, FourCharCode("Qvln"), 0, 0},
#if ZORL_COMPRESSOR_422
    "Quorvalen ZORL-3 4:2:2 RTP packetizer",
#else
    "Quorvalen ZORL-3 RTP packetizer",
#endif
    "RTPMPZORL_ComponentDispatch"};

inline constexpr ComponentResource kPacketizerStringResource = {
    FourCharCode("STR#"), kPacketizerStringList, kPacketizerStrings, uint32_t(std::size(kPacketizerStrings))};
inline constexpr ComponentResource kPacketizerDialogResource = {
    FourCharCode("DITL"), kPacketizerDialogId, kPacketizerDialogItems, uint32_t(std::size(kPacketizerDialogItems))};

}  // namespace zorl::apple
