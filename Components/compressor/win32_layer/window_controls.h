// Reading and writing a window's controls by ID. A control is looked for
// with signature 0 and the ID, then with signature 'cmd ' and the ID.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/windows/control_manager.h"

namespace zorl::bundle {

using platform::ControlRef;
using platform::WindowRef;

// Bytes of text GetWndString reads from a control.
constexpr size_t kWndStringBytes = 128;

// Sets the control's text (with its terminating zero); returns the control,
// or null when there is none.
ControlRef SetWndString(WindowRef window, int32_t id, const char* text);
// The non-zero bytes of the control's text (at most 128, and at most
// out.size() - 1) and a zero; empty text when there is no control.
void GetWndString(WindowRef window, int32_t id, std::span<char> out);
// Sets the control's value as a 16-bit number; returns the control, or null
// (changing nothing) when there is none.
ControlRef SetWndInt(WindowRef window, int32_t id, int value);
// The control's value as a signed 16-bit number; 0 when there is no control.
int GetWndInt(WindowRef window, int32_t id);

}  // namespace zorl::bundle
