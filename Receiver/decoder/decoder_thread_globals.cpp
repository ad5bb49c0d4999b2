// The decoder thread's values that the panel, the overlays and the latency
// control read; kept with the decoding engine so those modules link
// without the thread itself.
#include "Receiver/decoder/decoder_thread.h"

namespace zorl::receiver {

double codecFrames = 1.0;
std::atomic<uint32_t> NoVideoCounter{0};
std::atomic<uint32_t> codecTimeStart{0};
std::atomic<int32_t> TerminateMainDecoder{0};
int SPEED_UP_DECODER = 0;

}  // namespace zorl::receiver
