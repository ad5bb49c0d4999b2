// Threads: a record with the start routine, run by a POSIX thread.
#include <cerrno>
#include <cstdio>
#include <new>

#include "Services/threads/handle_records.h"

namespace zorl::receiver {
namespace {

// Starts POSIX threads behind a Win32-style CreateThread. The routine and its parameter go into a
// heap record, which the new thread reads and the caller gets back as its handle. A failed
// creation prints the error and stops the program instead of returning.
std::atomic<int> g_failNextCreation{0};

void* MacThreadFunction(void* record) {
  auto* thread = static_cast<detail::ThreadObject*>(record);
  thread->startRoutine(thread->parameter);
  return nullptr;
}

[[noreturn]] void ThreadCreationFailed(int error) {
  std::printf("CreateThread failed retval=%d\n", error);
  if (error == EAGAIN) std::printf("CreateThread failed retval=EAGAIN\n");
  if (error == EINVAL) std::printf("CreateThread failed retval=EINVAL\n");
  if (error == EPERM) std::printf("CreateThread failed retval=EPERM\n");
  detail::FatalStop("");
}

}  // namespace

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE startRoutine, void* parameter, DWORD,
                    pthread_t* threadId) {
  auto* thread = new (std::nothrow) detail::ThreadObject{};
  if (!thread) ThreadCreationFailed(ENOMEM);
  thread->magic = detail::kThreadMagic;
  thread->parameter = parameter;
  thread->startRoutine = startRoutine;
  // Reading and clearing the test error in one step limits it to a single creation: after a stored
  // EAGAIN, this call skips pthread_create and the next one runs normally.
  int error = g_failNextCreation.exchange(0);
  if (error == 0) error = pthread_create(&thread->thread, nullptr, MacThreadFunction, thread);
  if (error != 0) {
    delete thread;
    ThreadCreationFailed(error);
  }
  if (threadId) *threadId = thread->thread;
  return thread;
}

void FailNextThreadCreationForTest(int error) { g_failNextCreation.store(error); }

}  // namespace zorl::receiver
