#include "Lib/common/zeroed_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>


#if defined(__SANITIZE_ADDRESS__)
#define ZORL_ZEROED_BLOCK_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORL_ZEROED_BLOCK_FROM_HEAP 1
#endif
#endif

#if defined(ZORL_ZEROED_BLOCK_FROM_HEAP)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::size_t kAlignment = 1024;

#if !defined(ZORL_ZEROED_BLOCK_FROM_HEAP)
// The mapping starts with one page holding its length; the block follows.
constexpr std::size_t kPage = 4096;
#endif
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

#if defined(ZORL_ZEROED_BLOCK_FROM_HEAP)

// Under the address sanitizer a heap block keeps its bounds checked; the
// sanitizer's calloc takes large blocks from fresh mappings without clearing
// them. The bytes before the aligned block hold the offset back to calloc's
// pointer; they and the slack behind the block are marked unaddressable.
void* CodecAllocZeroedBlock(std::size_t bytes) {
  if (bytes == 0 || bytes > (std::size_t{1} << 40)) return nullptr;
  const std::size_t total = bytes + 2 * kAlignment;
  auto* raw = static_cast<unsigned char*>(std::calloc(1, total));
  if (raw == nullptr) return nullptr;
  unsigned char* block = raw + kAlignment + (kAlignment - reinterpret_cast<std::uintptr_t>(raw) % kAlignment) % kAlignment;
  const std::size_t back = static_cast<std::size_t>(block - raw);
  std::memcpy(block - sizeof back, &back, sizeof back);
  ASAN_POISON_MEMORY_REGION(raw, back);
  ASAN_POISON_MEMORY_REGION(block + bytes, total - back - bytes);
  return block;
}

void CodecFreeZeroedBlock(void* block) {
  if (block == nullptr) return;
  auto* b = static_cast<unsigned char*>(block);
  std::size_t back;
  ASAN_UNPOISON_MEMORY_REGION(b - sizeof back, sizeof back);
  std::memcpy(&back, b - sizeof back, sizeof back);
  std::free(b - back);
}

#else

void* CodecAllocZeroedBlock(std::size_t bytes) {
  if (bytes == 0 || bytes > (std::size_t{1} << 40)) return nullptr;
  // The mapping starts and ends on 2 MB boundaries, so that a dense buffer's
  // hint can take in the whole 2 MB pages at its ends without leaving the
  // mapping. The reserve beyond the block costs address space only.
  const std::size_t length = (kPage + bytes + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t reserve = length + kHugePage;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto from = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
  if (start > from) munmap(raw, start - from);
  if (from + reserve > start + length) munmap(reinterpret_cast<void*>(start + length), from + reserve - start - length);
  // Huge pages only where the codec asks for them (CodecHintDensePages):
  // over the whole pool, each first touch of a sparse buffer cleared 2 MB.
  // The first page holds the mapping's length; the block follows.
  // The first 2 MB hold the pool's tables, the instance record and the
  // first buffers, all written at start: one huge page, asked for before
  // the length below touches it.
  madvise(reinterpret_cast<void*>(start), kHugePage, MADV_HUGEPAGE);
  auto* map = reinterpret_cast<unsigned char*>(start);
  std::memcpy(map, &length, sizeof length);
  return map + kPage;
}

void CodecFreeZeroedBlock(void* block) {
  if (block == nullptr) return;
  unsigned char* map = static_cast<unsigned char*>(block) - kPage;
  std::size_t length;
  std::memcpy(&length, map, sizeof length);
  munmap(map, length);
}

#endif

void CodecHintDensePages(void* begin, std::size_t bytes) {
  const auto from = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = from & ~(kHugePage - 1);
  const std::uintptr_t end = (from + bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (bytes == 0) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
