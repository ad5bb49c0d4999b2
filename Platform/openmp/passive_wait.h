// Worker threads of the OpenMP run time wait for work without spinning,
// unless the user's environment chooses otherwise. By default the run time
// spins for a while at every barrier and at the end of every parallel
// region; on a machine shared with other work that spinning takes
// processor time from the other threads and bought the encoder no speed
// (-t 8 used 2.8 times the processor time of -t 0). The run time reads its
// settings once, when it is loaded, so the choice has to be made before
// that: executables start themselves again with the variable set, before
// any library initialises (passive_wait_preinit.cpp) or, where only some
// runs use worker threads, from main before those runs read anything; the
// component loader sets it before it loads a component that brings the run
// time in. A second start costs a second program load, so a run without
// worker threads is better off without it.
#pragma once

namespace zorl::platform {

// OMP_WAIT_POLICY=passive unless OMP_WAIT_POLICY is set already.
void PreferPassiveOpenMpWait();

// Unless envp sets OMP_WAIT_POLICY, replaces the process by the same
// program with the same arguments and OMP_WAIT_POLICY=passive added to envp.
// Returns only when envp sets a policy or the program cannot start again
// (the run then goes on with the run time's default).
void StartAgainWithPassiveOpenMpWait(char** argv, char** envp);
}  // namespace zorl::platform
