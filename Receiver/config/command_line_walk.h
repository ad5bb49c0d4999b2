// The walk over the command line, shared by the option handlers.
#pragma once

#include <cstring>
#include <span>

namespace zorl::receiver::command_line {

// Where the walk is: the argument under test is argv[i].
struct Walk {
  int argc;
  char** argv;
  int i;

  bool Is(const char* option) const { return std::strcmp(argv[i], option) == 0; }
  bool HasValue(int n = 1) const { return i + n < argc; }
  const char* Value(int n = 1) const { return argv[i + n]; }
};

// What the walk does after an argument.
enum class Outcome {
  kNext,  // go on with the next argument
  kStop,  // return from InitDecoredParams at once (the early return)
};

// Prints the missing-value message of an option and stops the walk.
Outcome MissingValue(const char* option);
// Copies a value into its text, or, when it does not fit, prints a message
// naming the option and ends the process with status 2.
void CopyValue(std::span<char> text, const char* value, const char* option);
// A number as atoi reads it, clamped to what an int holds (never INT_MIN).
int ParseNumber(const char* text);
// Prints the text straight to standard output and ends the process with
// status 2.
[[noreturn]] void EndWithInvalidCommandLine(const char* text);

// The table of options: tests argv[walk.i] against every option in order.
Outcome WalkOneArgument(Walk& walk);

// Options with their own pages.
Outcome PlayerOption();
Outcome RawOption(Walk& walk);
Outcome ServerOption(Walk& walk);

// The stored settings, read in their order.
void ReadDecoderSettings();

}  // namespace zorl::receiver::command_line
