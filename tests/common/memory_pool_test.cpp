/*
 * Exercises a memory pool that lives inside a block supplied by the caller, with its header at the
 * front and the heap behind it. The tests cover set-up, size rounding, allocation, freeing,
 * merging of neighbouring free stretches and the mark of handed-out bytes, often by reading the
 * header's tables directly. The last test runs long random traces through the pool and through a
 * simple model working on offsets, and compares both after each step. Table order is part of that
 * comparison, because the first stretch that fits is the one used.
 */
#include "Lib/common/memory_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A caller's block, aligned as malloc would give it.
struct Block {
  // aligned_alloc wants a size that is a multiple of the alignment, so 200077 is rounded up to
  // 200128 here. The size member keeps the unrounded figure, and that is what the pool is told.
  explicit Block(size_t size) : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64))), size(size) {}
  ~Block() { std::free(bytes); }
  // The destructor frees bytes, so a copy would free the same memory twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* bytes;
  size_t size;
};

// The returned pool points into the block and must not outlive it. The optional heap output
// receives what initialisation returned: the usable heap size in bytes, or 0 when the block was
// refused.
CodecMemoryPool* MakePool(Block& block, int32_t* heap = nullptr) {
  int32_t h = CodecInitMemory(block.bytes, static_cast<int32_t>(block.size));
  if (heap) *heap = h;
  return CodecPoolOf(block.bytes);
}

TEST(CodecPool, FreshBlockIsOneStretchFromFirstKilobyteBoundaryToTheEnd) {
  for (size_t size : {size_t{200000}, size_t{200000 + 77}, size_t{1 << 20}}) {
    Block block(size);
    int32_t heap = 0;
    CodecMemoryPool* pool = MakePool(block, &heap);
    uint8_t* base = block.bytes + sizeof(CodecMemoryPool);
    EXPECT_EQ(pool->HeapBase, base);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->HeapStart) % 1024, 0u);
    EXPECT_GE(pool->HeapStart, base);
    EXPECT_LT(pool->HeapStart - base, 1024);
    ASSERT_EQ(pool->FreeCount, 1);
    EXPECT_EQ(pool->LiveCount, 0);
    EXPECT_EQ(pool->Free[0].Address, pool->HeapStart);
    // The stretch runs to the exact end of the block, even for the size with 77 odd bytes, which
    // is not a multiple of the 128-byte granule.
    EXPECT_EQ(pool->Free[0].Address + pool->Free[0].Size, block.bytes + size);
    EXPECT_EQ(heap, pool->Free[0].Size);
    EXPECT_EQ(pool->FreeTotal, heap);
  }
}

TEST(CodecPool, UnusableBlocksAreRefused) {
  Block block(sizeof(CodecMemoryPool) + 4096);
  EXPECT_EQ(CodecInitMemory(nullptr, 100000), 0);
  EXPECT_EQ(CodecInitMemory(block.bytes, 100), 0);
  EXPECT_EQ(CodecInitMemory(block.bytes + 1, 8192), 0);  // misaligned header
  EXPECT_EQ(CodecInitMemory(block.bytes, -5), 0);
  // Header fits but no granule behind the alignment gap: every request fails.
  Block tight(sizeof(CodecMemoryPool) + 64);
  EXPECT_EQ(CodecInitMemory(tight.bytes, static_cast<int32_t>(tight.size)), 0);
  EXPECT_EQ(CodecAlloc(CodecPoolOf(tight.bytes), 0), nullptr);
}

TEST(CodecPool, AlignedSizeAlwaysGrowsTheRequest) {
  struct Case {
    int64_t n;
    int32_t a;
  } cases[] = {{0, 128}, {1, 128}, {100, 128}, {127, 128}, {128, 256}, {1000, 1024}, {1023, 1024}, {1024, 1152}, {-1, -1}};
  // The size is (n + 128) with the low seven bits cleared, so a request always gains at least one
  // byte: 127 gives 128, but 128 gives 256.
  for (const Case& c : cases) EXPECT_EQ(CodecAligned(c.n), c.a) << c.n;
  // Rounding INT32_MAX up would give 2^31, which an int32_t cannot hold, so the answer is -1, as
  // for a negative request.
  EXPECT_EQ(CodecAligned(int64_t{INT32_MAX}), -1);
}

