// SafeExit: the orderly shutdown of transport-decoder.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/standby_picture.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/movie/transcoder.h"
#include "Services/log/log_output.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// The thread running the shutdown and whether it is still running (it
// returned for a restart otherwise).
std::mutex g_claimLock;
std::atomic<bool> g_shutdownRunning{false};
pthread_t g_shutdownThread;
// A code handed to the main thread by a forwarded call (0: none).
std::atomic<int> g_forwardedCode{0};

void WriteRoleFile() {
  std::FILE* file = std::fopen(HalfDuplexName, "wb");
  if (file == nullptr) return;
  std::fputs("PLAYER ", file);
  std::fflush(file);
  std::fclose(file);
}

[[noreturn]] void WaitForProcessEnd() {
  // The first shutdown ends the process (the exit watchdog bounds it).
  for (;;) pause();
}

}  // namespace

void SafeExit(int code) {
  PrintLogEcho("SafeExit(%d)\n", code);

  if (MainLoopTakesShutdown() && !OnMainThread()) {
    // The main thread performs the shutdown: the caller may be the decoder
    // thread, which the shutdown waits for.
    if (wasSafeExit.load() == 0) {
      int none = 0;
      g_forwardedCode.compare_exchange_strong(none, code);
      RequestApplicationQuit(kExitNormal);
    }
    return;
  }

  // The test and the claim are one step: two callers never both shut down,
  // and a later caller sees who holds the shutdown.
  {
    std::unique_lock claim(g_claimLock);
    if (wasSafeExit.exchange(1) != 0) {
      const bool otherRunsIt = g_shutdownRunning.load() && pthread_equal(g_shutdownThread, pthread_self()) == 0;
      claim.unlock();
      if (otherRunsIt) WaitForProcessEnd();
      EndProcess(RunExitStatus());
    }
    g_shutdownThread = pthread_self();
    g_shutdownRunning.store(true);
  }
  if (code == 0) code = g_forwardedCode.load();

  if ((EmergencyExit.load() & 2) != 0) code = 99;
  if (WasPlayer && code == 99) WriteRoleFile();

  LCD_PRINT_1("STOPPING DECODER");
  LCD_PRINT_2("PLEASE WAIT");
  StartWatchDogExitThread();

  PrintLogEcho("Stopping decoder...\n");
  LCD_PRINT_1("RESTARTING.....");
  LCD_PRINT_2("PLEASE WAIT");
  StdOutPrint("Close LCD\n");
  DecCloseLCD();

  CloseDecoderThread();

  PrintLogEcho("Stopping transport layer...\n");
  Transport_Close();

  CloseCodec();
  StopWatchDog();

  // A restart: the settings the stream needs are stored. A movie goes
  // through TC_Close, which restarts only while the movie holds no picture
  // and otherwise finishes it as a failed run.
  if (EmergencyExit.load() == 3 && !EnableTranscoder) {
    StdOutPrint("EmergencyExit=..........%d\n", 3);
    StopWatchDog();
    EmergencyExit.store(24);
    StdOutPrint("EmergencyExit=..........%d\n", 24);
    g_shutdownRunning.store(false);
    if (OnMainThread()) return;
    RestartProgram();
  }

  if (EnableTranscoder) TC_Close();

  StopWatchDogExit();
  CheckFreeBanners();
  PrintLogEcho("Safe Exit done. abort();\n");
  EndProcess(RunExitStatus());
}

}  // namespace zorl::receiver
