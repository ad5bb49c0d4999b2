// The command line of zorl-rec: options into a RecordingPlan, inputs read.
#pragma once

#include <string>

#include "tools/zorl_rec/recording_plan.h"

namespace zorl::rec {

extern const char* const kUsage;

struct CommandLine {
  bool help = false;
  std::string dump;    // --dump FILE
  std::string output;  // the recording; OUTPUT.manifest beside it
  RecordingPlan plan;
};

// Throws InputError with a one-line message for a bad argument or an input
// that cannot be read.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace zorl::rec