TEST(CodecPool, ConsecutiveAllocationsLieBackToBack) {
  Block block(1 << 20);
  CodecMemoryPool* pool = MakePool(block);
  auto* a = static_cast<uint8_t*>(CodecAlloc(pool, 100));
  auto* b = static_cast<uint8_t*>(CodecAlloc(pool, 100));
  auto* c = static_cast<uint8_t*>(CodecAlloc(pool, 1000));
  auto* d = static_cast<uint8_t*>(CodecAlloc(pool, 0));
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a, pool->HeapStart);
  EXPECT_EQ(b - a, 128);
  EXPECT_EQ(c - b, 128);
  EXPECT_EQ(d - c, 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 128, 0u);
  EXPECT_EQ(pool->LiveCount, 4);
}

// The mark of what the pool has handed out: a block counts as untouched
// since a mark only when no block had reached its bytes before the mark,
// whatever was freed, merged or handed out again in between.
TEST(CodecPool, UntouchedSinceAMarkMeansNeverHandedOutBeforeIt) {
  Block block(1 << 20);
  CodecMemoryPool* pool = MakePool(block);
  EXPECT_EQ(CodecPoolMark(pool), pool->HeapStart) << "a fresh pool has handed out nothing";
  auto* a = static_cast<uint8_t*>(CodecAlloc(pool, 1000));
  const uint8_t* afterA = CodecPoolMark(pool);
  auto* b = static_cast<uint8_t*>(CodecAlloc(pool, 5000));
  // c leaves less than a kilobyte behind it.
  auto* c = static_cast<uint8_t*>(CodecAlloc(pool, pool->FreeTotal - 1024));
  ASSERT_TRUE(a && b && c);
  // New blocks are appended to the live table, so the last entry is c.
  const uint8_t* cEnd = c + pool->Live[pool->LiveCount - 1].Size;
  EXPECT_EQ(afterA, a + CodecAligned(1000));
  EXPECT_EQ(CodecPoolMark(pool), cEnd);
  CodecFree(pool, b);
  const uint8_t* mark = CodecPoolMark(pool);
  EXPECT_EQ(mark, cEnd) << "a free lowers nothing";
  // The 2000 bytes round to 2048, more than the tail behind c has left, while b's old place has
  // 5120.
  auto* again = static_cast<uint8_t*>(CodecAlloc(pool, 2000));  // only b's old place holds it
  // The tail stretch has been in the free table since the start and b's place was appended after
  // it, so the search from the front reaches the tail first.
  auto* fresh = static_cast<uint8_t*>(CodecAlloc(pool, 100));    // behind c
  ASSERT_TRUE(again && fresh);
  EXPECT_EQ(again, b);
  EXPECT_GE(fresh, mark);
  GarbidgeCollector(pool);
  struct Case {
    const char* name;
    const uint8_t* mark;
    const void* p;
    bool untouched;
  } const cases[] = {
      {"b since the mark after a", afterA, b, true},
      {"a since the mark after a", afterA, a, false},
      {"b's place handed out again", mark, again, false},
      {"beyond everything handed out before", mark, fresh, true},
      {"the heap's start since a fresh pool", pool->HeapStart, a, true},
      {"null", pool->HeapStart, nullptr, false},
  };
  for (const Case& k : cases) EXPECT_EQ(CodecUntouchedSince(k.mark, k.p), k.untouched) << k.name;
  // A pool made again over the same block starts afresh.
  MakePool(block);
  EXPECT_EQ(CodecPoolMark(pool), pool->HeapStart);
}

TEST(CodecPool, RequestOfExactlyTheFreeTotalFails) {
  Block block(1 << 18);
  int32_t heap = 0;
  MakePool(block, &heap);
  // Trim the block so the heap is a whole number of granules.
  heap = CodecInitMemory(block.bytes, static_cast<int32_t>(block.size) - heap % 128);
  ASSERT_EQ(heap % 128, 0);
  CodecMemoryPool* pool = CodecPoolOf(block.bytes);
  // A request taking the whole stretch: the stretch must be strictly larger.
  EXPECT_EQ(CodecAlloc(pool, heap - 128), nullptr);
  EXPECT_EQ(pool->FreeTotal, heap);
  EXPECT_EQ(pool->LiveCount, 0);
  // One granule less fits.
  EXPECT_NE(CodecAlloc(pool, heap - 256), nullptr);
  // A request of heap - 256 rounds up to heap - 128, which is strictly below the stretch and
  // leaves one granule.
  EXPECT_EQ(pool->FreeTotal, 128);
}

