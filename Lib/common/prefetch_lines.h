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
