// transport-decoder on what it may find at its settings path, and told to
// quit while start-up waits: the built program in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Receiver/app/startup.h"
#include "tests/receiver/support/receiver_fixture.h"

namespace zorl::receiver {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// True when a line of /proc/locks (`locks`) is a blocked flock request on
// the file `id` (" major:minor:inode ", as the kernel prints it).
bool WaitsOnLock(const std::string& locks, const std::string& id) {
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(start, end - start) + " ";
    if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

// Long enough for any run here; a program still running then has hung.
constexpr unsigned kHangSeconds = 20;

class SettingsFiles : public test::ReceiverFixture {};

// A FIFO, a device (made like /dev/null, in the test's folder) or a folder
// at the settings path: the run goes on with the defaults, one message names
// the path, and the thing at the path is left as it was. The run itself
// fails for its missing input, as with a regular settings file.
TEST_F(SettingsFiles, SpecialFileAtThePathIsLeftAloneWithOneMessage) {
  struct Kind {
    const char* what;
    int (*make)(const char* path);
    mode_t type;
  } const kinds[] = {
      {"fifo", [](const char* p) { return mkfifo(p, 0600); }, S_IFIFO},
      {"device", [](const char* p) { return mknod(p, S_IFCHR | 0666, makedev(1, 3)); }, S_IFCHR},
      {"folder", [](const char* p) { return mkdir(p, 0700); }, S_IFDIR},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const std::string prefs = InFolder(std::string("prefs-") + kind.what);
    if (kind.make(prefs.c_str()) != 0) {
      ASSERT_EQ(errno, EPERM) << std::strerror(errno);
      std::printf("skipped: making a %s needs root\n", kind.what);
      continue;
    }
    struct stat before {};
    ASSERT_EQ(lstat(prefs.c_str(), &before), 0);
    const int pid = test::StartTransportDecoder({"/file", "missing.zrl", "/qt", "out.mov"}, folder_.path(), prefs, {},
                                                kHangSeconds);
    const test::ProgramRun run = test::FinishTransportDecoder(pid, folder_.path());
    ASSERT_EQ(run.status, kExitRunFailed) << "(-1: the program hung and was killed)\n" << run.out << run.err;
    EXPECT_EQ(Count(run.err, "preferences:"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, prefs + " is not a regular file"), 1u) << run.err;
    struct stat after {};
    ASSERT_EQ(lstat(prefs.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, kind.type);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    struct stat lock {};
    EXPECT_NE(lstat((prefs + ".lock").c_str(), &lock), 0) << "nothing is written beside it";
  }
}

// A settings file reached through a symbolic link: the link stays, and the
// file it leads to holds the run's settings.
TEST_F(SettingsFiles, LinkedSettingsFileKeepsItsLink) {
  ASSERT_EQ(mkdir(InFolder("dotfiles").c_str(), 0700), 0);
  test::WriteWholeFile(InFolder("dotfiles/prefs"), "LOG=0\nNETWORK_JITTER=300\n");
  ASSERT_EQ(symlink("dotfiles/prefs", InFolder("prefs").c_str()), 0);
  const test::ProgramRun run = test::RunTransportDecoder({"/file", "missing.zrl", "/qt", "out.mov"}, folder_.path(),
                                                         InFolder("prefs"));
  EXPECT_EQ(run.status, kExitRunFailed);
  struct stat st {};
  ASSERT_EQ(lstat(InFolder("prefs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a copy";
  const std::string target = test::ReadWholeFile(InFolder("dotfiles/prefs"));
  EXPECT_NE(target.find("NETWORK_JITTER=300\n"), std::string::npos);
  EXPECT_NE(target.find("ResW="), std::string::npos) << "the run's defaults are not in the target";
}

// Start-up waits for the settings lock that another process holds; a quit
// signal ends it at once, with nothing begun.
TEST_F(SettingsFiles, QuitEndsStartUpWaitingForTheSettingsLock) {
  const std::string prefs = SettingsFile();
  const int lock = open((prefs + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const int pid = test::StartTransportDecoder({"/file", "missing.zrl", "/qt", "out.mov"}, folder_.path(), prefs, {},
                                              kHangSeconds);
  // A failed fork gives -1, and kill(-1, ...) would reach every process.
  ASSERT_GT(pid, 0);
  // Wait until the program waits for this lock: a blocked request shows in
  // /proc/locks with "->" and the file as major:minor:inode. Other processes
  // of the machine may wait on locks of their own meanwhile.
  struct stat file {};
  ASSERT_EQ(fstat(lock, &file), 0);
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  bool waiting = false;
  for (int i = 0; i < 2000 && !waiting; ++i) {
    waiting = WaitsOnLock(test::ReadWholeFile("/proc/locks"), id);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(waiting) << test::RunningOutput(folder_.path());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const test::ProgramRun run = test::FinishTransportDecoder(pid, folder_.path());
  close(lock);
  EXPECT_EQ(run.status, kExitNormal) << "(-1: the signal did not end it)\n" << run.out;
  EXPECT_NE(run.out.find("Quit during start-up"), std::string::npos) << run.out;
  EXPECT_EQ(test::ReadWholeFile(prefs), "") << "settings were written without the lock";
}

}  // namespace
}  // namespace zorl::receiver
