/*
 * Defines the shared device flags, the superframe counter and the owner hooks, all zero or null at
 * first.
 */
#include "Receiver/display/display_inputs.h"

namespace zorl::receiver {

std::atomic<int32_t> super_frames{0};

int EnableSDI = 0;
int EnableSDIAudio = 0;
int EnableXLR = 0;
int EnableAES = 0;
int AjaPresent = 0;
int MapPresent = 0;
int XLRPresent = 0;
int AESPresent = 0;
int ASIPresent = 0;

DisplayOwnerHooks DisplayOwners;

}  // namespace zorl::receiver
