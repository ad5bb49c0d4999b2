#include <cstdio>
#include <cstdlib>

#include "Services/threads/handle_records.h"

namespace zorl::receiver::detail {

void FatalStop(const char* message) {
  std::fputs(message, stdout);
  std::fflush(nullptr);
  // _Exit, not exit: other threads keep running and must not see the
  // process's static objects destroyed under them.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace zorl::receiver::detail
