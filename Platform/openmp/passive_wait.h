// Worker threads of the OpenMP run time wait for work without spinning,
// unless the user's environment chooses otherwise. By default the run time
// spins for a while at every barrier and at the end of every parallel
// region; on a machine shared with other work that spinning takes
// processor time from the other threads and bought the encoder no speed
// (-t 8 used 2.8 times the processor time of -t 0). The run time reads its
// settings once, when it is loaded, so the choice has to be made before
// that: executables start themselves again with the variable set before any
// library initialises (passive_wait_preinit.cpp), the component loader sets
// it before it loads a component that brings the run time in.
#pragma once

namespace zorl::platform {

// OMP_WAIT_POLICY=passive unless OMP_WAIT_POLICY is set already.
void PreferPassiveOpenMpWait();

}  // namespace zorl::platform
