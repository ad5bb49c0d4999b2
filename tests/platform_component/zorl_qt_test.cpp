// zorl-qt --list over the toys' folder, from an argument and from the
// environment.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct CommandRun {
  int status;
  std::string out;
};

// Runs a shell command and collects stdout and stderr together. Status is the exit code, or -1 if
// the pipe could not be opened or the command did not exit normally, so -1 cannot be mistaken for
// an exit code.
CommandRun RunCommand(const std::string& command) {
  CommandRun r{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  // Called after reading to end of file, so the command is not left blocked on a full pipe.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void ExpectBothToys(const CommandRun& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("imdc toyd zorl  toy codec (decoder only)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 0x00010002"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("imdc toyf zorl  toy codec (full)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 0x00010001"), std::string::npos) << r.out;
  // Sorted by library name: the decoder build first.
  EXPECT_LT(r.out.find("toyd"), r.out.find("toyf")) << r.out;
}

TEST(ZorlQt, ListsTheToysOfAFolderWithTheirVersions) {
  ExpectBothToys(RunCommand(std::string(ZORL_QT_PATH) + " --list " + ZORL_TOY_DIR));
}

TEST(ZorlQt, ListsTheFolderNamedByTheEnvironment) {
  // The assignment before the program's name sets the variable for that one command, leaving the
  // test process's own environment alone.
  ExpectBothToys(RunCommand(std::string("ZORL_QT_COMPONENTS=") + ZORL_TOY_DIR + " " + ZORL_QT_PATH + " --list"));
}

TEST(ZorlQt, EmptyFolderAndBadUsageFail) {
  const auto empty = std::filesystem::temp_directory_path() / "zorl_qt_empty_folder";
  // Succeeds as well when an earlier run left the folder behind. The test counts on it staying
  // empty.
  std::filesystem::create_directories(empty);
  const CommandRun none = RunCommand(std::string(ZORL_QT_PATH) + " --list " + empty.string());
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("no components"), std::string::npos) << none.out;
  const CommandRun usage = RunCommand(std::string(ZORL_QT_PATH) + " --frobnicate");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.out.find("usage: zorl-qt --list [DIR]"), std::string::npos);
}

}  // namespace
