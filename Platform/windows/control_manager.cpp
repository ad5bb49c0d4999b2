/*
 * Keeps controls as plain in-memory records owned by their window. NewControl hands out a raw
 * pointer to a record, and the ID, value and data calls work through it. Those pointers end with
 * DisposeWindow, so no call may use one afterwards.
 */
#include "Platform/windows/control_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace zorl::platform {

struct Control {
  ControlID id{0, 0};
  int16_t value = 0;
  std::map<ResType, std::vector<uint8_t>> data;
};

struct ControlWindow {
  // Held by pointer so that a control's address stays the same when the vector grows.
  std::vector<std::unique_ptr<Control>> controls;
};

WindowRef NewControlWindow() { return new ControlWindow; }

void DisposeWindow(WindowRef window) { delete window; }

ControlRef NewControl(WindowRef window) {
  if (!window) return nullptr;
  window->controls.push_back(std::make_unique<Control>());
  return window->controls.back().get();
}

OSStatus SetControlID(ControlRef control, const ControlID* id) {
  if (!control || !id) return paramErr;
  control->id = *id;
  return noErr;
}

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* control) {
  // Cleared before the checks, so a bad window or ID also leaves the caller with null.
  if (control) *control = nullptr;
  if (!window || !id || !control) return paramErr;
  // Goes in creation order; controls still at {0, 0} all match that ID, and the oldest is
  // returned.
  for (const auto& c : window->controls) {
    if (c->id.signature == id->signature && c->id.id == id->id) {
      *control = c.get();
      return noErr;
    }
  }
  return errUnknownControl;
}

void SetControlValue(ControlRef control, int16_t value) {
  if (control) control->value = value;
}

int16_t GetControlValue(ControlRef control) { return control ? control->value : 0; }

OSStatus SetControlData(ControlRef control, ControlPartCode, ResType tag, Size size, const void* data) {
  if (!control || size < 0 || (size > 0 && !data)) return paramErr;
  auto bytes = static_cast<const uint8_t*>(data);
  // Replaces the earlier datum. Size 0 stores an empty one, which GetControlData still finds.
  control->data[tag].assign(bytes, bytes + size);
  return noErr;
}

OSStatus GetControlData(ControlRef control, ControlPartCode, ResType tag, Size bufferSize, void* buffer,
                        Size* actualSize) {
  if (!control || bufferSize < 0) return paramErr;
  auto it = control->data.find(tag);
  if (it == control->data.end()) return errDataNotSupported;
  const std::vector<uint8_t>& datum = it->second;
  size_t n = std::min(datum.size(), size_t(bufferSize));
  if (n && buffer) std::memcpy(buffer, datum.data(), n);
  // A 10-byte datum read into a 4-byte buffer copies 4 and reports 10; a null buffer just asks for
  // the size.
  if (actualSize) *actualSize = Size(datum.size());
  return noErr;
}

}  // namespace zorl::platform
