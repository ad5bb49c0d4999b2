// Threads: a one-word record holding the POSIX thread id, and a start block
// that carries the function and its argument to the new thread.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "Components/compressor/win32_layer/handle_records.h"

namespace zorl::bundle {
namespace {

std::atomic<int> g_failNextStart{0};

// Orders TerminateThread's read of a thread record before the cancelled
// thread releases it: cancellation itself is no synchronisation in the
// language's memory model.
std::atomic<uint64_t> g_terminations{0};

// Releases the thread's record when the thread ends, whether its function
// returns or the thread is cancelled (cancellation unwinds through here).
// Nobody joins these threads, so each detaches itself to give its stack
// back.
struct ThreadEnd {
  detail::ThreadRecord* record;
  ~ThreadEnd() {
    g_terminations.load(std::memory_order_acquire);
    pthread_detach(pthread_self());
    delete record;
  }
};

}  // namespace

void* MacThreadFunction(void* startBlock) {
  auto* block = static_cast<detail::StartBlock*>(startBlock);
  block->published.wait(false, std::memory_order_acquire);
  ThreadEnd end{block->record};
  LPTHREAD_START_ROUTINE function = block->function;
  void* argument = block->argument;
  delete block;
  function(argument);
  return nullptr;
}

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE function, void* argument, DWORD, DWORD*) {
  auto* record = new (std::nothrow) detail::ThreadRecord{};
  auto* block = new (std::nothrow) detail::StartBlock{};
  int error = (record && block) ? g_failNextStart.exchange(0) : ENOMEM;
  pthread_t thread{};
  if (error == 0) {
    block->record = record;
    block->argument = argument;
    block->function = function;
    error = pthread_create(&thread, nullptr, MacThreadFunction, block);
  }
  if (error != 0) {
    delete block;
    delete record;
    return nullptr;
  }
  record->thread = thread;
  block->published.store(true, std::memory_order_release);
  block->published.notify_one();
  return record;
}

BOOL TerminateThread(HANDLE thread, DWORD) {
  if (!thread) return 0;
  pthread_t id = static_cast<detail::ThreadRecord*>(thread)->thread;
  g_terminations.fetch_add(1, std::memory_order_release);
  pthread_cancel(id);
  return 0;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  if (!handle) return 0;
  if (priority != THREAD_PRIORITY_ABOVE_NORMAL) return 1;
  pthread_t thread = static_cast<detail::ThreadRecord*>(handle)->thread;
  int policy = 0;
  sched_param param{};
  BOOL ok = 1;
  if (pthread_getschedparam(thread, &policy, &param) != 0) {
    std::printf("sched_getparam failure\n");
    ok = 0;
  }
  param.sched_priority = 99;
  if (pthread_setschedparam(thread, SCHED_FIFO, &param) != 0) {
    std::printf("sched_setparam failure\n");
    ok = 0;
  }
  if (pthread_getschedparam(thread, &policy, &param) != 0) {
    std::printf("sched_getparam failure\n");
    ok = 0;
  }
  return ok;
}

void FailNextThreadStartForTest(int error) { g_failNextStart.store(error); }

}  // namespace zorl::bundle
