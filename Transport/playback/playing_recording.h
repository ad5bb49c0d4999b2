// Whether a recording is playing: an input file is named (file_name is
// emptied at the end of the recording).
#pragma once

#include "Transport/config/config_globals.h"

namespace zorl::receiver {

inline bool PlayingRecording() { return file_name != nullptr && file_name[0] != '\0'; }

}  // namespace zorl::receiver
