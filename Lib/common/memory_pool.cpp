#include "Lib/common/memory_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

constexpr uintptr_t kHeapAlignment = 1024;

// HandedOut fills the padding behind FreeTotal: the header, and with it
// every memory figure, keeps its size.
static_assert(sizeof(CodecMemoryPool) == 32 + 2 * sizeof(CodecPoolEntry) * kCodecPoolTableSize);

// Index of the first free stretch strictly larger than a, or -1.
int FirstFit(const CodecMemoryPool* pool, int32_t a) {
  for (int i = 0; i < pool->FreeCount; ++i) {
    if (pool->Free[i].Size > a) return i;
  }
  return -1;
}

void* TakeFrom(CodecMemoryPool* pool, int index, int32_t a) {
  CodecPoolEntry& stretch = pool->Free[index];
  uint8_t* address = stretch.Address;
  pool->Live[pool->LiveCount++] = {address, a};
  stretch.Address += a;
  stretch.Size -= a;
  pool->FreeTotal -= a;
  const int64_t end = address + a - pool->HeapStart;
  if (end > pool->HandedOut) pool->HandedOut = static_cast<int32_t>(end);
  return address;
}

// The pool of CodecInitMemory; `clear` false trusts the block to be zero.
int32_t MakePool(void* block, int32_t size, bool clear) {
  if (block == nullptr || size <= 0) return 0;
  if (reinterpret_cast<uintptr_t>(block) % alignof(CodecMemoryPool) != 0) return 0;
  if (static_cast<size_t>(size) < sizeof(CodecMemoryPool)) return 0;
  auto* bytes = static_cast<uint8_t*>(block);
  uint8_t* end = bytes + size;
  uint8_t* base = bytes + sizeof(CodecMemoryPool);
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  uint8_t* start = base + ((kHeapAlignment - b % kHeapAlignment) % kHeapAlignment);
  if (clear) std::memset(block, 0, static_cast<size_t>(size));
  auto* pool = static_cast<CodecMemoryPool*>(block);
  pool->HeapBase = base;
  pool->HeapStart = start;
  pool->HandedOut = 0;
  // Too small for even one granule behind the alignment gap: a pool with no
  // free stretch, on which every allocation fails.
  if (start >= end || end - start < kCodecPoolGranule) return 0;
  auto heap = static_cast<int32_t>(end - start);
  pool->Free[0] = {start, heap};
  pool->FreeCount = 1;
  pool->FreeTotal = heap;
  return heap;
}

}  // namespace

int32_t CodecInitMemory(void* block, int32_t size) { return MakePool(block, size, true); }

int32_t CodecInitZeroedMemory(void* block, int32_t size) { return MakePool(block, size, false); }

int32_t CodecAligned(int64_t n) {
  if (n < 0) return -1;
  int64_t a = (n + kCodecPoolGranule) & ~static_cast<int64_t>(kCodecPoolGranule - 1);
  if (a > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(a);
}

void* CodecAlloc(CodecMemoryPool* pool, int32_t n) {
  if (pool == nullptr) return nullptr;
  int32_t a = CodecAligned(n);
  if (a < 0 || a > pool->FreeTotal) return nullptr;
  // A full block table is a clean failure rather than an overrun.
  if (pool->LiveCount >= kCodecPoolTableSize) return nullptr;
  int index = FirstFit(pool, a);
  if (index < 0) {
    GarbidgeCollector(pool);
    index = FirstFit(pool, a);
    if (index < 0) return nullptr;
  }
  return TakeFrom(pool, index, a);
}

void CodecFree(CodecMemoryPool* pool, void* p) {
  if (pool == nullptr || p == nullptr) return;
  int found = -1;
  for (int i = pool->LiveCount - 1; i >= 0; --i) {
    if (pool->Live[i].Address == p) {
      found = i;
      break;
    }
  }
  if (found < 0) return;
  const CodecPoolEntry block = pool->Live[found];
  if (pool->FreeCount >= kCodecPoolTableSize) GarbidgeCollector(pool);
  if (pool->FreeCount >= kCodecPoolTableSize) {
    // Still full: the block must touch a stretch (2048 separate stretches
    // need more live blocks than the table holds), so join it to that one.
    int neighbour = -1;
    for (int i = 0; i < pool->FreeCount && neighbour < 0; ++i) {
      const CodecPoolEntry& f = pool->Free[i];
      if (f.Address + f.Size == block.Address || block.Address + block.Size == f.Address) neighbour = i;
    }
    if (neighbour < 0) return;  // keep the block live rather than lose track of it
    CodecPoolEntry& f = pool->Free[neighbour];
    if (block.Address < f.Address) f.Address = block.Address;
    f.Size += block.Size;
  } else {
    pool->Free[pool->FreeCount++] = block;
  }
  pool->FreeTotal += block.Size;
  std::memmove(&pool->Live[found], &pool->Live[found + 1],
               sizeof(CodecPoolEntry) * static_cast<size_t>(pool->LiveCount - found - 1));
  --pool->LiveCount;
  if (pool->FreeCount > kCodecPoolMergeThreshold) GarbidgeCollector(pool);
}

// Merging a stretch into the one that follows it in memory keeps the table
// slot of the later one and drops the earlier slot. Whatever the order of
// the merges, every run of adjacent stretches therefore ends as one entry at
// the slot of its highest stretch, covering the whole run, and the surviving
// entries keep their relative order. That result is built here directly
// instead of by repeated pairwise scans.
void GarbidgeCollector(CodecMemoryPool* pool) {
  if (pool == nullptr) return;
  const int n = pool->FreeCount;
  if (n < 2) return;
  // Fixed-size scratch: the pool never touches the system heap.
  int order[kCodecPoolTableSize];
  CodecPoolEntry merged[kCodecPoolTableSize];
  bool keep[kCodecPoolTableSize];
  for (int i = 0; i < n; ++i) {
    order[i] = i;
    merged[i] = pool->Free[i];
    keep[i] = true;
  }
  std::sort(order, order + n,
            [pool](int a, int b) { return pool->Free[a].Address < pool->Free[b].Address; });
  bool any = false;
  size_t runStart = 0;
  for (size_t k = 1; k <= static_cast<size_t>(n); ++k) {
    const CodecPoolEntry& prev = pool->Free[order[k - 1]];
    bool continues = k < static_cast<size_t>(n) && prev.Address + prev.Size == pool->Free[order[k]].Address;
    if (continues) continue;
    if (k - 1 > runStart) {
      any = true;
      int64_t total = 0;
      for (size_t r = runStart; r < k; ++r) {
        total += pool->Free[order[r]].Size;
        if (r + 1 < k) keep[order[r]] = false;
      }
      CodecPoolEntry& top = merged[order[k - 1]];
      top.Address = pool->Free[order[runStart]].Address;
      top.Size = static_cast<int32_t>(total);
    }
    runStart = k;
  }
  if (!any) return;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    if (keep[i]) pool->Free[out++] = merged[i];
  }
  pool->FreeCount = out;
}
