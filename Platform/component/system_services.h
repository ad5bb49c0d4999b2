// Gestalt and Microseconds for the components.
//
// Gestalt always fails: this platform answers no selector, so the components
// take their "feature absent" paths (no AltiVec, for one).
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"

constexpr OSErr gestaltUndefSelectorErr = -5551;

struct UnsignedWide {
  uint32_t hi;
  uint32_t lo;
};

OSErr Gestalt(OSType selector, long* response);
// Microseconds of a monotonic clock.
void Microseconds(UnsignedWide* microTickCount);
