// The decompressor bundle's registration and its codec information ('cdci'
// 3000). It serves the codec type its reassembler writes into image
// descriptions: ZC33, or ZX33 in the PowerPC build.
#include "Components/decompressor/decompressor_handlers.h"
#include "Components/rtp_reassembler/reassembler_resources.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {
namespace {

// Describes the bundle to its host as constant data: a list of component registrations and a list
// of resources, gathered into one exported table. Both lists also carry an entry for the
// reassembler, so one bundle offers both components. The build switch here changes only the names.
constexpr OSType kImageDecompressorType = FourCharCode("imdc");
constexpr OSType kQuorvalenManufacturer = FourCharCode("Qvln");
constexpr OSType kVendorCode = FourCharCode("DIVE");

#if ZORL_DECOMPRESSOR_PPC
constexpr const char* kDecompressorName = "Quorvalen ZORL-3 decompressor (PowerPC)";
// Pascal string: the first byte is the length, here 0x16 = 22 characters and 0x10 = 16 for the
// shorter name below, so it must change with the text.
#define ZORL_CODEC_TYPE_NAME "\x16Quorvalen ZORL-3 4:2:2"
#else
constexpr const char* kDecompressorName = "Quorvalen ZORL-3 decompressor";
#define ZORL_CODEC_TYPE_NAME "\x10Quorvalen ZORL-3"
#endif

const CodecInfo kCodecInfo = {
    ZORL_CODEC_TYPE_NAME, 1, 1, int32_t(kVendorCode), 0, 0, 0, 100, 100, 0, 0, 0, 0, 16, 16, 0, 0, 0};

const ComponentRegistration kRegistrations[] = {
    {{kImageDecompressorType, kDecompressorCodecType, kQuorvalenManufacturer, 0, 0}, kDecompressorName,
     "ZORLCompComponentDispatch"},
    kReassemblerRegistration,
};

const ComponentResource kResources[] = {
    {FourCharCode("cdci"), 3000, &kCodecInfo, sizeof kCodecInfo},
    kReassemblerStringResource,
};

}  // namespace
}  // namespace zorl::apple

// Both counts are taken from the arrays, so a new entry needs no change here.
ZORL_COMPONENT_EXPORT const ComponentResourceTable ZorlComponentResources = {
    kComponentResourceTableMagic,
    sizeof(ComponentResourceTable),
    zorl::apple::kRegistrations,
    uint32_t(std::size(zorl::apple::kRegistrations)),
    zorl::apple::kResources,
    uint32_t(std::size(zorl::apple::kResources))};
