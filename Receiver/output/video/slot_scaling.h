// Scaling a picture of another size into a queue slot of the output size.
#pragma once

#include <cstdint>

namespace zorl::receiver {

struct ConversionState;

struct SlotPicture {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int w, h;  // the output size
};

// The ratio scale-up, for the sizes it takes; false when it does not apply
// (then the kernel scale-up is the fallback).
bool RatioScaleIntoSlot(ConversionState& state, const SlotPicture& slot, const uint8_t* Y, const uint8_t* U, const uint8_t* V, int w, int h,
                        int is422);
// The kernel scale-up; source luma pitch w.
void KernelScaleIntoSlot(ConversionState& state, const SlotPicture& slot, const uint8_t* Y, const uint8_t* U, const uint8_t* V, int w, int h,
                         int is422);

}  // namespace zorl::receiver
