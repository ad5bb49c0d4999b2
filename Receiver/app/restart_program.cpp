// The restart after stop code 3: the same program, arguments and
// environment, plus the count of restarts in a row.
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

void RestartProgram() {
  const char* previous = std::getenv(kRestartCountVariable);
  int count = previous != nullptr ? std::atoi(previous) : 0;
  if (count < 0) count = 0;
  if (count >= kMaxRestarts || globalArgv == nullptr) {
    StdOutPrint("Restart refused: %d restarts in a row; the stream's settings do not hold\n", count);
    EndProcess(kExitRunFailed);
  }
  // A quit signal before the restart (during the shutdown, say) ends the
  // run: the new program would never see it. Signals from here on
  // wait, blocked, for the new program's handler.
  platform::HoldApplicationQuitSignals();
  if (platform::QuitSignalReceived()) {
    StdOutPrint("Restart skipped: told to stop\n");
    EndProcess(RunExitStatus());
  }
  ++count;
  setenv(kRestartCountVariable, std::to_string(count).c_str(), 1);
  StdOutPrint("Restarting with the stored settings (%d of %d)\n", count, kMaxRestarts);
  FlushProcessOutput();
  // Sockets, the recording and the log stay with this process: the new one
  // opens its own (a bound port would otherwise stay taken).
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  execv("/proc/self/exe", globalArgv);
  StdOutPrint("Restart failed: %s\n", std::strerror(errno));
  EndProcess(kExitRunFailed);
}

}  // namespace zorl::receiver
