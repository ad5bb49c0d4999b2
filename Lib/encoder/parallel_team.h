// Threads of one of the encoder's parallel loops: one an item (band, plane)
// and no more than the run time would start on its own, the processors
// available unless OMP_NUM_THREADS says otherwise. A team of eight for
// two bands woke six threads per loop to do nothing; eight bands on four
// processors fought over them. Items are independent, so the team size
// never changes a result.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

inline int EncoderTeam(int items) { return std::max(1, std::min(items, omp_get_max_threads())); }

// A wavefront over a grid of lines whose item (line, i) reads what items
// (line, i - 1) and (line - 1, i) wrote, and nothing later: the lines run at
// once, each a step behind the one before it, and every item still sees
// exactly what the one-thread walk would have shown it, so the result is
// the same at any thread count. Each line publishes how many of its items
// are done; a line waits for the one before it to be one item ahead.
class LineWavefront {
 public:
  explicit LineWavefront(int32_t lines) : lines_(std::max(lines, 1)), done_(new std::atomic<int32_t>[lines_]) {
    for (int32_t i = 0; i < lines_; ++i) done_[i].store(0, std::memory_order_relaxed);
  }

  // Before item (line, i): waits until items 0..i of the line before it
  // are done (all of them when i is past its end).
  void WaitFor(int32_t line, int32_t i, int32_t items) const {
    if (line <= 0) return;
    const int32_t need = std::min(i + 1, items);
    const std::atomic<int32_t>& before = done_[line - 1];
    // The line before is mostly a step ahead already: a short spin, then
    // sleep until it moves, so that on a busy machine the processor goes to
    // the thread this one waits for rather than to the wait.
    for (int spins = 0; spins < 128; ++spins) {
      if (before.load(std::memory_order_acquire) >= need) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    for (int32_t seen = before.load(std::memory_order_acquire); seen < need;
         seen = before.load(std::memory_order_acquire)) {
      before.wait(seen, std::memory_order_acquire);
    }
  }
  // After item (line, i).
  void Done(int32_t line, int32_t i) {
    done_[line].store(i + 1, std::memory_order_release);
    done_[line].notify_all();
  }

 private:
  int32_t lines_;
  std::unique_ptr<std::atomic<int32_t>[]> done_;
};
