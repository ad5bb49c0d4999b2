// The settings store on what can be found at its path: special files at the
// path or at its lock, symbolic links, and the defaults of a first run
// written together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Platform/prefs/preferences.h"
#include "Platform/prefs/preferences_file.h"
#include "Services/settings/settings_store.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

platform::PreferenceMap FileContents(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).values;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A special file made in the test's own folder.
struct SpecialKind {
  const char* what;
  std::function<int(const std::string&)> make;  // 0, or errno
  mode_t type;
};

const SpecialKind kSpecialKinds[] = {
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0 ? 0 : errno; }, S_IFIFO},
    // Made like /dev/null (needs root; skipped otherwise).
    {"character device", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? 0 : errno; },
     S_IFCHR},
    {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0 ? 0 : errno; }, S_IFDIR},
};

// In a child process, so that a store that blocks on the file fails the
// test (alarm) instead of stalling it, and its stderr can be read.
int InChildWithStderr(const std::string& errPath, const std::function<int()>& body) {
  return test::RunInChildProcess([&] {
    alarm(10);
    const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    return body();
  });
}

// The settings path itself or its lock file is not a regular file: nothing
// blocks, one message names it, reads give the defaults and writes stay in
// memory, and the special file is left as it was.
TEST(SettingsFileKinds, SpecialFilesAreRefusedWithOneMessage) {
  for (const SpecialKind& kind : kSpecialKinds) {
    for (bool atLock : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (atLock ? " at the lock file" : " at the settings path"));
      test::TempFolder folder;
      const std::string prefs = folder.path() + "/preferences";
      const std::string special = atLock ? prefs + ".lock" : prefs;
      if (const int err = kind.make(special); err != 0) {
        ASSERT_EQ(err, EPERM) << std::strerror(err);
        std::printf("skipped: making a %s needs root\n", kind.what);
        continue;
      }
      struct stat before {};
      ASSERT_EQ(lstat(special.c_str(), &before), 0);
      const std::string errPath = folder.path() + "/stderr.txt";
      setenv("ZORL_PREFS", prefs.c_str(), 1);
      const int status = InChildWithStderr(errPath, [] {
        int ok = 1;
        ok &= GetProfInt("LOG", 7) == 7;
        SetProfInt("NETWORK_JITTER", 300);
        ok &= GetProfInt("NETWORK_JITTER", 5) == 300;  // kept in memory
        char text[kProfStrBufferSize];
        ok &= std::strcmp(GetProfStr("PC_IP", text, "0.0.0.0"), "0.0.0.0") == 0;
        SetProfStr("PC_IP", "10.0.0.2");
        ok &= std::strcmp(GetProfStr("PC_IP", text, "x"), "10.0.0.2") == 0;
        return ok ? 0 : 1;
      });
      unsetenv("ZORL_PREFS");
      ASSERT_EQ(status, 0) << "(-1: killed by the alarm, the store blocked)";
      const std::string err = ReadWholeFile(errPath);
      EXPECT_EQ(Count(err, "\n"), 1u) << err;
      EXPECT_EQ(Count(err, special + " is not a regular file"), 1u) << err;
      struct stat after {};
      ASSERT_EQ(lstat(special.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & S_IFMT, kind.type);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      // Nothing written beside it: no settings file under the lock, no
      // temporary files.
      EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"stderr.txt", atLock ? "preferences.lock" : "preferences"}));
    }
  }
}

