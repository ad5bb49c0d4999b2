// transport-decoder: reads its stored settings and its command line, and
// restores the stored picture geometry. The decoder, the transport and the
// movie writer are not started yet, so a command line that would run ends
// here with status 0.
#include "Receiver/app/startup.h"
#include "Receiver/config/command_line.h"
#include "Receiver/config/resolution.h"

int main(int argc, char* argv[]) {
  using namespace zorl::receiver;
  InitializeCriticalSection(&MemoryMux);
  InitDecoredParams(argc, argv);
  LoadResolution();
  return RunExitStatus();
}