TEST(CodecPool, RequestAboveTheFreeTotalLeavesThePoolUnchanged) {
  Block block(1 << 18);
  int32_t heap = 0;
  CodecMemoryPool* pool = MakePool(block, &heap);
  void* a = CodecAlloc(pool, 1000);
  void* b = CodecAlloc(pool, 1000);
  CodecFree(pool, a);
  // A byte copy of the whole header, so that a refused call which altered a count or a table entry
  // stored there would show up in the memcmp.
  std::vector<uint8_t> before(block.bytes, block.bytes + sizeof(CodecMemoryPool));
  EXPECT_EQ(CodecAlloc(pool, heap), nullptr);
  EXPECT_EQ(CodecAlloc(pool, -1), nullptr);
  EXPECT_EQ(std::memcmp(before.data(), block.bytes, before.size()), 0);
  (void)b;
}

TEST(CodecPool, FreeingTwoOfThreeAndMergingRestoresOneStretch) {
  Block block(1 << 18);
  int32_t heap = 0;
  CodecMemoryPool* pool = MakePool(block, &heap);
  void* a = CodecAlloc(pool, 1000);
  void* b = CodecAlloc(pool, 3000);
  void* c = CodecAlloc(pool, 500);
  CodecFree(pool, a);
  CodecFree(pool, b);
  // The tail stretch and two freed blocks, not merged yet.
  ASSERT_EQ(pool->FreeCount, 3);
  GarbidgeCollector(pool);
  // The blocks a and b are now one stretch of 1024 + 3072 bytes. The live block c still separates
  // it from the tail, so two entries remain until c is freed.
  ASSERT_EQ(pool->FreeCount, 2);
  bool found = false;
  for (int i = 0; i < pool->FreeCount; ++i) {
    if (pool->Free[i].Address == a) {
      found = true;
      EXPECT_EQ(pool->Free[i].Size, 1024 + 3072);
    }
  }
  EXPECT_TRUE(found);
  CodecFree(pool, c);
  GarbidgeCollector(pool);
  ASSERT_EQ(pool->FreeCount, 1);
  EXPECT_EQ(pool->Free[0].Address, pool->HeapStart);
  EXPECT_EQ(pool->Free[0].Size, heap);
  EXPECT_EQ(pool->FreeTotal, heap);
  EXPECT_EQ(pool->LiveCount, 0);
}

TEST(CodecPool, FreeingWhatThePoolDidNotHandOutChangesNothing) {
  Block block(1 << 18);
  CodecMemoryPool* pool = MakePool(block);
  auto* a = static_cast<uint8_t*>(CodecAlloc(pool, 1000));
  std::vector<uint8_t> before(block.bytes, block.bytes + sizeof(CodecMemoryPool));
  CodecFree(pool, nullptr);
  CodecFree(pool, a + 128);  // inside a block, not its start
  int local = 0;
  CodecFree(pool, &local);
  CodecFree(nullptr, a);
  EXPECT_EQ(std::memcmp(before.data(), block.bytes, before.size()), 0);
  CodecFree(pool, a);
  CodecFree(pool, a);  // second free of the same block: ignored
  // The tail and a. A second free that was not ignored would list a twice.
  EXPECT_EQ(pool->FreeCount, 2);
  EXPECT_EQ(pool->LiveCount, 0);
}

TEST(CodecPool, AllocationMergesWhenNoStretchFitsAlone) {
  Block block(sizeof(CodecMemoryPool) + 1024 + 16 * 1024);
  CodecMemoryPool* pool = MakePool(block);
  // Fill the heap with 1024-byte blocks, then free two neighbours: neither
  // stretch alone holds 1500 bytes, together they do.
  std::vector<void*> blocks;
  while (void* p = CodecAlloc(pool, 1000)) blocks.push_back(p);
  // The steps below use indices up to 6, and a block must remain live between blocks[6] and the
  // tail.
  ASSERT_GE(blocks.size(), 8u);
  CodecFree(pool, blocks[3]);
  CodecFree(pool, blocks[4]);
  // 1500 rounds to 1536. Each freed block has 1024 bytes, the merged pair 2048, so this request
  // succeeds only after a merge and leaves 512 bytes free in front of blocks[5].
  void* merged = CodecAlloc(pool, 1500);
  EXPECT_EQ(merged, blocks[3]);
  // Fits the free total but no stretch, even merged: null, pool merged.
  CodecFree(pool, blocks[0]);
  CodecFree(pool, blocks[6]);
  int32_t total = pool->FreeTotal;
  // The free pieces are the 512-byte remainder, blocks[0], blocks[6] and the tail, none above 1024
  // bytes and all kept apart by live blocks. Their total exceeds 1536, so the request passes the
  // total check and fails only in the search.
  EXPECT_EQ(CodecAlloc(pool, 1500), nullptr);
  EXPECT_EQ(pool->FreeTotal, total);
  for (int i = 0; i < pool->FreeCount; ++i) {
    for (int j = 0; j < pool->FreeCount; ++j) {
      EXPECT_NE(pool->Free[i].Address + pool->Free[i].Size, pool->Free[j].Address);
    }
  }
}

