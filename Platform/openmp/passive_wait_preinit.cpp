// Linked into an executable (an object library, so the entry is never left
// out). The OpenMP run time reads OMP_WAIT_POLICY once, as it initialises,
// before main; and a variable set before the C library initialises is lost
// when it takes up the environment it was started with. So when the
// environment does not choose a policy, the program starts itself again
// (the same file, arguments and process) with OMP_WAIT_POLICY=passive
// added; if that cannot be done it runs on with the run time's default.
#include "Platform/openmp/passive_wait.h"

namespace {

void StartAgainWithPassiveWait(int, char** argv, char** envp) {
  zorl::platform::StartAgainWithPassiveOpenMpWait(argv, envp);
}

__attribute__((section(".preinit_array"), used)) void (*const kStartAgainWithPassiveWait)(int, char**, char**) =
    &StartAgainWithPassiveWait;

}  // namespace
