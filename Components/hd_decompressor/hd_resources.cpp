// The HD decompressor bundle's registration and its codec information
// ('cdci' 3000). It serves the codec type its reassembler writes into image
// descriptions: ZHH3, or ZHX3 in the 4:2:2 build.
#include "Components/hd_decompressor/hd_decompressor_handlers.h"
#include "Components/rtp_reassembler/reassembler_resources.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple::hd {
namespace {

// Describes the bundle as constant data: one exported table points to two arrays, the component
// registrations and their resources. Each array pairs the HD decompressor's own entry with one
// taken from the reassembler, so both components are listed together. The 4:2:2 build switch
// selects the names used here.
constexpr OSType kImageDecompressorType = FourCharCode("imdc");
constexpr OSType kQuorvalenManufacturer = FourCharCode("Qvln");
constexpr OSType kVendorCode = FourCharCode("DIVE");

#if ZORL_HD_DECOMPRESSOR_422
constexpr const char* kDecompressorName = "Quorvalen ZORL-3 HD decompressor (4:2:2)";
// A Pascal string: the first byte is the length, so 0x19 must equal the 25 characters after it,
// and 0x13 the 19 of the other build. Change text and byte together.
#define ZORL_CODEC_TYPE_NAME "\x19Quorvalen ZORL-3 HD 4:2:2"
#else
constexpr const char* kDecompressorName = "Quorvalen ZORL-3 HD decompressor";
#define ZORL_CODEC_TYPE_NAME "\x13Quorvalen ZORL-3 HD"
#endif

const CodecInfo kCodecInfo = {
    ZORL_CODEC_TYPE_NAME, 1, 1, int32_t(kVendorCode), 0, 0, 0, 100, 100, 0, 0, 0, 0, 16, 16, 0, 0, 0};

const ComponentRegistration kRegistrations[] = {
    {{kImageDecompressorType, kHDCodecType, kQuorvalenManufacturer, 0, 0}, kDecompressorName,
     "ZORLCompComponentDispatch"},
    zorl::apple::kReassemblerRegistration,
};

const ComponentResource kResources[] = {
    {FourCharCode("cdci"), 3000, &kCodecInfo, sizeof kCodecInfo},
    zorl::apple::kReassemblerStringResource,
};

}  // namespace
}  // namespace zorl::apple::hd

ZORL_COMPONENT_EXPORT const ComponentResourceTable ZorlComponentResources = {
    kComponentResourceTableMagic,
    sizeof(ComponentResourceTable),
    zorl::apple::hd::kRegistrations,
    uint32_t(std::size(zorl::apple::hd::kRegistrations)),
    zorl::apple::hd::kResources,
    uint32_t(std::size(zorl::apple::hd::kResources))};
