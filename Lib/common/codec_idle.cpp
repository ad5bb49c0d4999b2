#include "Lib/common/kernel_slots.h"

// The decoder calls the idle hook between its steps; on its own the library
// has nothing to do there. A host installs its own function in CodecIdle.
void C_CodecIdle() {}
