// The settings store on its preferences file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/carbon/application_event_loop.h"
#include "Platform/prefs/preferences.h"
#include "Platform/prefs/preferences_file.h"
#include "Services/settings/settings_store.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::ReadWholeFile;
using test::RunInChildProcess;
using test::WriteWholeFile;

platform::PreferenceMap FileContents(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).values;
}

class SettingsStore : public testing::Test {
 protected:
  test::FreshPreferences prefs_;
};

TEST_F(SettingsStore, MissingKeyIsCreatedWithItsDefault) {
  EXPECT_EQ(GetProfInt("LOG", 0), 0);
  char text[kProfStrBufferSize];
  EXPECT_EQ(GetProfStr("AuthLogin_dyn", text, "guest"), text);
  EXPECT_STREQ(text, "guest");
  EXPECT_EQ(FileContents(prefs_.file()), (platform::PreferenceMap{{"LOG", "0"}, {"AuthLogin_dyn", "guest"}}));
  // Once stored, the default no longer matters.
  EXPECT_EQ(GetProfInt("LOG", 5), 0);
  EXPECT_STREQ(GetProfStr("AuthLogin_dyn", text, "other"), "guest");
}

TEST_F(SettingsStore, IntegersReadLikeAtoi) {
  struct {
    const char* stored;
    int expected;
  } const cases[] = {
      {"  12abc", 12}, {"abc", 0}, {"", 77}, {"-3", -3}, {"+5", 5}, {"\t\n 8", 8}, {"- 4", 0},
      {"2147483647", INT_MAX}, {"99999999999999999999", INT_MAX}, {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SetProfStr("Value", c.stored);
    EXPECT_EQ(GetProfInt("Value", 77), c.expected);
  }
}

TEST_F(SettingsStore, IntegersAreStoredAsDecimalText) {
  for (int value : {-3, 0, 1500, INT_MIN, INT_MAX}) {
    EXPECT_EQ(SetProfInt("N", value), 0);
    EXPECT_EQ(FileContents(prefs_.file()).at("N"), std::to_string(value));
    EXPECT_EQ(GetProfInt("N", 1), value);
  }
}

TEST_F(SettingsStore, LongValuesAreCutAndTerminated) {
  struct {
    const char* what;
    std::string stored;
    size_t bufferSize;
    std::string expected;
  } const cases[] = {
      {"fits", "short", 512, "short"},
      {"511 fit", std::string(511, 'a'), 512, std::string(511, 'a')},
      {"600 bytes", std::string(600, 'b'), 512, std::string(511, 'b')},
      {"larger buffer still 511", std::string(600, 'c'), 1024, std::string(511, 'c')},
      {"small buffer", "abcdefghij", 8, "abcdefg"},
      // A two-byte character across the cut is left out whole.
      {"utf-8 at the cut", std::string(510, 'd') + "\xc3\xa9", 512, std::string(510, 'd')},
      {"utf-8 before the cut", std::string(509, 'e') + "\xc3\xa9" + "zz", 512,
       std::string(509, 'e') + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetProfStr("Long", c.stored.c_str());
    std::vector<char> buffer(c.bufferSize, 'Z');
    GetProfStr("Long", buffer, "unused");
    ASSERT_EQ(std::string(buffer.data()), c.expected);  // terminated: strlen stops
    // Nothing after the terminator was written.
    for (size_t i = c.expected.size() + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'Z') << i;
  }
}

TEST_F(SettingsStore, LongIntegerTextIsReadFromItsFirst99Bytes) {
  SetProfStr("Wide", (std::string(98, ' ') + "7").c_str());
  EXPECT_EQ(GetProfInt("Wide", -1), 7);
  SetProfStr("Wide", (std::string(99, ' ') + "7").c_str());
  EXPECT_EQ(GetProfInt("Wide", -1), 0);  // only blanks were read
}

TEST_F(SettingsStore, ValueStoredByOneProcessIsReadByTheNext) {
  ASSERT_EQ(RunInChildProcess([] {
              SetProfStr("PC_IP", "10.0.0.2");
              SetProfInt("NETWORK_JITTER", 300);
              return 0;
            }),
            0);
  ASSERT_EQ(RunInChildProcess([] {
              char text[kProfStrBufferSize];
              GetProfStr("PC_IP", text, "none");
              bool ok = std::strcmp(text, "10.0.0.2") == 0 && GetProfInt("NETWORK_JITTER", 0) == 300;
              return ok ? 0 : 1;
            }),
            0);
}

TEST_F(SettingsStore, TwoProcessesWritingAtOnceLoseNothing) {
  int pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = test::StartChildProcess([w] {
      for (int i = 0; i < 25; ++i) SetProfInt((std::string(1, char('A' + w)) + std::to_string(i)).c_str(), i);
      return 0;
    });
  }
  ASSERT_EQ(test::WaitChildProcess(pids[0]), 0);
  ASSERT_EQ(test::WaitChildProcess(pids[1]), 0);
  platform::PreferenceMap stored = FileContents(prefs_.file());
  EXPECT_EQ(stored.size(), 50u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(stored["A" + std::to_string(i)], std::to_string(i));
    EXPECT_EQ(stored["B" + std::to_string(i)], std::to_string(i));
  }
}

TEST_F(SettingsStore, FileIsNeverSeenHalfWritten) {
  SetProfStr("Seed", "1");
  int pid = test::StartChildProcess([] {
    for (int i = 0; i < 150; ++i) SetProfStr(("Key" + std::to_string(i)).c_str(), std::string(400, 'v').c_str());
    return 0;
  });
  int status = -1;
  int reads = 0;
  while (!test::ChildProcessEnded(pid, &status)) {
    std::string bytes = ReadWholeFile(prefs_.file());
    auto parse = platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(parse.unfinishedTail) << "after " << reads << " reads";
    ASSERT_EQ(parse.damagedLines, 0u);
    ASSERT_EQ(parse.values.at("Seed"), "1");
    ++reads;
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FileContents(prefs_.file()).size(), 151u);
  // No temporary file is left behind, and the file is private to its user.
  for (const auto& entry : std::filesystem::directory_iterator(prefs_.folder())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "preferences" || name == "preferences.lock") << name;
  }
  struct stat st {};
  ASSERT_EQ(stat(prefs_.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStore, FileCutInTheMiddleReadsWholeLinesAndDefaultsTheRest) {
  WriteWholeFile(prefs_.file(), "LOG=2\nNETWORK_JITTER=300\nPC_IP=10.0.0.2\n");
  std::string whole = ReadWholeFile(prefs_.file());
  // Cut inside the second line, as a crash of an in-place writer would.
  WriteWholeFile(prefs_.file(), whole.substr(0, whole.find("300") + 1));
  EXPECT_EQ(GetProfInt("LOG", 0), 2);
  EXPECT_EQ(GetProfInt("NETWORK_JITTER", 50), 50);  // not 3
  char text[kProfStrBufferSize];
  EXPECT_STREQ(GetProfStr("PC_IP", text, "0.0.0.0"), "0.0.0.0");
  // The defaults were stored; the next write leaves a whole file.
  EXPECT_EQ(FileContents(prefs_.file()),
            (platform::PreferenceMap{{"LOG", "2"}, {"NETWORK_JITTER", "50"}, {"PC_IP", "0.0.0.0"}}));
  EXPECT_EQ(ReadWholeFile(prefs_.file()).back(), '\n');
}

// Names in the settings folder other than the file and its lock.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "preferences" && name != "preferences.lock") names.push_back(name);
  }
  return names;
}

