// The Win32 allocation calls, on the process heap.
#include <cstdlib>

#include "Components/compressor/win32_layer/thread_layer.h"

namespace zorl::bundle {

// Address, allocation type and protection are ignored, and malloc leaves the contents
// uninitialised.
void* VirtualAlloc(void*, size_t size, DWORD, DWORD) { return std::malloc(size); }

// Any other free type reports success but keeps the block allocated.
BOOL VirtualFree(void* block, size_t, DWORD freeType) {
  if (!block) return 0;
  if (freeType == MEM_RELEASE) std::free(block);
  return 1;
}

void* GlobalAlloc(unsigned, size_t size) { return std::malloc(size); }

void* GlobalFree(void* block) {
  std::free(block);
  return nullptr;
}

// The handle is the block's own address, so locking changes nothing.
void* GlobalLock(void* block) { return block; }

void GlobalUnlock(void*) {}

}  // namespace zorl::bundle
