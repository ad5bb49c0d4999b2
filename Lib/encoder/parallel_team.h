// Threads of every one of the encoder's parallel loops: the instance's
// worker-thread count, no more than the run time would start on its own
// (the processors available unless OMP_NUM_THREADS says otherwise), and the
// same for every loop of a frame. The run time keeps its threads between
// loops only while the teams do not shrink: a loop with a smaller team than
// the one before ends the surplus threads and the next larger loop starts
// new ones, so teams sized by each loop's items (two planes, three planes,
// four bands, a row per thread) made and ended about four threads a frame.
// A loop with fewer items than threads leaves the rest idle for the loop.
// Items are independent, so the team size never changes a result.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

inline int EncoderTeam(int32_t threads) { return std::max(1, std::min<int>(threads, omp_get_max_threads())); }

// A wavefront over a grid of lines whose item (line, i) reads what items
// (line, i - 1) and (line - 1, i) wrote, and nothing later: the lines run at
// once, each a step behind the one before it, and every item still sees
// exactly what the one-thread walk would have shown it, so the result is
// the same at any thread count. Each line publishes how many of its items
// are done; a line waits for the one before it to be one item ahead.
class LineWavefront {
 public:
  explicit LineWavefront(int32_t lines)
      : lines_(std::max(lines, 1)), done_(new Line[static_cast<size_t>(lines_)]) {}

  // Before item (line, i): waits until items 0..i of the line before it
  // are done (all of them when i is past its end).
  void WaitFor(int32_t line, int32_t i, int32_t items) {
    if (line <= 0) return;
    const int32_t need = std::min(i + 1, items);
    Line& before = done_[line - 1];
    // Items take microseconds and the line before is mostly a step ahead:
    // a spin of about as long as an item catches it; past that the thread
    // sleeps, so that on a busy machine the processor goes to the thread
    // it waits for rather than to the wait.
    for (int spins = 0; spins < 2048; ++spins) {
      if (before.done.load(std::memory_order_acquire) >= need) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    before.sleeper.store(1, std::memory_order_seq_cst);
    for (int32_t seen = before.done.load(std::memory_order_seq_cst); seen < need;
         seen = before.done.load(std::memory_order_seq_cst)) {
      before.done.wait(seen, std::memory_order_seq_cst);
    }
    before.sleeper.store(0, std::memory_order_relaxed);
  }
  // After item (line, i). Wakes the line after only when it sleeps: the
  // waiter marks itself before its last look at the count, the line marks
  // its count before it looks for a sleeper, so one of the two sees the
  // other.
  void Done(int32_t line, int32_t i) {
    Line& own = done_[line];
    own.done.store(i + 1, std::memory_order_seq_cst);
    if (own.sleeper.load(std::memory_order_seq_cst) != 0) own.done.notify_all();
  }

 private:
  // A line's count and sleeper mark on a cache line of their own: the
  // lines are written by different threads.
  struct alignas(64) Line {
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> sleeper{0};
  };
  int32_t lines_;
  std::unique_ptr<Line[]> done_;
};

// A count one thread raises and another follows: the producer publishes how
// many of its items are written, the follower takes every item up to the
// count it sees and waits when it has caught up, until the producer marks
// its last count final. Waits as the wavefront above does: a short spin,
// then sleep. The final mark is a bit of the count's own word, so marking
// it always changes the word a sleeping follower waits on.
class FollowedCount {
 public:
  // The producer: items 0..count-1 are written (count below 2^30).
  void Publish(int32_t count) { Store(count); }
  // The producer's last call: count items in all, no more will come.
  void Finish(int32_t count) { Store(count | kFinal); }
  // The follower, which has taken `taken` items: returns a larger count, or
  // -1 once the count is final and no larger than `taken`.
  int32_t WaitBeyond(int32_t taken) {
    for (int spins = 0;; ++spins) {
      const int32_t word = word_.load(std::memory_order_acquire);
      if ((word & ~kFinal) > taken) return word & ~kFinal;
      if ((word & kFinal) != 0) return -1;
      if (spins < 2048) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        continue;
      }
      // Marked before the last look at the word; the producer stores the
      // word before it looks for the mark, so one of the two sees the other.
      sleeper_.store(1, std::memory_order_seq_cst);
      word_.wait(word, std::memory_order_seq_cst);
      sleeper_.store(0, std::memory_order_relaxed);
    }
  }

 private:
  static constexpr int32_t kFinal = int32_t{1} << 30;
  void Store(int32_t word) {
    word_.store(word, std::memory_order_seq_cst);
    if (sleeper_.load(std::memory_order_seq_cst) != 0) word_.notify_all();
  }
  alignas(64) std::atomic<int32_t> word_{0};
  std::atomic<int32_t> sleeper_{0};
};
