// Following the stream's frame rate: the television standard of input and
// output is stored and the run restarts with it.
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/playback/playing_recording.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::atomic<int32_t> SignalWasLocked{0};

namespace {

// The stream agrees with the settings: remember that and report no change, so no restart follows.
int Lock() {
  SignalWasLocked = 1;
  return 0;
}

// outputFirst affects only the order in which the two settings are written. Both are stored before
// the restart is requested, as the next run has to find them.
int StoreBothAndRestart(int code, const char* message, bool outputFirst) {
  InputStandard = code;
  OutputStandard = code;
  StdOutPrint("%s", message);
  if (outputFirst) {
    SetProfInt("OutputStandard", code);
    SetProfInt("InputStandard", code);
  } else {
    SetProfInt("InputStandard", code);
    SetProfInt("OutputStandard", code);
  }
  RequestSettingsRestart();
  return 1;
}

const char* RateMessage(int code) {
  switch (code) {
    case 2: return "SWITCHING to 23.98 frame rate\n";
    case 4: return "SWITCHING to 24 frame rate\n";
    case 5: return "SWITCHING to 30 frame rate\n";
    case 6: return "SWITCHING to 50 frame rate\n";
    case 8: return "SWITCHING to 60 frame rate\n";
    default: return nullptr;
  }
}

}  // namespace

// A tag of 2997 has no case and yields 0, the NTSC code; an unknown rate therefore reads as NTSC
// as well.
int StandardFromFrameRate(int rateTimes100) {
  switch (rateTimes100) {
    case 2500: return 1;
    case 2398: return 2;
    case 2400: return 4;
    case 3000: return 5;
    case 5000: return 6;
    case 5994: return 7;
    case 6000: return 8;
    default: return 0;
  }
}

int CheckStandard(int code) {
  // Once a recording has matched, later codes in it can't trigger another restart.
  if (PlayingRecording() && SignalWasLocked) return 0;
  switch (code) {
    case 1:
      // With OutputAuto the output follows the stream too. Without it only the input standard is
      // compared and changed, and the output stays as configured.
      if (OutputAuto && OutputStandard != 1) {
        return StoreBothAndRestart(1, "Automatic SWITCHING to PAL frame rate\n", true);
      }
      if (InputStandard == 1) return Lock();
      InputStandard = 1;
      StdOutPrint("SWITCHING to PAL frame rate\n");
      SetProfInt("InputStandard", 1);
      RequestSettingsRestart();
      return 1;
    case 0:
      if (OutputAuto && OutputStandard != 0) {
        return StoreBothAndRestart(0, "Automatic SWITCHING to NTSC frame rate\n", true);
      }
      if (InputStandard != 0) {
        SignalWasLocked = 1;
        InputStandard = 0;
        StdOutPrint("SWITCHING to NTSC\n");
        SetProfInt("InputStandard", 0);
        RequestSettingsRestart();
        return 1;
      }
      return Lock();
    case 2: case 4: case 5: case 6: case 8:
      // These rates need input and output to be equal, whatever OutputAuto says. With input 6 and
      // output 1, code 6 stores 6 for both and restarts.
      if (InputStandard == code && OutputStandard == code) return Lock();
      return StoreBothAndRestart(code, RateMessage(code), false);
    case 7:
      if (InputStandard == 7 && OutputStandard == 7) return Lock();
      // With Fix1080i, a 59.94 stream is accepted on an NTSC output without a switch and without
      // setting the lock. An input standard of 50 or PAL still switches both to 7.
      if (Fix1080i && OutputStandard == 0 && InputStandard != 6 && InputStandard != 1) return 0;
      return StoreBothAndRestart(7, "SWITCHING to 59.94 frame rate\n", false);
    default:
      return 0;
  }
}

}  // namespace zorl::receiver
