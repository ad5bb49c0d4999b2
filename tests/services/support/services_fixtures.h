// Fixtures shared by the tests of the receiver's services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Services/threads/thread_layer.h"

namespace zorl::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points ZORL_PREFS at a file in a fresh folder for the fixture's life.
class FreshPreferences {
 public:
  FreshPreferences();
  ~FreshPreferences();
  const std::string& file() const { return file_; }
  const std::string& folder() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::string file_;
};

// Sends standard output to a file until Finish, which returns what was
// written.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string Finish();

 private:
  TempFolder folder_;
  std::string file_;
  int savedFd_ = -1;
};

// A clock that moves only when the test moves it. Starts at the real clock's
// reading so that a millisecond origin taken earlier stays valid.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  static void AdvanceMilliseconds(uint64_t ms);

 private:
  static uint64_t Now();
  static std::atomic<uint64_t> microseconds_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Waits (yielding) until the condition holds.
void WaitUntil(const std::function<bool()>& condition);

// Runs a function in a child process; returns its exit status (or -1 when it
// did not exit normally). Fork only while the test runs no other thread.
int RunInChildProcess(const std::function<int()>& body);
// The same in two steps, so that several children run at once.
int StartChildProcess(const std::function<int()>& body);  // the process id
int WaitChildProcess(int pid);
// True once the child has ended; its exit status goes to *status.
bool ChildProcessEnded(int pid, int* status);

// One tick by hand: moves the fake clock by 1 ms, sets the event, and waits
// until a sleeper has consumed it and either blocked again or finished.
void ManualTick(receiver::HANDLE tick, const std::atomic<bool>& sleeperDone);

}  // namespace zorl::test
