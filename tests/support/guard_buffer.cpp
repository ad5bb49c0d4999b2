#include "tests/support/guard_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zorl::test {

namespace {

// Mappings of dropped buffers, kept for the next buffer of the same size.
// The equivalence checks make and drop thousands of small buffers, and each
// new mapping with its two guard pages costs a map, two protections and an
// unmap; the unmap alone took most of those tests' time. A kept mapping
// keeps its guard pages inaccessible, and its body is cleared before reuse,
// so a buffer reads as a fresh one whichever way it came.
class MappingPool {
 public:
  void* Take(std::size_t mapping_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != mapping_size) continue;
      void* base = kept_[i].base;
      kept_[i] = kept_.back();
      kept_.pop_back();
      kept_bytes_ -= mapping_size;
      return base;
    }
    return nullptr;
  }

  bool Keep(void* base, std::size_t mapping_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMaxKept || kept_bytes_ + mapping_size > kMaxKeptBytes) return false;
    kept_.push_back({base, mapping_size});
    kept_bytes_ += mapping_size;
    return true;
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{64} << 20;
  struct Mapping {
    void* base;
    std::size_t size;
  };
  std::mutex mutex_;
  std::vector<Mapping> kept_;
  std::size_t kept_bytes_ = 0;
};

// Never destroyed: a buffer in a static object may be dropped after every
// other static is gone; the kept mappings end with the process.
MappingPool& Pool() {
  static MappingPool* pool = new MappingPool;
  return *pool;
}

}  // namespace

GuardBuffer::GuardBuffer(std::size_t size, bool guard_before) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  auto* base = static_cast<uint8_t*>(Pool().Take(mapping_size_));
  if (base) {
    std::memset(base + page, 0, body);
  } else {
    void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base = static_cast<uint8_t*>(m);
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + body, page, PROT_NONE);
  }
  mapping_ = base;
  data_ = guard_before ? base + page : base + page + body - size;
}

GuardBuffer::~GuardBuffer() {
  if (mapping_ && !Pool().Keep(mapping_, mapping_size_)) munmap(mapping_, mapping_size_);
}

}  // namespace zorl::test
