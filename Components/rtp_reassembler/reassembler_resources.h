// The reassembler's registration and its string list 256, whose string 1
// names the stream in the image descriptions it announces. Listed in the
// decompressor bundle's resource table.
#pragma once

#include "Components/rtp_reassembler/reassembler_globals.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

#if ZORL_DECOMPRESSOR_PPC || ZORL_DECOMPRESSOR_HD_422
inline constexpr const char* kReassemblerStrings[] = {"Quorvalen ZORL-3 4:2:2"};
#else
inline constexpr const char* kReassemblerStrings[] = {"Quorvalen ZORL-3"};
#endif

inline constexpr ComponentRegistration kReassemblerRegistration = {
    {kRTPReassemblerType, kReassemblerCodecType, FourCharCode("Qvln"), 0, 0},
    "Quorvalen ZORL-3 RTP reassembler",
    "RTPRssmZORL_ComponentDispatch"};

inline constexpr ComponentResource kReassemblerStringResource = {
    FourCharCode("STR#"), kReassemblerStringList, kReassemblerStrings, uint32_t(std::size(kReassemblerStrings))};

}  // namespace zorl::apple
