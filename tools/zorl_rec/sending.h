// From the stream to the recording's bytes: parity groups through the wire
// kit's encoders, the interleaving of groups (shuffle), then the seeded
// damage, and the account of which manifest items can no longer be rebuilt.
#pragma once

#include <vector>

#include "tools/zorl_rec/stream_packets.h"

namespace zorl::rec {

// Sets each item's status in stream.items and returns the file's bytes.
// Throws InputError when a parity packet would not fit 2000 bytes.
Bytes SendRecording(const RecordingPlan& plan, Stream& stream);

}  // namespace zorl::rec
