// Process-wide objects of the program's shell.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORL_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZORL_LEAK_CHECK 1
#endif
#if ZORL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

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

void ClearRunFailed() { g_exitStatus.store(kExitNormal); }

void FlushProcessOutput() { FlushConsoleText(); }

void EndProcess(int status) {
  FlushProcessOutput();
#if ZORL_LEAK_CHECK
  // _Exit skips the leak checker's own end-of-process pass: a test that
  // asks for it (ZORL_LEAK_CHECK=1) has it run here, so that a leak ends
  // the run with the checker's report and status.
  const char* check = std::getenv("ZORL_LEAK_CHECK");
  if (check != nullptr && std::strcmp(check, "1") == 0) __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace zorl::receiver
