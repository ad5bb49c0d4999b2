/*
 * Starts the built program as a child with its output sent to two files in the run's folder, and
 * gives in-process tests their own settings and current folder. Starting and finishing a run share
 * only the process id and those file names, so a folder can serve one run at a time. SetUp changes
 * process-wide state, and TearDown puts the folder and the open files back for the next test.
 */
#include "tests/receiver/support/receiver_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Platform/prefs/preferences.h"
#include "Receiver/app/startup.h"
#include "Receiver/config/command_line.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

// The tests' shutdown: nothing runs that would need stopping.
void SafeExit(int code) {
  // The code is only printed, for a test to find in the output; the exit status comes from
  // RunExitStatus. _Exit flushes no streams and runs no exit handlers, hence the explicit flush
  // before it.
  std::printf("SafeExit(%d)\n", code);
  std::fflush(nullptr);
  std::_Exit(RunExitStatus());
}

}  // namespace zorl::receiver

namespace zorl::test {

// Returns -1 when the fork fails, so a caller must check the id before sending it a signal. An
// absolute folder keeps both processes on the same files, because the child opens them after its
// chdir.
int StartTransportDecoder(const std::vector<std::string>& args, const std::string& folder, const std::string& prefs,
                          const std::vector<std::string>& environment, unsigned alarmSeconds) {
  const std::string outPath = folder + "/.run-stdout";
  const std::string errPath = folder + "/.run-stderr";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Status 120 means the folder could not be entered, 121 below that the program could not be
    // executed.
    if (chdir(folder.c_str()) != 0) _exit(120);
    setenv("ZORL_PREFS", prefs.c_str(), 1);
    // Entries have the form NAME=value and are applied after ZORL_PREFS, so one of them can
    // replace it.
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TRANSPORT_DECODER_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A pending alarm survives exec: a program that hangs is killed.
    if (alarmSeconds > 0) alarm(alarmSeconds);
    execv(TRANSPORT_DECODER_PATH, argv.data());
    _exit(121);
  }
  return pid;
}

std::string RunningOutput(const std::string& folder) { return ReadWholeFile(folder + "/.run-stdout"); }

ProgramRun FinishTransportDecoder(int pid, const std::string& folder) {
  const std::string outPath = folder + "/.run-stdout";
  const std::string errPath = folder + "/.run-stderr";
  ProgramRun run;
  run.status = WaitChildProcess(pid);
  run.out = ReadWholeFile(outPath);
  run.err = ReadWholeFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

// No alarm is set on this path; a run that may hang needs StartTransportDecoder with alarmSeconds.
ProgramRun RunTransportDecoder(const std::vector<std::string>& args, const std::string& folder,
                               const std::string& prefs, const std::vector<std::string>& environment) {
  return FinishTransportDecoder(StartTransportDecoder(args, folder, prefs, environment), folder);
}

void ReceiverFixture::NewSettings() {
  // The old file's end unsets ZORL_PREFS, so it goes before the new one.
  prefs_.reset();
  prefs_ = std::make_unique<FreshPreferences>();
}

void ReceiverFixture::SetUp() {
  NewSettings();
  // The mutex is created once and kept for later tests in the same process.
  if (receiver::MemoryMux == nullptr) receiver::InitializeCriticalSection(&receiver::MemoryMux);
  previousFolder_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
}

void ReceiverFixture::TearDown() {
  if (receiver::LogFile != nullptr) {
    std::fclose(receiver::LogFile);
    receiver::LogFile = nullptr;
  }
  if (receiver::raw_file != nullptr) {
    std::fclose(receiver::raw_file);
    receiver::raw_file = nullptr;
  }
  // The process leaves the test's folder before folder_ is destroyed, which happens after
  // TearDown.
  std::filesystem::current_path(previousFolder_);
  prefs_.reset();
}

void ReceiverFixture::Seed(const platform::PreferenceMap& values) const {
  for (const auto& [key, value] : values) platform::PreferencesSetAppValue(key, value);
  platform::PreferencesAppSynchronize();
}

// Parses the file itself instead of asking the preferences calls, so a value that has not reached
// the file does not show.
platform::PreferenceMap ReceiverFixture::Stored() const {
  const std::string bytes = ReadWholeFile(prefs_->file());
  return platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).values;
}

std::string ReceiverFixture::Init(const std::vector<std::string>& args) {
  std::vector<std::string> all{"transport-decoder"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not grow from here on. The closing null
  // is not counted: two arguments give a count of 3 and four pointers.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  StdoutCapture capture;
  receiver::InitDecoredParams(static_cast<int>(all.size()), argv.data());
  return capture.Finish();
}

}  // namespace zorl::test
