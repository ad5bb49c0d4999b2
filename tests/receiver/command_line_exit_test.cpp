// The ends of the process that reading the command line causes, seen from
// outside: the built transport-decoder runs in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Receiver/app/startup.h"
#include "Receiver/config/command_line.h"
#include "tests/receiver/support/receiver_fixture.h"

namespace zorl::receiver {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// The text is matched byte for byte, spelling and blank lines included, so a change to the
// program's usage text must be made here too. It opens with 76 '>' characters, a colon and a line
// end.
std::string ExpectedUsage() {
  return std::string(76, '>') + ":\n" +
         "Invalid usage.\nTranscoder usage example:\n\n"
         "Transcoder /file InfpuFilePathAndName.zorl /qt OutputFilePathAndName.mov [/mf MaxFrames /wi]\n\n"
         "/mf - Maximum frames to transcode\n\n"
         "/mf - skip frames before transcodung\n\n"
         "/wi - wait for I-Frame before transcoding starts\n\n"
         "Contact support@quorvalen.example\n";
}

// The length test comes first because the sizes are unsigned: with a text shorter than its ending
// the subtraction would wrap round to a huge position and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the lines of `expected` appear in `text` in their order. The
// message of one refusal is several prints, and the HTTP thread, started
// with the command line's reading, may print its own lines between them.
bool HasLinesInOrder(const std::string& text, const std::string& expected) {
  // Each search starts where the previous match stopped, so a line that `expected` holds twice,
  // such as the rule above and below a player message, must also be printed twice.
  size_t at = 0;
  size_t begin = 0;
  while (begin < expected.size()) {
    size_t end = expected.find('\n', begin);
    // A last piece without a line end is searched for as it stands, so it can match the beginning
    // of a longer line. The "longest name" player case relies on this: it gives only the first 400
    // of 1023 characters.
    const bool whole = end != std::string::npos;
    if (!whole) end = expected.size();
    const std::string line = expected.substr(begin, end - begin + (whole ? 1 : 0));
    at = text.find(line, at);
    if (at == std::string::npos) return false;
    at += line.size();
    // After a piece without a line end, `end` is the size of the text, so `begin` lands one past
    // it and the loop stops.
    begin = end + 1;
  }
  return true;
}

// Runs the built program in the fixture's folder with the fixture's settings file, so that what a
// run reads and leaves behind can be prepared and examined through InFolder and Seed.
class CommandLineExit : public test::ReceiverFixture {
 protected:
  // The sanitizer check sits here so that every run of these tests gets it. It is an EXPECT, so
  // the caller still receives the result and can report its own failures.
  test::ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    test::ProgramRun run = test::RunTransportDecoder(args, folder_.path(), SettingsFile(), environment);
    // A sanitizer's report would hide behind an expected failure status.
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    return run;
  }
};

// Covers no arguments, an input without a movie, a movie without an input, and an input followed
// by /server, which cancels it: that last line names both and is still refused.
TEST_F(CommandLineExit, UsageTextEndsTheRunWithStatusTwo) {
  const std::vector<std::vector<std::string>> commandLines{
      {}, {"/file", "in.zorl"}, {"/qt", "out.mov"}, {"/file", "in.zorl", "/server", "10.0.0.1", "5000", "/qt", "out.mov"}};
  for (const auto& args : commandLines) {
    // back() on an empty vector is undefined, so the run without arguments needs a label of its
    // own.
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    const test::ProgramRun run = Run(args);
    EXPECT_EQ(run.status, kExitInvalidCommandLine);
    EXPECT_TRUE(EndsWith(run.out, ExpectedUsage())) << run.out;
    // The first occurrence must already be the one at the end, which means that the usage text is
    // printed exactly once.
    EXPECT_EQ(run.out.find(ExpectedUsage()), run.out.size() - ExpectedUsage().size());
  }
}

// Past the command line the run starts; with no input to read it fails
// (status 1), and no movie is left behind.
TEST_F(CommandLineExit, RunsThatGoOnOrReturnEarlyStartAndFailWithoutInput) {
  // The second line ends in /p without its value, so reading stops early, before the usage test.
  // That is why it may start without an input.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/file", "in.zorl", "/qt", "out.mov"}, {"/qt", "out.mov", "/p"}}) {
    const test::ProgramRun run = Run(args);
    EXPECT_EQ(run.status, kExitRunFailed) << run.out;
    EXPECT_EQ(run.out.find("Invalid usage"), std::string::npos);
    // Status 1 alone could come from an earlier failure; this line of output shows that start-up
    // was passed.
    EXPECT_NE(run.out.find("Decoder initialized"), std::string::npos) << run.out;
    EXPECT_NE(access(InFolder("out.mov").c_str(), F_OK), 0);
  }
}

