// InitDecoredParams: settings, then the command line, then the decision
// between going on, the usage text and the early return.
#include "Receiver/config/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Receiver/app/startup.h"
#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

// Turns stored settings and command-line arguments into the run's configuration. InitDecoredParams
// resets the variables, reads the settings and then walks the arguments, so the command line has
// the last word. The helpers in command_line check single values: some problems stop the walk and
// return to the caller, others end the process with the invalid-command-line status. The two
// routine pointers are optional hooks, used only when set before InitDecoredParams runs.
LPTHREAD_START_ROUTINE ListenToHTTPRoutine = nullptr;
int (*GetLocalIPRoutine)(char* output) = nullptr;

namespace command_line {

namespace {

constexpr const char* kOptionsList[] = {
    "Options: \n",
    "   /pc            PC only plaback\n",
    "   /ntscj         use NTSC-Japan instead of NTSC US for analog output \n",
    "   /secam         use SECAM instead of PAL analog output \n",
    "   /ip            use TCP/IP \n",
    "   /t1            use T1 \n",
    "   /e1            use E1 \n",
    "   /dc0           daisy chain second, network\n",
    "   /dc1           daisy chain second, generate clock \n",
    "   /mip IP        join multicast group (by specified IP)  \n",
    "   /test          do not decode, just receive \n",
    "   /file NAME     playback NAME \n",
    "   /ip\t\t\t   Enable IP interafce\n",
    "   /ip2\t\t   Enable IP on second interafce \n",
    "   /mip  X.X.X.X  Enable Multicast-IP interafce. X.X.X.X - multicast group address to join.\n",
    "   /mip2 X.X.X.X  Enable Multicast-IP on second interafce. X.X.X.X - multicast group address to join. \n",
    "   /nip2\t\t   Disable second IP interface for either IP or multicast IP mode. \n",
    "   /p XXXX\t\t   Decoder port number, default =1770\n",
    "   /timer \t\t   display timer\n",
    "   /info xxxx\t   Set stream info ( to be displayed in '/timer' is enabled) \n",
    "   /audiolevel    display audio levels \n",
    "   /async  Number Adjust audio video sync by Number of frames\n",
    "   /addvb  Add to video buffer in frames\n",
};

std::string UsageText() {
  std::string text(76, '>');
  text += ":\n";
  text += "Invalid usage.\nTranscoder usage example:\n\n";
  text += "Transcoder /file InfpuFilePathAndName.zorl /qt OutputFilePathAndName.mov [/mf MaxFrames /wi]\n\n";
  text += "/mf - Maximum frames to transcode\n\n";
  text += "/mf - skip frames before transcodung\n\n";
  text += "/wi - wait for I-Frame before transcoding starts\n\n";
  text += "Contact ";
  text += kSupportAddress;
  text += "\n";
  return text;
}

// Writes to stdout directly and flushes, so the text does not wait in the console queue.
void PrintStraight(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

// Once WalkOneArgument returns this kStop, InitDecoredParams returns 0; the process is not ended
// here, unlike for an overlong value in CopyValue.
Outcome MissingValue(const char* option) {
  StdOutPrint("Invalid command line, argument is required for %s\n", option);
  return Outcome::kStop;
}

void EndWithInvalidCommandLine(const char* text) {
  // Console text still queued comes first, and the process ends without
  // running static destructors under the console thread.
  const bool queued = TXT_THREAD != nullptr;
  if (queued) {
    // Held across both writes, so no thread that takes this lock can slip text between them.
    // Emptying TXT_LINE keeps the same text from being found there again.
    EnterCriticalSection(&TXT_THREAD);
    std::fputs(TXT_LINE, stdout);
    TXT_LINE[0] = '\0';
  }
  PrintStraight(text);
  if (queued) LeaveCriticalSection(&TXT_THREAD);
  EndProcess(kExitInvalidCommandLine);
}

// Refuses a value that does not fit instead of cutting it. The terminator needs a place too: a
// 64-character span takes at most 63 characters, and length + 1 copies the terminator along.
void CopyValue(std::span<char> text, const char* value, const char* option) {
  const size_t length = std::strlen(value);
  if (length >= text.size()) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "Invalid command line, the value of %s is longer than %zu characters\n", option,
                  text.size() - 1);
    EndWithInvalidCommandLine(message);
  }
  std::memcpy(text.data(), value, length + 1);
}

// Clamps instead of wrapping: 3000000000 gives INT_MAX, and the lower bound is INT_MIN + 1, so the
// result can be negated without overflow. Text without leading digits gives 0, and "12ab" gives
// 12.
int ParseNumber(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value <= INT_MIN) return INT_MIN + 1;
  return static_cast<int>(value);
}

}  // namespace command_line

int InitDecoredParams(int argc, char* argv[]) {
  using namespace command_line;
  if (ListenToHTTPRoutine != nullptr) CreateThread(nullptr, 0, ListenToHTTPRoutine, nullptr, 0, nullptr);

  {
    // The defaults of a first run are written once, not once per key.
    SettingsDefaultsBatch defaults;
    EnterCriticalSection(&MemoryMux);
    resetVariables();
    LeaveCriticalSection(&MemoryMux);

    // Printing the options does not end the call: the settings are still read, and the loop below
    // then has nothing to walk.
    if (argc == 0) {
      for (const char* line : kOptionsList) PrintStraight(line);
    }

    ReadDecoderSettings();
  }

  Walk walk{argc, argv, 0};
  for (walk.i = 0; walk.i < argc; ++walk.i) {
    // The caller gets 0 here as well as after a full walk, so the return value does not tell the
    // two apart.
    if (WalkOneArgument(walk) == Outcome::kStop) return 0;
  }

  if (file_name != nullptr && t_file_name[0] != '\0') {
    InitLog(-1);
    PrintLogEcho(">>>>>>>>>>>>>>>>>STARTING UP >>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    PrintLogEcho("Quorvalen Transport Decoder");
    PrintLogEcho("Build date: %s, ZOR-L3 AP, v %s \n", __DATE__, GetSoftwareVersion());
    PrintLogEcho("VBR buffer size =%d Kbytes\n", int(BYTES_PREBUFFER.load()));
    // Set first, so that PC_IP holds readable text when no address routine is installed.
    std::strcpy(PC_IP, "N/A");
    if (GetLocalIPRoutine != nullptr) GetLocalIPRoutine(PC_IP);
    return 0;
  }

  // Reached when no input file is named; it does not come back, so no return value follows.
  EndWithInvalidCommandLine(UsageText().c_str());
}

}  // namespace zorl::receiver
