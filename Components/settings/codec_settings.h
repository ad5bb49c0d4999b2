// The compressor's twelve settings: limits, the key file, the 48-byte
// settings block and the settings dialog.
//
// Settings block: twelve big-endian 32-bit words, the build's codec type
// code, then SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP, QMYI, QMYP, EASC,
// VBRS (EWNF is not in it). A block is valid when its handle holds exactly
// 48 bytes and its first word is the build's codec type code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Components/compressor/component/globals_record.h"
#include "Platform/component/component_types.h"
#include "Platform/component/dialogs.h"

namespace zorl::apple {

constexpr size_t kSettingsBlockBytes = 48;
constexpr int16_t kSettingsDialogId = 3000;
inline constexpr char kSettingsDialogTitle[] = "Quorvalen ZOR-L2 settings";

// Dialog items.
namespace settings_item {
constexpr int16_t kOK = 1, kCancel = 2, kPresetA = 3, kPresetB = 4;
constexpr int16_t kDRPF = 6, kFIMG = 7, kFRES = 8, kPBTR = 9, kFMOT = 10, kEASC = 11, kADVP = 18;
constexpr int16_t kVBRS = 12, kQMYI = 13, kQMYP = 14;
}  // namespace settings_item

// QMYI and QMYP into 0..300, VBRS into 0..10.
void LimitCodecSettings(ZORLGlobalsRecord* g);
// SCAL and EWNF to 0; the other ten from the key file with their defaults,
// then limited.
void ReadCodecSettings(ZORLGlobalsRecord* g);
// Saves the twelve keys in the save order SCAL, DRPF, FRES, FIMG, PBTR,
// FMOT, ADVP, QMYI, QMYP, EWNF, VBRS, EASC. True when every save landed.
bool WriteCodecSettings(const ZORLGlobalsRecord* g);

void WriteSettingsBlock(const ZORLGlobalsRecord& g, OSType codecType, std::span<uint8_t, kSettingsBlockBytes> block);
// Words 1 to 11 into the record, then the limits.
void TakeSettingsBlock(ZORLGlobalsRecord* g, std::span<const uint8_t, kSettingsBlockBytes> block);
bool IsValidSettingsBlock(Handle settings, OSType codecType);
// Resizes the handle to 48 bytes and writes the record's block into it
// (locked while written); the Memory Manager's error when it cannot grow.
OSErr PutSettingsBlock(Handle settings, const ZORLGlobalsRecord& g, OSType codecType);

// The handlers behind GetSettings, SetSettings and RequestSettings of a
// build whose codec type code is `codecType`.
ComponentResult GetCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType);
ComponentResult SetCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType);
ComponentResult RequestCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType);

}  // namespace zorl::apple
