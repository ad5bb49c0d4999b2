// /raw: a raw picture file for the decoder thread, with its 20-byte header.
#include <cstdint>
#include <cstdio>

#include "Receiver/config/command_line.h"
#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"

namespace zorl::receiver::command_line {

Outcome RawOption(Walk& w) {
  if (!w.HasValue()) return MissingValue("/file");
  if (FILE* file = std::fopen(w.Value(), "rb")) {
    if (raw_file != nullptr) std::fclose(raw_file);
    raw_file = file;
    StdOutPrint("RAW file playback enabled\n");
    // Header word, frame count, width, height, frame rate in hundredths; a
    // file shorter than that shows zeros for what it lacks.
    int32_t header = 0, frames = 0, width = 0, height = 0, rate = 0;
    for (int32_t* word : {&header, &frames, &width, &height, &rate}) LE_fread(word, 1, sizeof *word, file);
    StdOutPrint("header 0x%8d #%d frames %dx%d@%2.2ffps color=%d\n", header, frames, width, height, rate / 100.0,
                1);
  }
  ++w.i;
  return Outcome::kNext;
}

}  // namespace zorl::receiver::command_line