// A quit signal while start-up ends the process at once: one that comes
// while the settings are written waits for the write, so neither a
// temporary nor a half-written file stays.
TEST_F(SettingsStore, QuitDuringAWriteEndsTheProcessAfterIt) {
  int caught = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int pid = test::StartChildProcess([] {
      alarm(20);  // a quit that never ends it fails the test instead of stalling it
      platform::SetQuitSignalsEndProcess(nullptr, 7);
      platform::InstallApplicationQuitSignals();
      // Writes long enough to be caught in the middle, for ever.
      const std::string values[2] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
      for (int i = 0;; ++i) SetProfStr("Big", values[i % 2].c_str());
      return 0;
    });
    ASSERT_GT(pid, 0);
    const std::string temporary = prefs_.file() + ".tmp." + std::to_string(pid);
    // Signal the moment the child's temporary is there.
    bool seen = false;
    for (int i = 0; i < 2000000 && !seen; ++i) seen = access(temporary.c_str(), F_OK) == 0;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(test::WaitChildProcess(pid), 7);
    if (seen) ++caught;
    EXPECT_EQ(Leftovers(prefs_.folder()), std::vector<std::string>{});
    const std::string bytes = ReadWholeFile(prefs_.file());
    const auto parse = platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_FALSE(parse.unfinishedTail);
    EXPECT_EQ(parse.values.size(), 1u);
  }
  EXPECT_GT(caught, 0) << "no quit came during a write";
}

