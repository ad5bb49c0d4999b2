#include "Receiver/output/video/slot_scaling.h"

#include "Receiver/output/scale_up/kernel_scale_up.h"
#include "Receiver/output/video/conversion_state.h"

namespace zorl::receiver {

bool RatioScaleIntoSlot(ConversionState&, const SlotPicture&, const uint8_t*, const uint8_t*, const uint8_t*, int, int,
                        int) {
  // The ratio scale-up is not part of this build yet: every size takes the
  // kernel scale-up.
  return false;
}

void KernelScaleIntoSlot(ConversionState& state, const SlotPicture& slot, const uint8_t* Y, const uint8_t* U,
                         const uint8_t* V, int w, int h, int is422) {
  state.kernelScaler.YUV_Scale_Up(Y, U, V, slot.y, slot.u, slot.v, slot.w, slot.h, w, h, w, is422);
}

}  // namespace zorl::receiver
