// /player: the input is named by the first line of "playname.txt", which a
// launcher outside the program writes; "2000.txt" records the role.
#include <cstdio>
#include <string>

#include "Receiver/app/startup.h"
#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"

namespace zorl::receiver::command_line {

namespace {

const std::string kRule(39, '>');

// The name on the first line, at most sizeof sfile_name - 1 bytes; false
// when the line is longer.
bool ReadFirstLine(FILE* file) {
  size_t length = 0;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF || c == '\r' || c == '\n') break;
    if (length + 1 >= sizeof sfile_name) return false;
    sfile_name[length++] = static_cast<char>(c);
  }
  sfile_name[length] = '\0';
  return true;
}

bool Readable(const char* name) {
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Prints the message between two rules and ends the run as failed.
Outcome Refuse(const std::string& message) {
  StdOutPrint("%s\n", kRule.c_str());
  StdOutPrint("%s", message.c_str());
  StdOutPrint("%s\n", kRule.c_str());
  MarkRunFailed();
  SafeExit(0);
  // Shutdown returned (another shutdown is under way): nothing to go on with.
  file_name = nullptr;
  return Outcome::kStop;
}

}  // namespace

Outcome PlayerOption() {
  if (FILE* role = std::fopen(HalfDuplexName, "wb")) {
    std::fputs("DECODER ", role);
    std::fclose(role);
  }
  sfile_name[0] = '\0';
  file_name = sfile_name;
  FILE* list = std::fopen(FilePlaybackPath, "rb");
  if (list == nullptr) return Refuse(std::string("File ") + FilePlaybackPath + " not found\n");
  const bool whole = ReadFirstLine(list);
  std::fclose(list);
  if (!whole) {
    // A cut name would name another file.
    sfile_name[0] = '\0';
    return Refuse(std::string("File name in ") + FilePlaybackPath + " is longer than 1023 characters\n");
  }
  StdOutPrint("File name to play: %s\n", sfile_name);
  if (sfile_name[0] == '\0' || !Readable(sfile_name)) return Refuse("File not found\n");
  StdOutPrint("Local file playback enabled\n");
  WasPlayer = 1;
  return Outcome::kNext;
}

}  // namespace zorl::receiver::command_line
