#include "tests/support/guard_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zorl::test {

GuardBuffer::GuardBuffer(std::size_t size, bool guard_before) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = m;
  auto* base = static_cast<uint8_t*>(m);
  mprotect(base, page, PROT_NONE);
  mprotect(base + page + body, page, PROT_NONE);
  data_ = guard_before ? base + page : base + page + body - size;
}

GuardBuffer::~GuardBuffer() {
  if (mapping_) munmap(mapping_, mapping_size_);
}

}  // namespace zorl::test
