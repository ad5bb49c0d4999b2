// Start and close of the panel with the decoder's hooks, and the status
// refresh that the decoder thread calls from its loop.
#include <atomic>

#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

int DecInitLCD() {
  LCD_GetAction_String = Decoder_LCD_GetAction_String;
  LCD_PerfomAction = Decoder_LCD_PerfomAction;
  LCD_MenuPrepare = Decoder_LCD_MenuPrepare;
  InitLCD();
  return 1;
}

int DecCloseLCD() {
  CloseLCD();
  return 1;
}

void Decoder_LCD_MenuPrepare(int) {}

namespace {

// timeGetTime of the last refresh; 0 before the first call. Only the decoder
// thread calls CheckRefreshLCD.
std::atomic<uint32_t> g_lastRefresh{0};

bool AnyStatisticSet() {
  return Current_bitrate.load() != 0.0 || BYTES_PREBUFFER.load() != 0 || totalFrameFECrestored.load() != 0 ||
         FEC_SIZE.load() != 0 || totalFrameLoss.load() != 0 || super_frames.load() != 0 || run_time.load() != 0.0;
}

void ClearStatistics() {
  Current_bitrate = 0.0;
  BYTES_PREBUFFER = 0;
  totalFrameFECrestored = 0;
  FEC_SIZE = 0;
  totalFrameLoss = 0;
  super_frames = 0;
  run_time = 0.0;
}

}  // namespace

void CheckRefreshLCD() {
  const uint32_t now = timeGetTime();
  if (g_lastRefresh.load() == 0) g_lastRefresh = now;
  if (now - g_lastRefresh.load() < 300) return;
  g_lastRefresh = now;
  const uint32_t silent = now - LastReceivedData.load();
  if (silent <= 3000) return;
  if (!fplayback.load()) {
    LCD_PRINT_2("NO INCOMING DATA");
    if (silent > 60000 && AnyStatisticSet()) ClearStatistics();
  } else if (codecTimeStart.load() != 0) {
    return;
  }
  switch (NetworkTransport) {
    case 0:
      if (EnableMulticastIP.load()) LCD_PRINT_1("IP-M %s", MulticastIP);
      LCD_PRINT_1("IP %s", PC_IP);
      break;
    case 1:
      LCD_PRINT_1(E1_transport ? "E1 mode" : "T1 mode");
      break;
    case 2:
      LCD_PRINT_1("ASI mode");
      break;
    default:
      break;
  }
}

void ResetCheckRefreshLCDForTest() { g_lastRefresh = 0; }

}  // namespace zorl::receiver
