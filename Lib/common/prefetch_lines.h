// Asking the processor ahead for lines of a picture that a kernel reads next.
#pragma once

#include <cstdint>

// `lines` lines of a plane from (line, col) on, `pitch` apart, asked for
// ahead of their reads. Counted in integers: the place may lie outside the
// plane, and nothing there is ever read.
[[gnu::always_inline]] inline void PrefetchLines(const uint8_t* plane, intptr_t line, intptr_t col, int32_t pitch,
                                                 int lines) {
  uintptr_t at = reinterpret_cast<uintptr_t>(plane) + static_cast<uintptr_t>(line * pitch + col);
  for (int k = 0; k < lines; ++k, at += static_cast<uintptr_t>(pitch)) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

// The line at `at` asked for ahead of a write. With `owned` (the processor
// has prefetchw, see zorl::platform::HasPrefetchForWrite) it comes in held
// for writing, so that the write does not wait for other cores to give up
// their copies; otherwise it comes in as for a read.
[[gnu::always_inline]] inline void PrefetchForWriting(const void* at, bool owned) {
#if defined(__x86_64__) || defined(__i386__)
  if (owned) {
    asm volatile("prefetchw %0" ::"m"(*static_cast<const uint8_t*>(at)));
    return;
  }
#else
  (void)owned;
#endif
  __builtin_prefetch(at, 1);
}
