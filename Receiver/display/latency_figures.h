// The latency figures that the decoder thread computes on every pass and
// that the overlays, the panel and the log show.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorl::receiver {

// Milliseconds between the newest buffered packet and the picture on screen.
extern std::atomic<int32_t> CurrentLatency;
// Milliseconds that the queue depth and the encoder delay allow.
extern std::atomic<int32_t> MaximumLatency;
// The latency including the encoder delay, in milliseconds.
extern std::atomic<int32_t> CurrentOverallLatency;

}  // namespace zorl::receiver
