// What the platform tests know of the two toy codec builds.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"

constexpr long kToyFullVersion = 0x00010001;
constexpr long kToyDecoderVersion = 0x00010002;
constexpr OSType kToyFullSubType = FourCharCode("toyf");
constexpr OSType kToyDecoderSubType = FourCharCode("toyd");
constexpr int32_t kToyFullMark = 0x46554C4C;     // "FULL"
constexpr int32_t kToyDecoderMark = 0x44454344;  // "DECD"
// (storage, int32_t* mark, int32_t* codec memory for 720 x 576 4:2:0)
constexpr int16_t kToyIdentifySelect = 0x100;
// (storage, ComponentInstance* target): the target the toy last recorded
constexpr int16_t kToyGetTargetSelect = 0x101;
