#include <cstdio>
#include <cstdlib>

#include "Components/compressor/win32_layer/handle_records.h"

namespace zorl::bundle::detail {

void FatalStop(const char* message) {
  std::fputs(message, stdout);
  std::fflush(nullptr);
  // A misused handle is a programming error no caller recovers from: the
  // process ends with a failure status. _Exit, not exit, because other
  // threads keep running and must not see static objects destroyed.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace zorl::bundle::detail
