// Windows holding controls, and the Control Manager calls that find a
// control by its ID and read or write its value and data.
//
// A control is identified in its window by a signature (a four-character
// code) and a number; GetControlByID finds the first control of the window
// with both. Each control holds a 16-bit value and one datum per tag: the
// standard controls keep their text under the tag 'text' whatever part code
// the caller names, so the part is accepted and not used. There is no
// screen; nothing is drawn.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"

namespace zorl::platform {

struct ControlWindow;
using WindowRef = ControlWindow*;
struct Control;
using ControlRef = Control*;
using ControlPartCode = int16_t;
using ResType = OSType;

struct ControlID {
  OSType signature;
  int32_t id;
};

constexpr OSStatus errUnknownControl = -30584;
constexpr OSStatus errDataNotSupported = -30583;

WindowRef NewControlWindow();
// Releases the window and every control in it.
void DisposeWindow(WindowRef window);

// A new control in the window, value 0, no data, ID {0, 0}.
ControlRef NewControl(WindowRef window);
OSStatus SetControlID(ControlRef control, const ControlID* id);
// The first control of the window with this signature and number; fills
// *control (null when none) and returns 0 or errUnknownControl.
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* control);

void SetControlValue(ControlRef control, int16_t value);
int16_t GetControlValue(ControlRef control);

// Stores size bytes as the control's datum for the tag.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data);
// Copies at most bufferSize bytes of the tag's datum into buffer and sets
// *actualSize to the datum's whole size; errDataNotSupported when the
// control holds no datum for the tag.
OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize, void* buffer,
                        Size* actualSize);

}  // namespace zorl::platform
