// The clocks that pace the output devices: the monotonic clock of a real
// run, and a clock that a test steps one tick at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zorl::receiver {

class OutputClock {
 public:
  virtual ~OutputClock() = default;
  // Blocks until tick `index` (from 0) of a run at `rate` ticks per second
  // is due. Returns false, at the latest a few ms after it turns true, when
  // quit() asks the waiter to leave.
  virtual bool WaitForTick(int64_t index, double rate, const std::function<bool()>& quit) = 0;
};

// Ticks at start + index / rate on the monotonic clock; the start is the
// first wait (tick 0 passes at once).
class MonotonicOutputClock : public OutputClock {
 public:
  bool WaitForTick(int64_t index, double rate, const std::function<bool()>& quit) override;

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

// A tick passes only when the test releases it.
class SteppedOutputClock : public OutputClock {
 public:
  bool WaitForTick(int64_t index, double rate, const std::function<bool()>& quit) override;
  // Releases `count` ticks one by one; after each, waits until the device
  // is back waiting for the next one, so everything the tick does is done.
  // False when the device did not come back within the time limit.
  bool Step(int count = 1);
  // Ticks released so far.
  int64_t Released();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t released_ = 0;
  int64_t waitingFor_ = -1;
};

}  // namespace zorl::receiver
