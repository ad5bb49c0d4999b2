// transport-decoder: start-up, the main thread's event loop, the shutdown.
#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_start.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"
#include "Transport/transport_state.h"

namespace {

using namespace zorl::receiver;

// The output components could not be made: the hardware error texts, then
// the shutdown with a failed run.
void ReportOutputFailure(int result) {
  StopWatchDog();
  WaitForSingleObject(SystemTimerEvent.load(), 100);
  StdOutPrint("Error initializing hardware............\n");
  if (result == 1) {
    StdOutPrint("Error initializing video hardware\n");
    LCD_PRINT_1("ERROR: Video H/W ");
    LCD_PRINT_2("CHANGE V-SETTINGS");
  } else {
    StdOutPrint("Error initializing audio hardware\n");
    LCD_PRINT_1("ERROR: A-V H/W ");
    LCD_PRINT_2("CHANGE AV-SETTINGS");
  }
  MarkRunFailed();
  SafeExit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  RememberMainThread();
  // Until the decoder starts, a quit ends the program at once: no movie is
  // begun that a shutdown would finish, and start-up may be waiting on a
  // file or a lock where no loop hears the quit.
  zorl::platform::SetQuitSignalsEndProcess(kQuitDuringStartup, kExitNormal);
  // Before any thread starts: the quit signals reach the event loop.
  zorl::platform::InstallApplicationQuitSignals();

  InitDecoderApp(argc, argv);

  int outputs = 0;
  int codec = 0;
  {
    // The output and codec settings of a first run, written once.
    SettingsDefaultsBatch defaults;
    EnterCriticalSection(&MemoryMux);
    outputs = InitAudioVideoOutput();
    LeaveCriticalSection(&MemoryMux);
    if (outputs == 0 || outputs == 2) codec = InitCodec();
  }
  // From here a quit goes through the orderly shutdown.
  zorl::platform::SetQuitSignalsEndProcess(nullptr, -1);

  if (outputs == 0 || outputs == 2) {
    if (codec != 0) {
      StopWatchDog();
      MarkRunFailed();
      SafeExit(0);
    } else {
      StopWatchDog();
      SetMainLoopTakesShutdown();
      StartDecoderThread();
    }
  } else {
    ReportOutputFailure(outputs);
  }

  if (MainLoopTakesShutdown()) zorl::platform::RunApplicationEventLoop();

  StopWatchDog();
  SafeExit(0);
  // SafeExit returned: stop code 3, with the settings stored.
  RestartProgram();
}
