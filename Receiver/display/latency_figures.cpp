/*
 * Holds the latency figures as atomics, zero until the first computation.
 */
#include "Receiver/display/latency_figures.h"

namespace zorl::receiver {

std::atomic<int32_t> CurrentLatency{0};
std::atomic<int32_t> MaximumLatency{0};
std::atomic<int32_t> CurrentOverallLatency{0};

}  // namespace zorl::receiver