// Temporaries of processes that no longer exist go at the next write;
// those of a running process, and other names, stay.
TEST_F(SettingsStore, TemporariesOfEndedProcessesAreRemoved) {
  const int ended = test::StartChildProcess([] { return 0; });
  ASSERT_EQ(test::WaitChildProcess(ended), 0);
  const std::string running = std::to_string(getppid());
  struct {
    std::string name;
    bool stays;
  } const files[] = {
      {"preferences.tmp." + std::to_string(ended), false},
      {"preferences.tmp." + running, true},
      {"preferences.tmp.12ab", true},
      {"other.tmp." + std::to_string(ended), true},
  };
  for (const auto& f : files) WriteWholeFile(prefs_.folder() + "/" + f.name, "LOG=1\n");
  SetProfInt("LOG", 2);
  for (const auto& f : files) {
    EXPECT_EQ(access((prefs_.folder() + "/" + f.name).c_str(), F_OK) == 0, f.stays) << f.name;
  }
  EXPECT_EQ(FileContents(prefs_.file()), (platform::PreferenceMap{{"LOG", "2"}}));
}

// Another writer between two of ours, in place (same file) or by a rename:
// our next write keeps what it wrote and what the other wrote, our value
// winning for a key both wrote; a synchronisation with nothing of ours
// pending reads theirs.
TEST(SettingsChangedOutside, FileChangedBetweenTwoWritesIsMergedNotOverwritten) {
  struct {
    const char* what;
    std::string edited;  // the file as the other writer leaves it
    bool inPlace;
    const char* ourKey;  // written after the change; none: a synchronisation alone
    int ourValue;
  } const cases[] = {
      {"longer, in place", "A=1\nB=2\n", true, "C", 3},
      {"same size, in place", "A=7\n", true, "C", 3},
      {"replaced by a rename", "A=1\nB=2\n", false, "C", 3},
      {"same key on both sides, in place", "A=70\n", true, "A", 5},
      {"same key on both sides, by a rename", "A=7\n", false, "A", 5},
      {"synchronisation alone, in place", "A=1\nB=9\n", true, nullptr, 0},
      {"synchronisation alone, by a rename", "A=1\nB=9\n", false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshPreferences prefs;
    SetProfInt("A", 1);
    ASSERT_EQ(ReadWholeFile(prefs.file()), "A=1\n");
    if (c.inPlace) {
      WriteWholeFile(prefs.file(), c.edited);
    } else {
      WriteWholeFile(prefs.file() + ".other", c.edited);
      ASSERT_EQ(std::rename((prefs.file() + ".other").c_str(), prefs.file().c_str()), 0);
    }
    platform::PreferenceMap expected =
        platform::ParsePreferences({reinterpret_cast<const uint8_t*>(c.edited.data()), c.edited.size()}).values;
    if (c.ourKey != nullptr) {
      SetProfInt(c.ourKey, c.ourValue);
      expected[c.ourKey] = std::to_string(c.ourValue);
    } else {
      EXPECT_TRUE(platform::PreferencesAppSynchronize());
    }
    EXPECT_EQ(FileContents(prefs.file()), expected);
    // What this process reads is what the file holds.
    for (const auto& [key, value] : expected) EXPECT_EQ(GetProfInt(key.c_str(), -1), std::stoi(value)) << key;
  }
}

TEST_F(SettingsStore, ThreadsReadAndWriteTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string own = "T" + std::to_string(t);
      for (int i = 0; i < 20; ++i) {
        SetProfInt(own.c_str(), i);
        EXPECT_EQ(GetProfInt(own.c_str(), -1), i);
        GetProfInt("Shared", 9);
      }
    });
  }
  for (auto& t : threads) t.join();
  platform::PreferenceMap stored = FileContents(prefs_.file());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(stored["T" + std::to_string(t)], "19");
  EXPECT_EQ(stored["Shared"], "9");
}

TEST(SettingsLocation, FollowsTheEnvironment) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("ZORL_PREFS");
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(platform::PreferencesPath(), "/xdg/transport-decoder/preferences");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(platform::PreferencesPath(), "/home/op/.config/transport-decoder/preferences");
  setenv("ZORL_PREFS", "/tmp/p", 1);
  EXPECT_EQ(platform::PreferencesPath(), "/tmp/p");
  unsetenv("ZORL_PREFS");
  setenv("HOME", home.c_str(), 1);
}

TEST(SettingsLocation, MissingFoldersAreCreated) {
  test::TempFolder folder;
  setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1);
  unsetenv("ZORL_PREFS");
  EXPECT_EQ(GetProfInt("LOG", 1), 1);
  EXPECT_EQ(FileContents(folder.path() + "/config/transport-decoder/preferences").at("LOG"), "1");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zorl::receiver
