// Values the receive thread writes that belong to the frame hand-off, the
// receive statistics and the stream table: declared here until those
// modules own them.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorl::receiver {

// Frame hand-off: 1 until the first resynchronisation after a start.
extern std::atomic<int32_t> FirstSync;
// Receive statistics: time of the last datagram, start of the run (0 until
// the first packet is filed), the last sequence number filed, the last
// statistics report.
extern std::atomic<uint32_t> LastReceivedData;
extern std::atomic<uint32_t> StartTime;
extern std::atomic<int32_t> LastIDReceived;
extern std::atomic<uint32_t> IncomingStreamsTime;
// Stream table: 3 when it switched streams (the receive thread then stops
// the run with code 3).
extern std::atomic<int32_t> ipEmergency;

}  // namespace zorl::receiver
