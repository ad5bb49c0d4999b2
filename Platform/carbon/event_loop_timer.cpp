/*
 * Runs each timer on its own thread, which sleeps on a condition variable so that removal can cut
 * a wait short. The mutex guards the stop flag, the only field that changes once the thread runs.
 * Removal sets the flag, wakes the thread, joins it and only then frees the timer, so a one-shot
 * timer also needs removing.
 */
#include "Platform/carbon/event_loop_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace zorl::platform {

struct EventLoopTimer {
  std::chrono::steady_clock::duration delay{};
  std::chrono::steady_clock::duration interval{};
  EventLoopTimerProcPtr handler = nullptr;
  void* userData = nullptr;
  std::mutex mutex;
  std::condition_variable stopRequested;
  bool stop = false;
  std::thread thread;
};

namespace {

std::chrono::steady_clock::duration FromSeconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

void RunTimer(EventLoopTimer* timer) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + timer->delay;
  std::unique_lock lock(timer->mutex);
  for (;;) {
    // The predicate's value is returned even at a timeout, so a stop already set wins over a
    // firing that is due.
    if (timer->stopRequested.wait_until(lock, deadline, [timer] { return timer->stop; })) return;
    // Unlocked so that removal can set the flag while the handler runs; the next wait checks it
    // before sleeping.
    lock.unlock();
    timer->handler(timer, timer->userData);
    lock.lock();
    if (timer->interval <= Clock::duration::zero()) {
      // A one-shot timer waits for its removal.
      timer->stopRequested.wait(lock, [timer] { return timer->stop; });
      return;
    }
    deadline += timer->interval;
    Clock::time_point now = Clock::now();
    // With a 10 ms interval and a new deadline of 100, a time of 105 fires at once and keeps the
    // rhythm; 115 moves the deadline to 125.
    if (now - deadline > timer->interval) {
      // Fell behind (machine busy): resume the rhythm from now.
      deadline = now + timer->interval;
    }
  }
}

}  // namespace

EventLoopTimerRef InstallEventLoopTimer(double fireDelaySeconds, double intervalSeconds,
                                        EventLoopTimerProcPtr handler, void* userData) {
  if (!handler) return nullptr;
  auto* timer = new (std::nothrow) EventLoopTimer;
  if (!timer) return nullptr;
  timer->delay = FromSeconds(fireDelaySeconds);
  timer->interval = FromSeconds(intervalSeconds);
  timer->handler = handler;
  timer->userData = userData;
  try {
    timer->thread = std::thread(RunTimer, timer);
  } catch (const std::system_error&) {
    delete timer;
    return nullptr;
  }
  return timer;
}

void RemoveEventLoopTimer(EventLoopTimerRef timer) {
  if (!timer) return;
  {
    std::lock_guard lock(timer->mutex);
    timer->stop = true;
  }
  timer->stopRequested.notify_all();
  timer->thread.join();
  delete timer;
}

}  // namespace zorl::platform