TEST(CodecPool, FullBlockTableFailsCleanly) {
  // Space for 16 granules more than the table has entries, so that the table runs out before the
  // memory does.
  Block block(sizeof(CodecMemoryPool) + 1024 + 128 * (kCodecPoolTableSize + 16));
  CodecMemoryPool* pool = MakePool(block);
  std::vector<void*> blocks;
  for (int i = 0; i < kCodecPoolTableSize; ++i) {
    void* p = CodecAlloc(pool, 0);
    ASSERT_NE(p, nullptr) << i;
    blocks.push_back(p);
  }
  int32_t total = pool->FreeTotal;
  // More than one granule is still free, which shows that the next request fails because of the
  // full live table and not for lack of space.
  EXPECT_GT(total, 128);
  EXPECT_EQ(CodecAlloc(pool, 0), nullptr);
  EXPECT_EQ(pool->LiveCount, kCodecPoolTableSize);
  EXPECT_EQ(pool->FreeTotal, total);
  // Freeing every other block fills the free table; nothing is lost.
  for (size_t i = 0; i < blocks.size(); i += 2) CodecFree(pool, blocks[i]);
  // These blocks fill the gaps left by the first pass, so that the merge below can join everything
  // into one stretch.
  for (size_t i = 1; i < blocks.size(); i += 2) CodecFree(pool, blocks[i]);
  GarbidgeCollector(pool);
  EXPECT_EQ(pool->LiveCount, 0);
  EXPECT_EQ(pool->FreeCount, 1);
}

// The pool as its rules read, on offsets: merging scans pairs and restarts
// after every merge.
class ReferencePool {
 public:
  // Addresses are offsets from the heap start, so the model needs no real memory.
  struct Entry {
    int64_t address, size;
    bool operator==(const Entry&) const = default;
  };
  explicit ReferencePool(int64_t heap) : total_(heap) { free_.push_back({0, heap}); }

  int64_t Alloc(int64_t n) {
    int64_t a = (n + 128) & ~int64_t{127};
    // Refused before any merge, so the tables stay as they were. A size equal to the total passes
    // here but fails in FirstFit, which wants a strictly larger stretch.
    if (a > total_ || live_.size() >= kCodecPoolTableSize) return -1;
    int index = FirstFit(a);
    if (index < 0) {
      // Merging happens only when no single stretch fits, and its effect stays even if the second
      // search fails too.
      Merge();
      index = FirstFit(a);
      if (index < 0) return -1;
    }
    int64_t address = free_[index].address;
    live_.push_back({address, a});
    // The block is cut from the low end and the shortened stretch keeps its slot in the table, so
    // later searches meet it in the same order.
    free_[index].address += a;
    free_[index].size -= a;
    total_ -= a;
    return address;
  }

  void Free(int64_t address) {
    // An address that is not the start of a live block matches nothing and the call changes
    // nothing.
    for (size_t i = live_.size(); i-- > 0;) {
      if (live_[i].address == address) {
        free_.push_back(live_[i]);
        total_ += live_[i].size;
        // Erasing closes the gap without reordering the rest, since ExpectSameState compares the
        // tables index by index.
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        if (free_.size() > kCodecPoolMergeThreshold) {
          ++automatic_merges_;
          Merge();
        }
        return;
      }
    }
  }

  void Merge() {
    bool again = true;
    while (again) {
      again = false;
      for (size_t j = 0; j < free_.size() && !again; ++j) {
        for (size_t k = 0; k < free_.size(); ++k) {
          if (free_[k].address + free_[k].size == free_[j].address) {
            // The upper stretch j absorbs the lower stretch k and the entry of k is removed. For
            // example, {4096, 1024} followed by {0, 4096} becomes the single entry {0, 5120}.
            // Which entry survives matters, because the order of the table decides the next first
            // fit.
            free_[j].address = free_[k].address;
            free_[j].size += free_[k].size;
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(k));
            // The erase shifts the indices, so the scan starts again from the front. It ends after
            // a full pass without a match.
            again = true;
            break;
          }
        }
      }
    }
  }

  const std::vector<Entry>& live() const { return live_; }
  const std::vector<Entry>& free() const { return free_; }
  int64_t total() const { return total_; }
  int automatic_merges() const { return automatic_merges_; }

 private:
  // Takes the first stretch strictly larger than a, so cutting a block never leaves an empty entry
  // behind.
  int FirstFit(int64_t a) const {
    for (size_t i = 0; i < free_.size(); ++i)
      if (free_[i].size > a) return static_cast<int>(i);
    return -1;
  }
  std::vector<Entry> live_, free_;
  int64_t total_;
  int automatic_merges_ = 0;
};

