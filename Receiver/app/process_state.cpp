// Process-wide objects of the program's shell.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Receiver/app/startup.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

const char* HalfDuplexName = "2000.txt";
const char* ApplicationExeName = nullptr;
int globalArgc = 0;
char** globalArgv = nullptr;
std::atomic<HANDLE> SystemStopEvent{nullptr};
std::atomic<HANDLE> SystemReqStartEvent{nullptr};

namespace {
std::atomic<int> g_exitStatus{kExitNormal};
}  // namespace

void MarkRunFailed() { g_exitStatus.store(kExitRunFailed); }

int RunExitStatus() { return g_exitStatus.load(); }

void FlushProcessOutput() {
  if (TXT_THREAD != nullptr) {
    EnterCriticalSection(&TXT_THREAD);
    if (TXT_LINE[0] != '\0') std::fputs(TXT_LINE, stdout);
    TXT_LINE[0] = '\0';
    LeaveCriticalSection(&TXT_THREAD);
  }
  std::fflush(nullptr);
}

void EndProcess(int status) {
  FlushProcessOutput();
  std::_Exit(status);
}

}  // namespace zorl::receiver
