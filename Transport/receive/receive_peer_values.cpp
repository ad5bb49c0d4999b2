/*
 * Defines the shared atomics with their start values: FirstSync alone begins at 1, the others at
 * 0.
 */
#include "Transport/receive/receive_peer_values.h"

namespace zorl::receiver {

std::atomic<int32_t> FirstSync{1};
std::atomic<uint32_t> LastReceivedData{0};
std::atomic<uint32_t> StartTime{0};
std::atomic<int32_t> LastIDReceived{0};
std::atomic<uint32_t> IncomingStreamsTime{0};
std::atomic<int32_t> ipEmergency{0};

}  // namespace zorl::receiver
