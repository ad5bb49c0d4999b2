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

// A count one thread stores and others wait on. Waiters spin for about as
// long as a step of the work takes (the count is mostly a step ahead), then
// sleep, so that on a busy machine the processor goes to the thread they
// wait for rather than to the wait. The store wakes waiters only when one
// sleeps: a waiter marks itself before its last look at the count, the
// store changes the count before it looks for the mark, so one of the two
// sees the other. The mark counts the sleepers: a waiter that returns takes
// away only its own, so one still asleep for a later count stays marked.
class SleepingCount {
 public:
  void Store(int32_t value) {
    value_.store(value, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) value_.notify_all();
  }
  // Waits until ready(count) holds and returns that count.
  template <typename Ready>
  int32_t WaitUntil(Ready ready) {
    for (int spins = 0; spins < 2048; ++spins) {
      const int32_t seen = value_.load(std::memory_order_acquire);
      if (ready(seen)) return seen;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    int32_t seen = value_.load(std::memory_order_seq_cst);
    for (; !ready(seen); seen = value_.load(std::memory_order_seq_cst)) {
      value_.wait(seen, std::memory_order_seq_cst);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return seen;
  }

 private:
  std::atomic<int32_t> value_{0};
  std::atomic<int32_t> sleepers_{0};
};

// A wavefront over a grid of lines whose item (line, i) reads what items
// (line, i - 1) and (line - 1, i) wrote, and nothing later: the lines run at
// once, each a step behind the one before it, and every item still sees
// exactly what the one-thread walk would have shown it, so the result is
// the same at any thread count. Each line publishes how many of its items
// are done; a line waits for the one before it to be one item ahead.
//
// A line publishes only every `stride` items and at its end. A store finds
// the line below asleep whenever that line caught up and its spin ran out
// (on a busy machine, whenever the thread above lost its processor), and
// then makes a wake-up call that costs more than a small item's work; with
// a stride the waiter sleeps once per stride at most. Lines of small items
// (a macroblock's prediction or reconstruction, well under a microsecond to
// a few) take a stride of several; a line of few items keeps stride 1, as
// every line then waits a stride behind the one before it.
class LineWavefront {
 public:
  LineWavefront(int32_t lines, int32_t items, int32_t stride = 1)
      : lines_(std::max(lines, 1)),
        items_(std::max(items, 1)),
        stride_(std::max(stride, 1)),
        done_(new Line[static_cast<size_t>(lines_)]) {}

  // Before item (line, i): waits until items 0..i of the line before it
  // are done (all of them when i is past its end).
  void WaitFor(int32_t line, int32_t i) {
    if (line <= 0) return;
    const int32_t need = std::min(i + 1, items_);
    done_[line - 1].done.WaitUntil([need](int32_t done) { return done >= need; });
  }
  // After item (line, i).
  void Done(int32_t line, int32_t i) {
    if ((i + 1) % stride_ == 0 || i + 1 >= items_) done_[line].done.Store(i + 1);
  }

  // Line `line` walked by one thread as two rows of `count` items, the
  // second row `lag` items behind the first (so only every other row waits
  // for another thread): before first-row item i the line waits for items
  // 0..i + reach of the line before it, and it publishes the second row's
  // progress, or the first's when there is no second. first(i) and
  // second(i) do the rows' items.
  template <class First, class Second>
  void WalkPair(int32_t line, int32_t count, int32_t reach, int32_t lag, bool hasSecond, First&& first,
                Second&& second) {
    for (int32_t step = 0; step < count + (hasSecond ? lag : 0); ++step) {
      if (step < count) {
        WaitFor(line, step + reach);
        first(step);
        if (!hasSecond) Done(line, step);
      }
      const int32_t i = step - lag;
      if (hasSecond && i >= 0) {
        second(i);
        Done(line, i);
      }
    }
  }

 private:
  // A line's count on a cache line of its own: the lines are written by
  // different threads.
  struct alignas(64) Line {
    SleepingCount done;
  };
  int32_t lines_;
  int32_t items_;
  int32_t stride_;
  std::unique_ptr<Line[]> done_;
};

// A count one thread raises and another follows: the producer publishes how
// many of its items are written, the follower takes every item up to the
// count it sees and waits when it has caught up, until the producer marks
// its last count final. The final mark is a bit of the count's own word, so
// marking it always changes the word a sleeping follower waits on.
//
// The count is stored only once it has grown by kStride items since the
// last store: a follower faster than its producer catches up after every
// store and sleeps, and until the scheduler runs it again each store finds
// it marked and makes a wake-up call. A store per small item (a block's
// bins) cost the producer, which is the frame's longest thread, thousands of
// system calls a frame on a loaded machine; a stride of items is coded in
// microseconds, so the follower ends at most that much after the producer.
class FollowedCount {
 public:
  static constexpr int32_t kStride = 4096;
  FollowedCount() = default;
  // Stores once the count has grown by `stride` items.
  explicit FollowedCount(int32_t stride) : stride_(std::max(stride, 1)) {}
  // The producer: items 0..count-1 are written (count below 2^30).
  void Publish(int32_t count) {
    if (count - published_ < stride_) return;
    published_ = count;
    word_.Store(count);
  }
  // The producer's last call: count items in all, no more will come.
  void Finish(int32_t count) { word_.Store(count | kFinal); }
  // The follower, which has taken `taken` items: returns a larger count, or
  // -1 once the count is final and no larger than `taken`.
  int32_t WaitBeyond(int32_t taken) {
    const int32_t word =
        word_.WaitUntil([taken](int32_t w) { return (w & ~kFinal) > taken || (w & kFinal) != 0; });
    return (word & ~kFinal) > taken ? word & ~kFinal : -1;
  }

 private:
  static constexpr int32_t kFinal = int32_t{1} << 30;
  alignas(64) SleepingCount word_;
  int32_t stride_ = kStride;
  // The producer's own: the count it stored last.
  int32_t published_ = 0;
};
