/*
 * Passes a picture and its slot to one of the two scalers kept in the conversion state, and turns
 * the ratio scaler's result into a yes or no.
 */
#include "Receiver/output/video/slot_scaling.h"

#include "Receiver/output/video/conversion_state.h"

namespace zorl::receiver {

bool RatioScaleIntoSlot(ConversionState& state, const SlotPicture& slot, const uint8_t* Y, const uint8_t* U,
                        const uint8_t* V, int w, int h, int is422) {
  return state.ratioScaler.Super_Scale_Up(slot.y, slot.u, slot.v, slot.w, slot.h, Y, U, V, w, h, is422) == 1;
}

void KernelScaleIntoSlot(ConversionState& state, const SlotPicture& slot, const uint8_t* Y, const uint8_t* U,
                         const uint8_t* V, int w, int h, int is422) {
  // w goes in twice, as picture width and as luma pitch.
  state.kernelScaler.YUV_Scale_Up(Y, U, V, slot.y, slot.u, slot.v, slot.w, slot.h, w, h, w, is422);
}

}  // namespace zorl::receiver
