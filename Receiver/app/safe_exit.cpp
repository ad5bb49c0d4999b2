// The orderly shutdown. Nothing is started yet that would need stopping (the
// decoder, the transport and the movie writer come with the rest of
// start-up), so it logs its code and ends the process with the run's status.
#include <cstdio>
#include <cstdlib>

#include "Receiver/app/startup.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

void SafeExit(int code) {
  PrintLogEcho("SafeExit(%d)\n", code);
  std::fflush(nullptr);
  std::exit(RunExitStatus());
}

}  // namespace zorl::receiver