// A settings file its user made read-only (the folder writable), at the
// path or at the end of a link: the values are read from it, later ones
// live in memory, one message names it, and its bytes, mode and inode stay.
TEST(SettingsFileKinds, ReadOnlyFileIsLeftAsItIsWithOneMessage) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "at the path");
    test::TempFolder folder;
    const std::string prefs = folder.path() + "/preferences";
    const std::string file = linked ? folder.path() + "/kept" : prefs;
    const std::string bytes = "LOG=3\nPC_IP=10.0.0.9\n";
    WriteWholeFile(file, bytes);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    if (linked) {
      ASSERT_EQ(symlink("kept", prefs.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string errPath = folder.path() + "/stderr.txt";
    setenv("ZORL_PREFS", prefs.c_str(), 1);
    const int status = InChildWithStderr(errPath, [] {
      int ok = 1;
      ok &= GetProfInt("LOG", 7) == 3;
      ok &= GetProfInt("NETWORK_JITTER", 50) == 50;  // a default, kept in memory
      SetProfInt("LOG", 2);
      ok &= GetProfInt("LOG", 7) == 2;
      char text[kProfStrBufferSize];
      SetProfStr("PC_IP", "10.0.0.2");
      ok &= std::strcmp(GetProfStr("PC_IP", text, "x"), "10.0.0.2") == 0;
      return ok ? 0 : 1;
    });
    unsetenv("ZORL_PREFS");
    ASSERT_EQ(status, 0) << "(-1: killed by the alarm, the store blocked)";
    const std::string err = ReadWholeFile(errPath);
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_EQ(Count(err, file + " is read-only"), 1u) << err;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(ReadWholeFile(file), bytes);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::set<std::string> expected = {"stderr.txt", "preferences"};
    if (linked) expected.insert("kept");
    EXPECT_EQ(Names(folder.path()), expected) << "nothing is written beside it";
  }
}

// A symbolic link at the path stays a link; the file it leads to takes the
// new values, with its lock and temporary file beside it.
TEST(SettingsFileKinds, SymbolicLinkIsFollowedAndItsTargetReplaced) {
  struct Case {
    const char* what;
    const char* link;        // what the link at the settings path holds
    const char* secondLink;  // a link in between ("" for none)
    bool targetExists;
  } const cases[] = {
      {"relative link", "../dotfiles/preferences", "", true},
      {"absolute link", "@/dotfiles/preferences", "", true},
      {"chain of two links", "../dotfiles/middle", "preferences", true},
      {"link to a file not made yet", "../dotfiles/preferences", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder;
    const std::string config = folder.path() + "/config";
    const std::string dotfiles = folder.path() + "/dotfiles";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
    const std::string target = dotfiles + "/preferences";
    if (c.targetExists) WriteWholeFile(target, "LOG=2\nPC_IP=10.0.0.2\n");
    std::string linkText = c.link[0] == '@' ? folder.path() + (c.link + 1) : c.link;
    if (*c.secondLink) {
      ASSERT_EQ(symlink(c.secondLink, (dotfiles + "/middle").c_str()), 0);
    }
    const std::string prefs = config + "/preferences";
    ASSERT_EQ(symlink(linkText.c_str(), prefs.c_str()), 0);

    setenv("ZORL_PREFS", prefs.c_str(), 1);
    ASSERT_EQ(test::RunInChildProcess([] {
                SetProfInt("NETWORK_JITTER", 300);
                return GetProfInt("LOG", 0);  // read through the link, or the new default
              }),
              c.targetExists ? 2 : 0);
    unsetenv("ZORL_PREFS");

    struct stat st {};
    ASSERT_EQ(lstat(prefs.c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a copy";
    char held[4096] = {};
    ASSERT_GT(readlink(prefs.c_str(), held, sizeof held - 1), 0);
    EXPECT_EQ(std::string(held), linkText);
    platform::PreferenceMap expected{{"NETWORK_JITTER", "300"}, {"LOG", c.targetExists ? "2" : "0"}};
    if (c.targetExists) expected["PC_IP"] = "10.0.0.2";
    EXPECT_EQ(FileContents(target), expected);
    EXPECT_EQ(Names(config), std::set<std::string>{"preferences"});
    std::set<std::string> besideTarget{"preferences", "preferences.lock"};
    if (*c.secondLink) besideTarget.insert("middle");
    EXPECT_EQ(Names(dotfiles), besideTarget);
  }
}

// Defaults gathered in a batch reach the file once, when the last batch
// ends; the file then holds what key-by-key writes would have left. A value
// set meanwhile is on disk at once.
TEST(SettingsFileKinds, DefaultsOfABatchAreWrittenTogether) {
  test::FreshPreferences prefs;
  SetProfInt("Seed", 1);
  struct stat seeded {};
  ASSERT_EQ(stat(prefs.file().c_str(), &seeded), 0);
  {
    SettingsDefaultsBatch outer;
    EXPECT_EQ(GetProfInt("LOG", 0), 0);
    {
      SettingsDefaultsBatch inner;
      char text[kProfStrBufferSize];
      EXPECT_STREQ(GetProfStr("PC_IP", text, "0.0.0.0"), "0.0.0.0");
    }
    EXPECT_EQ(GetProfInt("NETWORK_JITTER", 5), 5);
    EXPECT_EQ(GetProfInt("LOG", 9), 0);  // the gathered default is the value
    // Not a single rewrite so far: the file is the one the seed left.
    struct stat now {};
    ASSERT_EQ(stat(prefs.file().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, seeded.st_ino);
    EXPECT_EQ(FileContents(prefs.file()), (platform::PreferenceMap{{"Seed", "1"}}));
  }
  EXPECT_EQ(FileContents(prefs.file()),
            (platform::PreferenceMap{{"Seed", "1"}, {"LOG", "0"}, {"PC_IP", "0.0.0.0"}, {"NETWORK_JITTER", "5"}}));

  {
    SettingsDefaultsBatch batch;
    EXPECT_EQ(GetProfInt("AUTOJITTER", 0), 0);
    SetProfInt("ResW", 1920);  // a write: on disk before it returns
    EXPECT_EQ(FileContents(prefs.file()).at("ResW"), "1920");
    EXPECT_EQ(FileContents(prefs.file()).count("AUTOJITTER"), 1u);
  }
  // Outside a batch every default is written at once, as before.
  EXPECT_EQ(GetProfInt("TCP", 0), 0);
  EXPECT_EQ(FileContents(prefs.file()).at("TCP"), "0");
}

}  // namespace
}  // namespace zorl::receiver
