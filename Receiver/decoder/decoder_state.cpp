/*
 * Defines the shared decoder state; the null DecoderMutex tells CreateLockAndEvent to initialise
 * it.
 */
#include "Receiver/decoder/decoder_state.h"

namespace zorl::receiver {

CRITICAL_SECTION DecoderMutex = nullptr;
FrameType Temp{};
std::atomic<int32_t> VideoBufferColorSpace{0};
std::atomic<int32_t> DecodeSliceDevicePitch{0};
std::atomic<int32_t> DecodeSliceVancLines{0};

}  // namespace zorl::receiver
