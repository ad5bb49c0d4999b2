#include "Platform/openmp/passive_wait.h"

#include <cstdlib>

namespace zorl::platform {

void PreferPassiveOpenMpWait() { setenv("OMP_WAIT_POLICY", "passive", 0); }

}  // namespace zorl::platform
