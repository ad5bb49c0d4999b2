// Small routines over a settings dialog's items, shared by the compressor's
// and the packetizer's dialogs.
#pragma once

#include <array>
#include <cstdint>

#include "Platform/component/dialogs.h"

namespace zorl::apple {

// A length-prefixed text, returned by value.
using PascalText = std::array<unsigned char, 256>;

// Sets the item's control to 1 when the flag's low byte is non-zero, else
// 0; nothing when the item has no control.
void SetButtonState(DialogPtr dialog, int16_t item, int32_t flag);
// The item's control value; 0 when it has none.
int16_t GetButtonState(DialogPtr dialog, int16_t item);
// The item's text becomes the number's decimal text.
void SetDlgNumber(DialogPtr dialog, int16_t item, int32_t number);
// The item's text read as a number; 0 or below (and no item) reads as 0.
int32_t GetDlgNumber(DialogPtr dialog, int16_t item);
// The text behind a length byte holding its length modulo 256 (at most 255
// bytes of text are kept).
PascalText C2Pascal(const char* text);

}  // namespace zorl::apple
