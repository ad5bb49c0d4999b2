// LE_fread: elements read in reverse element order.
#include <cstdint>

#include "Receiver/config/command_line.h"

namespace zorl::receiver {

size_t LE_fread(void* destination, size_t count, size_t size, FILE* file) {
  auto* bytes = static_cast<uint8_t*>(destination);
  size_t read = 0;
  for (; read < count; ++read) {
    if (std::fread(bytes + (count - 1 - read) * size, size, 1, file) != 1) break;
  }
  return read;
}

}  // namespace zorl::receiver
