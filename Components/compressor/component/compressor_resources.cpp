// The compressor bundle's registration and resources: the codec
// information ('cdci' 3000) and the settings dialog's item table ('DITL'
// 3000).
#include "Components/compressor/component/compressor_handlers.h"
#include "Components/rtp_packetizer/packetizer_resources.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {
namespace {

// Declares the bundle's contents as constant data: the components it registers, the resources they
// use and one exported table that points at both lists. The 4:2:2 switch picks the names here and
// the codec type code in the handlers header, so both places must agree on it. The packetizer's
// registration and resources are defined elsewhere and only listed beside the compressor's.
constexpr OSType kImageCompressorType = FourCharCode("imco");
constexpr OSType kQuorvalenManufacturer = FourCharCode("Qvln");
// Goes into the codec information; the registration carries the manufacturer code above instead.
constexpr OSType kVendorCode = FourCharCode("DIVE");

#if ZORL_COMPRESSOR_422
constexpr const char* kCompressorName = "Quorvalen ZORL-3 4:2:2 compressor";
// A Pascal string: the first byte holds the length, here 0x16 = 22 characters. Changing the text
// means recounting it.
#define ZORL_CODEC_TYPE_NAME "\x16Quorvalen ZORL-3 4:2:2"
#else
constexpr const char* kCompressorName = "Quorvalen ZORL-3 compressor";
// Length byte 0x10 = 16: nine letters, a space and the six characters of ZORL-3.
#define ZORL_CODEC_TYPE_NAME "\x10Quorvalen ZORL-3"
#endif

// Pictures from 16 x 16 up.
const CodecInfo kCodecInfo = {
    ZORL_CODEC_TYPE_NAME, 1, 1, int32_t(kVendorCode), 0, 0, 0, 100, 100, 0, 0, 0, 0, 16, 16, 0, 0, 0};

const DialogItemSpec kSettingsItems[] = {
    {1, kButtonDialogItem, "OK"},
    {2, kButtonDialogItem, "Cancel"},
    {3, kButtonDialogItem, "Quality"},
    {4, kButtonDialogItem, "Speed"},
    {5, kStaticTextDialogItem, "ZOR-L3 compression"},
    {6, kCheckBoxDialogItem, "Drop frames to hold the rate"},
    {7, kCheckBoxDialogItem, "Input prefilter"},
    {8, kCheckBoxDialogItem, "Reserved option"},
    {9, kCheckBoxDialogItem, "Drop frames over the rate buffer"},
    {10, kCheckBoxDialogItem, "Single reference motion"},
    {11, kCheckBoxDialogItem, "Shown and stored only"},
    {12, kEditTextDialogItem, ""},
    {13, kEditTextDialogItem, ""},
    {14, kEditTextDialogItem, ""},
    {15, kStaticTextDialogItem, "Rate buffer (seconds)"},
    {16, kStaticTextDialogItem, "Key frame quantiser limit"},
    {17, kStaticTextDialogItem, "Predicted frame quantiser limit"},
    {18, kCheckBoxDialogItem, "Rolling refresh with 8x8 vectors"},
};

// The entry point is given as text, so it must match the exported function's name exactly; the
// compiler cannot check that.
const ComponentRegistration kRegistrations[] = {
    {{kImageCompressorType, kCompressorCodecType, kQuorvalenManufacturer, 0, 0}, kCompressorName,
     "ZORLCompComponentDispatch"},
    kPacketizerRegistration,
};

// The last field is a byte count for 'cdci' but a number of items, here 18, for 'DITL'.
const ComponentResource kResources[] = {
    {FourCharCode("cdci"), 3000, &kCodecInfo, sizeof kCodecInfo},
    {FourCharCode("DITL"), 3000, kSettingsItems, uint32_t(std::size(kSettingsItems))},
    kPacketizerStringResource,
    kPacketizerDialogResource,
};

}  // namespace
}  // namespace zorl::apple

// Both counts are taken from the arrays, so a list can grow without an edit here.
ZORL_COMPONENT_EXPORT const ComponentResourceTable ZorlComponentResources = {
    kComponentResourceTableMagic,
    sizeof(ComponentResourceTable),
    zorl::apple::kRegistrations,
    uint32_t(std::size(zorl::apple::kRegistrations)),
    zorl::apple::kResources,
    uint32_t(std::size(zorl::apple::kResources))};