TEST_F(CommandLineExit, EmptyArgumentVectorPrintsTheOptionsListThenTheUsage) {
  const std::string outPath = InFolder("options.txt");
  // An argument count of zero, without even a program name, is handed straight to
  // InitDecoredParams. The call needs a child because it ends the process, and the statuses 120
  // and 121 tell a failed redirection and an unexpected return from the expected refusal.
  const int status = test::RunInChildProcess([&] {
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) return 120;
    char* argv[] = {nullptr};
    InitDecoredParams(0, argv);
    return 121;  // never reached: the usage text ends the process
  });
  EXPECT_EQ(status, kExitInvalidCommandLine);
  const std::string out = ReadWholeFile(outPath);
  const std::string head =
      "Options: \n   /pc            PC only plaback\n"
      "   /ntscj         use NTSC-Japan instead of NTSC US for analog output \n";
  // Comparing from position 0 ties the options list to the very start of the output, ahead of the
  // usage text checked below.
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  EXPECT_NE(out.find("   /ip\t\t\t   Enable IP interafce\n"), std::string::npos);
  EXPECT_NE(out.find("   /addvb  Add to video buffer in frames\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(out, ExpectedUsage()));
}

// Each value here is too long for its option: 128 characters for the three addresses, 256 for
// /info, 1024 for /s_pass and 1100 for the file names and the server. The message has to name the
// option at fault, also where it is not the first one given.
TEST_F(CommandLineExit, ValueLongerThanItsTextIsRefusedNamingTheOption) {
  const std::string path1100(1100, 'p');
  struct Case {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"/file", path1100, "/qt", "out.mov"}, "/file"},
      {{"/file", "in.zorl", "/qt", path1100}, "/qt"},
      {{"/info", std::string(256, 'i'), "/file", "in.zorl", "/qt", "out.mov"}, "/info"},
      {{"/mip", std::string(128, '1')}, "/mip"},
      {{"/mip2", std::string(128, '2')}, "/mip2"},
      {{"/rip", std::string(128, '3')}, "/rip"},
      {{"/server", path1100, "5000"}, "/server"},
      {{"/server", "10.0.0.1", "5000", "/s_pass", std::string(1024, 's')}, "/s_pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const test::ProgramRun run = Run(c.args);
    EXPECT_EQ(run.status, kExitInvalidCommandLine);
    EXPECT_NE(run.out.find(std::string("Invalid command line, the value of ") + c.named + " is longer than"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(std::string(100, c.args[1].back())), std::string::npos);
  }
  // The longest value that fits is taken whole: the run goes on and fails
  // on the missing input of that name.
  const test::ProgramRun fits = Run({"/file", std::string(1023, 'p'), "/qt", "out.mov"});
  // 1023 characters is the longest file name accepted. Status 1 instead of the usage status shows
  // that the value passed the length test.
  EXPECT_EQ(fits.status, kExitRunFailed);
}

// The input name comes from playname.txt. A missing list, an empty one, a name without a file and
// an overlong line each have their own message, and all end with status 1. The 1024-byte case has
// no line end and is one character over the limit, so it fixes the boundary from above, as the
// 1023-character name does from below.
TEST_F(CommandLineExit, PlayerWithoutAUsableInputEndsTheRunAsFailed) {
  const std::string rule(39, '>');
  struct Case {
    const char* label;
    bool listExists;
    std::string list;
    std::string expected;
  } cases[] = {
      {"no list file", false, "", rule + "\nFile playname.txt not found\n" + rule + "\n"},
      {"empty list", true, "", "File name to play: \n" + rule + "\nFile not found\n" + rule + "\n"},
      {"missing input", true, "nothere.zorl\r\n",
       "File name to play: nothere.zorl\n" + rule + "\nFile not found\n" + rule + "\n"},
      {"longest name, missing", true, std::string(1023, 'n') + "\n",
       "File name to play: " + std::string(400, 'n')},
      {"5,000-byte line", true, std::string(5000, 'L') + "\n",
       rule + "\nFile name in playname.txt is longer than 1023 characters\n" + rule + "\n"},
      {"1,024-byte line", true, std::string(1024, 'L'),
       rule + "\nFile name in playname.txt is longer than 1023 characters\n" + rule + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one folder, so the list of the case before must go, or the next case could
    // read it.
    std::remove(InFolder("playname.txt").c_str());
    if (c.listExists) WriteWholeFile(InFolder("playname.txt"), c.list);
    const test::ProgramRun run = Run({"/player", "/qt", "out.mov"});
    EXPECT_EQ(run.status, kExitRunFailed);
    EXPECT_TRUE(HasLinesInOrder(run.out, c.expected)) << run.out.substr(0, 1600);
    EXPECT_EQ(run.out.find("Local file playback enabled"), std::string::npos);
    // The marker file is expected in every case, even where there is no list to read.
    EXPECT_EQ(ReadWholeFile(InFolder("2000.txt")), "DECODER ");
  }
}

// Gives the same password in three ways and looks for it in standard output, standard error and
// the log file.
TEST_F(CommandLineExit, PasswordIsNeverPrintedNorLogged) {
  const std::string secret = "Pw-4f9c1e-secret";
  // The stored level replaces the one from /log2 once the log opens, so the log has to be switched
  // on here as well.
  Seed({{"LOG", "2"}});
  const std::vector<std::string> base{"/server", "10.0.0.1", "5000", "/s_login", "user"};
  struct Way {
    const char* label;
    std::vector<std::string> extra;
    std::vector<std::string> environment;
    bool setting;
  } ways[] = {
      {"command line", {"/s_pass", secret}, {}, false},
      {"environment", {}, {"ZORL_SERVER_PASSWORD=" + secret}, false},
      {"setting", {}, {}, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    // Seeded in the last pass only: a stored password would otherwise be at hand in the runs that
    // test the other two sources.
    if (way.setting) Seed({{"ServerPassword", secret}});
    std::vector<std::string> args = base;
    args.insert(args.end(), way.extra.begin(), way.extra.end());
    for (const char* a : {"/file", "in.zorl", "/qt", "out.mov", "/log2"}) args.push_back(a);
    const test::ProgramRun run = Run(args, way.environment);
    EXPECT_EQ(run.status, kExitRunFailed) << run.out;  // in.zorl does not exist
    const std::string log = ReadWholeFile(InFolder("transport_log.txt"));
    // Without this check an absent or empty log would satisfy the search for the password below.
    EXPECT_NE(log.find("STARTING UP"), std::string::npos);  // the log is written
    EXPECT_EQ(run.out.find(secret), std::string::npos);
    EXPECT_EQ(run.err.find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace zorl::receiver
