// Process-wide objects of the program's shell.
#include <atomic>

#include "Receiver/app/startup.h"

namespace zorl::receiver {

CRITICAL_SECTION MemoryMux = nullptr;
const char* HalfDuplexName = "2000.txt";

namespace {
std::atomic<int> g_exitStatus{kExitNormal};
}  // namespace

void MarkRunFailed() { g_exitStatus.store(kExitRunFailed); }

int RunExitStatus() { return g_exitStatus.load(); }

}  // namespace zorl::receiver
