/*
 * Gives tests control over folders, preferences, standard output, time and child processes, mostly
 * through objects whose destructors undo the change. The fake clock and the ZORL_PREFS variable
 * are process-wide, so one object of each kind should live at a time. ManualTick joins the clock
 * to the thread layer and needs a live FakeClock for its step to be seen.
 */
#include "tests/services/support/services_fixtures.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Platform/carbon/microseconds.h"

namespace zorl::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorl-services-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FreshPreferences::FreshPreferences() : file_(folder_.path() + "/preferences") {
  setenv("ZORL_PREFS", file_.c_str(), 1);
}

FreshPreferences::~FreshPreferences() { unsetenv("ZORL_PREFS"); }

StdoutCapture::StdoutCapture() : file_(folder_.path() + "/stdout") {
  std::fflush(stdout);
  // Works on the descriptor, so writes that bypass stdio are captured too.
  savedFd_ = dup(STDOUT_FILENO);
  std::FILE* f = std::fopen(file_.c_str(), "w");
  dup2(fileno(f), STDOUT_FILENO);
  std::fclose(f);
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
  // A second call, such as the destructor's after an explicit Finish, returns an empty string and
  // leaves the descriptor alone.
  if (savedFd_ < 0) return {};
  std::fflush(stdout);
  dup2(savedFd_, STDOUT_FILENO);
  close(savedFd_);
  savedFd_ = -1;
  return ReadWholeFile(file_);
}

std::atomic<uint64_t> FakeClock::microseconds_{0};

FakeClock::FakeClock() {
  microseconds_.store(platform::Microseconds64());
  platform::SetMicrosecondsSourceForTest(&FakeClock::Now);
}

FakeClock::~FakeClock() { platform::SetMicrosecondsSourceForTest(nullptr); }

void FakeClock::AdvanceMilliseconds(uint64_t ms) { microseconds_.fetch_add(ms * 1000); }

uint64_t FakeClock::Now() { return microseconds_.load(); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void WaitUntil(const std::function<bool()>& condition) {
  while (!condition()) sched_yield();
}

int StartChildProcess(const std::function<int()>& body) {
  // Pending stdio text would otherwise be copied into the child and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int WaitChildProcess(int pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcessEnded(int pid, int* status) {
  int raw = 0;
  // A child found ended is also reaped here, so a later WaitChildProcess on it returns -1.
  pid_t r = waitpid(pid, &raw, WNOHANG);
  if (r == 0) return false;
  *status = (r == pid && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  return true;
}

int RunInChildProcess(const std::function<int()>& body) { return WaitChildProcess(StartChildProcess(body)); }

void ManualTick(receiver::HANDLE tick, const std::atomic<bool>& sleeperDone) {
  // Time moves before the event is set, so the woken sleeper reads the new time.
  FakeClock::AdvanceMilliseconds(1);
  receiver::SetEvent(tick);
  WaitUntil([&] {
    if (sleeperDone.load()) return true;
    // The zero wait only looks. The blocked count alone is not enough: it can still be 1 before
    // the sleeper has woken.
    bool consumed = receiver::WaitForSingleObject(tick, 0) != receiver::WAIT_OBJECT_0;
    return consumed && receiver::BlockedWaitersForTest(tick) == 1;
  });
}

}  // namespace zorl::test
