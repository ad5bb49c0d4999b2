#include "tests/support/pool_blocks.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <deque>
#include <mutex>

namespace zorl::test {

namespace {

constexpr std::size_t kAlignment = 1024;
// A few HD instances' worth: tests alternate between a handful of sizes.
constexpr std::size_t kMaxKept = 8;
constexpr std::size_t kMaxKeptBytes = std::size_t{1} << 30;

std::size_t Rounded(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

struct Kept {
  void* block;
  std::size_t bytes;
};

class BlockCache {
 public:
  void* Take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->bytes != bytes) continue;
      void* block = it->block;
      kept_.erase(it);
      kept_bytes_ -= bytes;
      ASAN_UNPOISON_MEMORY_REGION(block, bytes);
      return block;
    }
    return nullptr;
  }

  void Keep(void* block, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > kMaxKeptBytes) {
      std::free(block);
      return;
    }
    // The oldest blocks make room.
    while (!kept_.empty() && (kept_.size() >= kMaxKept || kept_bytes_ + bytes > kMaxKeptBytes)) {
      ASAN_UNPOISON_MEMORY_REGION(kept_.front().block, kept_.front().bytes);
      std::free(kept_.front().block);
      kept_bytes_ -= kept_.front().bytes;
      kept_.pop_front();
    }
    ASAN_POISON_MEMORY_REGION(block, bytes);
    kept_.push_back({block, bytes});
    kept_bytes_ += bytes;
  }

 private:
  std::mutex mutex_;
  std::deque<Kept> kept_;
  std::size_t kept_bytes_ = 0;
};

// Never destroyed: an instance in a static object may close after every
// other static is gone; the kept blocks end with the process.
BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;
  return *cache;
}

}  // namespace

void* TakePoolBlock(std::size_t bytes) {
  const std::size_t size = Rounded(bytes);
  if (void* block = Cache().Take(size)) return block;
  return std::aligned_alloc(kAlignment, size);
}

void GivePoolBlock(void* block, std::size_t bytes) {
  if (block != nullptr) Cache().Keep(block, Rounded(bytes));
}

}  // namespace zorl::test