// A failed ASSERT returns from this helper only and the trace goes on, so the lowest step printed
// is where pool and model parted.
void ExpectSameState(const CodecMemoryPool* pool, const ReferencePool& ref, int step) {
  ASSERT_EQ(pool->FreeTotal, ref.total()) << step;
  ASSERT_EQ(pool->LiveCount, static_cast<int>(ref.live().size())) << step;
  ASSERT_EQ(pool->FreeCount, static_cast<int>(ref.free().size())) << step;
  for (int i = 0; i < pool->LiveCount; ++i) {
    ASSERT_EQ(pool->Live[i].Address - pool->HeapStart, ref.live()[i].address) << step;
    ASSERT_EQ(pool->Live[i].Size, ref.live()[i].size) << step;
  }
  for (int i = 0; i < pool->FreeCount; ++i) {
    ASSERT_EQ(pool->Free[i].Address - pool->HeapStart, ref.free()[i].address) << step << " free " << i;
    ASSERT_EQ(pool->Free[i].Size, ref.free()[i].size) << step << " free " << i;
  }
}

TEST(CodecPool, RandomTraceMatchesTheReferenceModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Block block(size_t{48} << 20);
    int32_t heap = 0;
    CodecMemoryPool* pool = MakePool(block, &heap);
    ReferencePool ref(heap);
    // Fixed seeds with mt19937 give the same trace on every run, so a failing step can be
    // reproduced.
    std::mt19937 rng(seed);
    std::vector<int64_t> held;
    // Phases alternate a bias toward allocating small blocks (so the free
    // table grows past its merge threshold) with a bias toward freeing.
    for (int step = 0; step < 12000; ++step) {
      // Steps 0 to 2499, 5000 to 7499 and 10000 to 11999 grow; the steps between them shrink.
      const bool growing = (step / 2500) % 2 == 0;
      const uint32_t roll = rng() % 1000;
      // Explicit merges only while growing, so that shrinking phases fill the
      // free table.
      int op = roll < (growing ? 800u : 150u) ? 0 : (roll < 995 ? 1 : (roll < 997 ? 2 : 3));
      if (op == 2 && !growing) op = 1;
      if (op == 0) {
        // About one request in 16 may be as large as 59999 bytes; the others stay below 300.
        int64_t n = rng() % 16 == 0 ? static_cast<int64_t>(rng() % 60000) : static_cast<int64_t>(rng() % 300);
        void* p = CodecAlloc(pool, static_cast<int32_t>(n));
        int64_t expected = ref.Alloc(n);
        // Null from the pool is mapped to -1, the model's answer for failure, so refusals must
        // agree as well as addresses.
        ASSERT_EQ(p == nullptr ? -1 : static_cast<uint8_t*>(p) - pool->HeapStart, expected) << step;
        if (p) {
          std::memset(p, 0xA5, static_cast<size_t>(n));  // the whole request is usable
          held.push_back(expected);
        }
      } else if (op == 1 && !held.empty()) {
        size_t i = rng() % held.size();
        CodecFree(pool, pool->HeapStart + held[i]);
        ref.Free(held[i]);
        // The last held offset fills the gap; the order of held does not matter because the victim
        // is drawn at random.
        held[i] = held.back();
        held.pop_back();
      } else if (op == 2) {
        GarbidgeCollector(pool);
        ref.Merge();
      } else {
        // Also reached when a free was drawn but nothing is held. Blocks start at multiples of 128
        // from the heap start, so offset 64 matches none, and the model needs no matching call.
        CodecFree(pool, pool->HeapStart + 64);  // never a block start
      }
      ExpectSameState(pool, ref, step);
    }
    // The trace must have driven the free table into its automatic merge.
    EXPECT_GT(ref.automatic_merges(), 0);
    // Only the pool is drained here. One stretch of the original size at the end shows that no
    // bytes were lost along the trace.
    for (int64_t a : held) CodecFree(pool, pool->HeapStart + a);
    GarbidgeCollector(pool);
    EXPECT_EQ(pool->FreeCount, 1);
    EXPECT_EQ(pool->FreeTotal, heap);
  }
}

}  // namespace
