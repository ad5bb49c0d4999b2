/*
 * Paces output threads by blocking them until a numbered tick is due. The monotonic clock derives
 * each due time from one start point, while the stepped clock is a handshake between the waiter
 * and Step over released_ and waitingFor_, both guarded by mutex_.
 */
#include "Receiver/output/devices/output_clock.h"

#include <thread>

namespace zorl::receiver {

namespace {
constexpr auto kQuitPoll = std::chrono::milliseconds(5);
constexpr auto kStepLimit = std::chrono::seconds(10);
}  // namespace

bool MonotonicOutputClock::WaitForTick(int64_t index, double rate, const std::function<bool()>& quit) {
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    // Backdating makes the first tick due at once whatever its index: index 50 at rate 25 puts the
    // start 2 s in the past.
    start_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(rate > 0 ? index / rate : 0));
  }
  if (!(rate > 0)) rate = 25;
  auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(index / rate));
  while (std::chrono::steady_clock::now() < due) {
    if (quit()) return false;
    // Sleeping in slices of at most 5 ms keeps quit() noticed during long ticks.
    std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + kQuitPoll));
  }
  return !quit();
}

bool SteppedOutputClock::WaitForTick(int64_t index, double, const std::function<bool()>& quit) {
  std::unique_lock lock(mutex_);
  waitingFor_ = index;
  changed_.notify_all();
  while (released_ <= index) {
    if (quit()) {
      // released_ is never negative, so -1 keeps Step from taking a departed waiter for a waiting
      // one.
      waitingFor_ = -1;
      changed_.notify_all();
      return false;
    }
    changed_.wait_for(lock, kQuitPoll);
  }
  return true;
}

bool SteppedOutputClock::Step(int count) {
  std::unique_lock lock(mutex_);
  for (int i = 0; i < count; ++i) {
    if (!changed_.wait_for(lock, kStepLimit, [&] { return waitingFor_ == released_; })) return false;
    ++released_;
    changed_.notify_all();
    // waitingFor_ still holds the old index until the device asks for the next tick, so equality
    // proves the released tick's work is finished.
    if (!changed_.wait_for(lock, kStepLimit, [&] { return waitingFor_ == released_; })) return false;
  }
  return true;
}

int64_t SteppedOutputClock::Released() {
  std::lock_guard lock(mutex_);
  return released_;
}

}  // namespace zorl::receiver
