// The two allocation calls under their Win32 names, on the process heap.
#include <cstdlib>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

void* VirtualAlloc(void*, size_t size, DWORD, DWORD) { return std::malloc(size); }

BOOL VirtualFree(void* pointer, size_t, DWORD freeType) {
  if (!pointer) return 0;
  if (freeType == MEM_RELEASE) std::free(pointer);
  return 1;
}

}  // namespace zorl::receiver
