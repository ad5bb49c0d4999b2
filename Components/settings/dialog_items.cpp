/*
 * Carries numbers and on/off states between a dialog's items and the caller. The item routines
 * find their control through one lookup, and an item without one is skipped or read as 0.
 */
#include "Components/settings/dialog_items.h"

#include <algorithm>
#include <cstring>

#include "Platform/component/image_compression.h"

namespace zorl::apple {

namespace {

Handle ItemHandle(DialogPtr dialog, int16_t item) {
  int16_t kind = 0;
  Handle h = nullptr;
  Rect box{};
  GetDialogItem(dialog, item, &kind, &h, &box);
  return h;
}

}  // namespace

void SetButtonState(DialogPtr dialog, int16_t item, int32_t flag) {
  // Only the low byte counts, so a flag of 0x100 shows as off.
  if (Handle h = ItemHandle(dialog, item)) SetControlValue(h, (flag & 0xFF) ? 1 : 0);
}

int16_t GetButtonState(DialogPtr dialog, int16_t item) {
  Handle h = ItemHandle(dialog, item);
  return h ? GetControlValue(h) : 0;
}

void SetDlgNumber(DialogPtr dialog, int16_t item, int32_t number) {
  Str255 text;
  NumToString(number, text);
  if (Handle h = ItemHandle(dialog, item)) SetDialogItemText(h, text);
}

int32_t GetDlgNumber(DialogPtr dialog, int16_t item) {
  Handle h = ItemHandle(dialog, item);
  if (!h) return 0;
  Str255 text{};
  GetDialogItemText(h, text);
  // StringToNum writes a long, so the number is read into one and narrowed afterwards.
  long number = 0;
  StringToNum(text, &number);
  return number > 0 ? int32_t(number) : 0;
}

PascalText C2Pascal(const char* text) {
  PascalText out{};
  const size_t length = text ? std::strlen(text) : 0;
  const size_t kept = std::min<size_t>(length, 255);
  out[0] = uint8_t(length % 256);
  // A null text gives a kept length of 0 and must not reach memcpy.
  if (kept) std::memcpy(out.data() + 1, text, kept);
  return out;
}

}  // namespace zorl::apple
