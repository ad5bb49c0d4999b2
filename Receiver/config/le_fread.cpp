// LE_fread: elements read in reverse element order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Receiver/config/command_line.h"

namespace zorl::receiver {

size_t LE_fread(void* destination, size_t count, size_t size, FILE* file) {
  auto* bytes = static_cast<uint8_t*>(destination);
  // Each element is read whole before it is stored, so a short read leaves
  // its slot as it was.
  std::vector<uint8_t> element(size);
  size_t read = 0;
  for (; read < count; ++read) {
    if (size == 0 || std::fread(element.data(), size, 1, file) != 1) break;
    std::memcpy(bytes + (count - 1 - read) * size, element.data(), size);
  }
  return read;
}

}  // namespace zorl::receiver
