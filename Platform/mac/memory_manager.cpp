/*
 * Builds pointers and handles on malloc, with one allocator that writes the header and returns the
 * address just past it. A handle adds a second small allocation, the master pointer, so the data
 * can move while the handle's value stays the same. Calls that step back from the data to the
 * header work only on addresses this allocator returned. The last error is kept per thread, while
 * the test countdown is shared by all threads.
 */
#include "Platform/mac/memory_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

thread_local OSErr g_lastError = noErr;
std::atomic<long> g_failCountdown{0};

// Every block starts with this header; the data follows, 16-byte aligned.
struct alignas(16) BlockHeader {
  Size size;
  bool locked;
};

// One master pointer per handle: the handle points at it.
struct Master {
  Ptr data;
};

// Takes one step of the countdown: from 2, the first call leaves 1 and succeeds, the second leaves
// 0 and fails, and later calls succeed. A failed exchange reloads n, so two threads cannot use up
// the same step.
bool AllocationAllowed() {
  long n = g_failCountdown.load();
  while (n > 0) {
    if (g_failCountdown.compare_exchange_weak(n, n - 1)) return n != 1;
  }
  return true;
}

BlockHeader* HeaderOf(Ptr p) { return reinterpret_cast<BlockHeader*>(p) - 1; }

Ptr AllocateBlock(Size byteCount, bool clear) {
  if (byteCount < 0 || !AllocationAllowed()) {
    g_lastError = byteCount < 0 ? paramErr : memFullErr;
    return nullptr;
  }
  void* raw = clear ? std::calloc(1, sizeof(BlockHeader) + size_t(byteCount))
                    : std::malloc(sizeof(BlockHeader) + size_t(byteCount));
  if (!raw) {
    g_lastError = memFullErr;
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = byteCount;
  header->locked = false;
  g_lastError = noErr;
  return reinterpret_cast<Ptr>(header + 1);
}

}  // namespace

Ptr NewPtr(Size byteCount) { return AllocateBlock(byteCount, false); }
Ptr NewPtrClear(Size byteCount) { return AllocateBlock(byteCount, true); }

void DisposePtr(Ptr p) {
  if (p) std::free(HeaderOf(p));
  g_lastError = noErr;
}

Size GetPtrSize(Ptr p) {
  if (!p) {
    g_lastError = nilHandleErr;
    return 0;
  }
  g_lastError = noErr;
  return HeaderOf(p)->size;
}

static Handle MakeHandle(Size byteCount, bool clear) {
  if (!AllocationAllowed()) {
    g_lastError = memFullErr;
    return nullptr;
  }
  auto* master = static_cast<Master*>(std::malloc(sizeof(Master)));
  if (!master) {
    g_lastError = memFullErr;
    return nullptr;
  }
  // AllocateBlock counts again, so a new handle takes two steps of the countdown: the master
  // pointer, then the data.
  master->data = AllocateBlock(byteCount, clear);
  if (!master->data) {
    // AllocateBlock has already set the error, so only the master pointer has to be given back.
    std::free(master);
    return nullptr;
  }
  return &master->data;
}

Handle NewHandle(Size byteCount) { return MakeHandle(byteCount, false); }
Handle NewHandleClear(Size byteCount) { return MakeHandle(byteCount, true); }

void DisposeHandle(Handle h) {
  if (!h) {
    g_lastError = nilHandleErr;
    return;
  }
  if (*h) std::free(HeaderOf(*h));
  // The data pointer is the first member of Master, so the handle's address is also the one malloc
  // returned.
  std::free(reinterpret_cast<Master*>(h));
  g_lastError = noErr;
}

Size GetHandleSize(Handle h) {
  if (!h || !*h) {
    g_lastError = nilHandleErr;
    return 0;
  }
  g_lastError = noErr;
  return HeaderOf(*h)->size;
}

void SetHandleSize(Handle h, Size newSize) {
  if (!h || !*h) {
    g_lastError = nilHandleErr;
    return;
  }
  if (newSize < 0) {
    g_lastError = paramErr;
    return;
  }
  BlockHeader* header = HeaderOf(*h);
  const Size oldSize = header->size;
  if (newSize <= oldSize) {
    header->size = newSize;  // shrinking in place never moves the block
    g_lastError = noErr;
    return;
  }
  // A locked block is refused before realloc, which may move it; the shrinking above works on
  // locked blocks too.
  if (header->locked) {
    g_lastError = memWZErr;
    return;
  }
  if (!AllocationAllowed()) {
    g_lastError = memFullErr;
    return;
  }
  void* grown = std::realloc(header, sizeof(BlockHeader) + size_t(newSize));
  if (!grown) {
    g_lastError = memFullErr;
    return;
  }
  header = static_cast<BlockHeader*>(grown);
  header->size = newSize;
  *h = reinterpret_cast<Ptr>(header + 1);
  // realloc leaves the added bytes undefined; growing from 10 to 16 clears bytes 10 to 15.
  std::memset(*h + oldSize, 0, size_t(newSize - oldSize));
  g_lastError = noErr;
}

void HLock(Handle h) {
  if (h && *h) HeaderOf(*h)->locked = true;
  g_lastError = (h && *h) ? noErr : nilHandleErr;
}

void HUnlock(Handle h) {
  if (h && *h) HeaderOf(*h)->locked = false;
  g_lastError = (h && *h) ? noErr : nilHandleErr;
}

bool HIsLocked(Handle h) { return h && *h && HeaderOf(*h)->locked; }

OSErr MemError() { return g_lastError; }

namespace zorl::platform {
void FailNthAllocationForTest(long n) { g_failCountdown.store(n < 0 ? 0 : n); }
bool AllocationAllowedForTest() { return AllocationAllowed(); }
}  // namespace zorl::platform
