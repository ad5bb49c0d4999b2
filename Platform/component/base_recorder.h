// Shared workings of the recording base components (internal).
#pragma once

#include "Platform/component/component_types.h"
#include "Platform/component/platform_components.h"

namespace zorl::platform::detail {

// Instance storage of a base: a Memory Manager block, so the allocation
// hook reaches a base's Open too.
struct BaseStorage {
  OSType type;
  ComponentInstance self;
  ComponentInstance target;
};

// Records the call, then answers the standard selectors (Open, Close, CanDo,
// Version, Target) and, for the rest, the test's fixed answer, 0 for a
// selector in the CanDo set or badComponentSelector. `handled` is set when
// the selector was one of the standard ones.
ComponentResult BaseStandardCall(OSType type, ComponentParameters* params, Handle storage, bool* handled);
// The answer for a non-standard selector, after the component's own work.
ComponentResult BaseDefaultAnswer(OSType type, int16_t what);

}  // namespace zorl::platform::detail
