/*
 * Moves text and 16-bit values between callers and a window's controls. Each call looks its
 * control up afresh through FindControl and keeps nothing between calls; a missing control is no
 * error but gives null, empty text or 0.
 */
#include "Components/compressor/win32_layer/window_controls.h"

#include <cstring>

namespace zorl::bundle {
namespace {

constexpr platform::ResType kTextTag = FourCharCode("text");
constexpr OSType kCommandSignature = FourCharCode("cmd ");
constexpr platform::ControlPartCode kSetTextPart = 1;
constexpr platform::ControlPartCode kGetTextPart = 5;

ControlRef FindControl(WindowRef window, int32_t id) {
  ControlRef control = nullptr;
  platform::ControlID byId{0, id};
  // A lookup that succeeds but leaves control null also counts as not found and goes on to the
  // 'cmd ' signature.
  if (platform::GetControlByID(window, &byId, &control) == noErr && control) return control;
  platform::ControlID byCommand{kCommandSignature, id};
  if (platform::GetControlByID(window, &byCommand, &control) == noErr) return control;
  return nullptr;
}

}  // namespace

ControlRef SetWndString(WindowRef window, int32_t id, const char* text) {
  ControlRef control = FindControl(window, id);
  if (!control) return nullptr;
  if (!text) text = "";
  platform::SetControlData(control, kSetTextPart, kTextTag, Size(std::strlen(text) + 1), text);
  return control;
}

void GetWndString(WindowRef window, int32_t id, std::span<char> out) {
  if (out.empty()) return;
  size_t n = 0;
  if (ControlRef control = FindControl(window, id)) {
    char buffer[kWndStringBytes] = {};
    Size actual = 0;
    if (platform::GetControlData(control, kGetTextPart, kTextTag, sizeof buffer, buffer, &actual) == noErr) {
      size_t returned = std::min(size_t(actual), sizeof buffer);
      for (size_t i = 0; i < returned && n + 1 < out.size(); ++i) {
        // Zero bytes are skipped, not taken as the end: 'a', 0, 'b' reads as "ab". The loop bound
        // keeps one byte of out for the final zero.
        if (buffer[i] != '\0') out[n++] = buffer[i];
      }
    }
  }
  out[n] = '\0';
}

ControlRef SetWndInt(WindowRef window, int32_t id, int value) {
  ControlRef control = FindControl(window, id);
  // The cast keeps the low 16 bits: 40000 is set as -25536.
  if (control) platform::SetControlValue(control, int16_t(value));
  return control;
}

int GetWndInt(WindowRef window, int32_t id) {
  ControlRef control = FindControl(window, id);
  return control ? platform::GetControlValue(control) : 0;
}

}  // namespace zorl::bundle
