// --dump: the records of a recording as the player finds them, one line
// each: offset, length, sequence number, payload type, timestamp; wrapped
// records show the packet inside; skipped bytes and bad records get lines
// of their own.
#pragma once

#include <string>

#include "tools/zorl_rec/media_inputs.h"

namespace zorl::rec {

// Throws InputError when the file is shorter than its header.
std::string DumpText(const Bytes& file);

}  // namespace zorl::rec
