// InitDecoderApp: the start-up of transport-decoder up to the output
// components, the codec and the decoder thread, which main starts.
#include <cstdio>
#include <string>

#include "Lib/common/kernel_slots.h"
#include "Platform/carbon/application_event_loop.h"
#include "Platform/carbon/event_loop_timer.h"
#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Receiver/config/command_line.h"
#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/log/log_output.h"
#include "Transport/sockets/sockets.h"
#include "Services/settings/settings_store.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Program files of the encoder side of the product line. When one is
// installed beside the receiver, the front panel offers to switch roles.
constexpr const char* kEncoderPrograms[] = {
    "/usr/local/bin/transport-encoder",
    "/usr/local/bin/transport-encoder-hd",
    "/opt/quorvalen/bin/transport-encoder",
    "/opt/quorvalen/bin/transport-encoder-hd",
};

bool EncoderProgramFound() {
  for (const char* path : kEncoderPrograms) {
    if (std::FILE* file = std::fopen(path, "rb")) {
      std::fclose(file);
      return true;
    }
  }
  return false;
}

void CreateIfMissing(std::atomic<HANDLE>& event) {
  if (event.load() == nullptr) event.store(CreateEventHandle(nullptr, 0, 0, nullptr));
}

}  // namespace

void SystemIdleTimer(platform::EventLoopTimerRef, void*) {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

void DecoderIdle() {}

int InitDecoderApp(int argc, char* argv[]) {
  ApplicationExeName = argc > 0 ? argv[0] : "";

  CreateIfMissing(SystemTimerEvent);
  CreateIfMissing(SystemStopEvent);
  CreateIfMissing(SystemReqStartEvent);
  if (SystemEndOfFile.load() == nullptr) {
    SystemEndOfFile.store(CreateEventHandle(nullptr, 0, 0, nullptr));
    if (MemoryMux == nullptr) InitializeCriticalSection(&MemoryMux);
  }
  ResetEvent(SystemReqStartEvent.load());
  ResetEvent(SystemEndOfFile.load());

  globalArgc = argc;
  globalArgv = argv;

  CodecIdle = DecoderIdle;

  // The 1 ms tick: never removed, it runs until the process ends.
  if (platform::InstallEventLoopTimer(0.0, 0.001, SystemIdleTimer, nullptr) == nullptr) {
    StdOutPrint("The 1 ms timer could not be started\n");
    EndProcess(kExitRunFailed);
  }

  StdOutPrint("%s\n", std::string(74, '-').c_str());
  StdOutPrint("Quorvalen Transcoder\n");
  StdOutPrint("Build date: %s, ZOR-L3 AP, v %s \n", __DATE__, GetSoftwareVersion());
  StdOutPrint("Mac OSX version SDK %d.%d %s \n", 10, 5, "32-bit");

  PruneDecoderMenus(EncoderProgramFound(), AjaPresent, MapPresent, ASIPresent);

  {
    SettingsDefaultsBatch defaults;  // the panel's settings, written once
    DecInitLCD();
  }
  LCD_PRINT_1("QUORVALEN");
  LCD_PRINT_2("DECODER");

  StartupNetwork();

  // The network module's start-up calls, so /ip and the HTTP listener work.
  GetLocalIPRoutine = GetLocalIP;
  ListenToHTTPRoutine = ListenToHTTP;
  InitDecoredParams(argc, argv);
  // A transcode stopped before it began has no movie: a failed run.
  if (EnableTranscoder) platform::SetQuitSignalsEndProcess(kQuitDuringStartup, kExitRunFailed);

  {
    SettingsDefaultsBatch defaults;
    LoadResolution();
  }
  StartWatchDogThread();
  return 0;
}

}  // namespace zorl::receiver
