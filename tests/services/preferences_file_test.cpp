// The on-disk form of the preferences: round trip and damaged files.
#include <gtest/gtest.h>

#include <string>

#include "Platform/prefs/preferences_file.h"

namespace zorl::platform {
namespace {

// Passes the length explicitly, so a NUL byte inside the text reaches the parser instead of ending
// the input.
PreferencesParse Parse(const std::string& text) {
  return ParsePreferences({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(PreferencesFile, AnyValueSurvivesTheRoundTrip) {
  // The "=" inside a key must not be taken for the separator. The last bytes of "Utf8" are split
  // into two literals because "e" is a hex digit and would be read as part of \x9f.
  PreferenceMap values = {
      {"LOG", "2"},
      {"Empty", ""},
      {"Equals=InKey", "a=b=c"},
      {"Lines", "one\ntwo\r\nthree"},
      {"Backslash", "C:\\path\\x41"},
      {"Controls", std::string("\x01\x7f\t", 3) + std::string(1, '\0') + "end"},
      {"Utf8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {"Blanks", "  12abc  "},
  };
  std::string bytes = SerializePreferences(values);
  // One line per setting, nothing raw that could break a line.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), long(values.size()));
  PreferencesParse back = Parse(bytes);
  EXPECT_EQ(back.values, values);
  EXPECT_EQ(back.damagedLines, 0u);
  EXPECT_FALSE(back.unfinishedTail);
}

TEST(PreferencesFile, PlainSettingsAreReadableText) {
  EXPECT_EQ(SerializePreferences({{"LOG", "0"}, {"NEWLCD", "1"}}), "LOG=0\nNEWLCD=1\n");
}

TEST(PreferencesFile, DamagedLinesAreSkippedAndCounted) {
  struct {
    const char* what;
    std::string text;
    PreferenceMap values;
    // Counts only lines that end in a newline: \x4, \q1 and \x4g make three, while blank lines add
    // nothing.
    size_t damaged;
    // "B=22" without its newline is dropped and flagged here, not counted as damage, since the
    // value may have been longer.
    bool tail;
  } const cases[] = {
      {"no separator", "A=1\nnonsense\nB=2\n", {{"A", "1"}, {"B", "2"}}, 1, false},
      {"empty key", "=5\nB=2\n", {{"B", "2"}}, 1, false},
      {"broken escape", "A=\\x4\nB=\\q1\nC=\\x4g\nD=ok\n", {{"D", "ok"}}, 3, false},
      {"escape cut by line end", "A=x\\\nB=2\n", {{"B", "2"}}, 1, false},
      {"blank lines", "\n\nA=1\n\n", {{"A", "1"}}, 0, false},
      {"last line unfinished", "A=1\nB=22", {{"A", "1"}}, 0, true},
      {"only a fragment", "LO", {}, 0, true},
      {"repeated key: last wins", "A=1\nA=2\n", {{"A", "2"}}, 0, false},
      {"bytes that are not text", std::string("\xff\xfe=\x80\n", 5), {{"\xff\xfe", "\x80"}}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreferencesParse parse = Parse(c.text);
    EXPECT_EQ(parse.values, c.values);
    EXPECT_EQ(parse.damagedLines, c.damaged);
    EXPECT_EQ(parse.unfinishedTail, c.tail);
  }
}

TEST(PreferencesFile, FileCutAnywhereKeepsOnlyWholeSettings) {
  PreferenceMap values = {{"A", "1"}, {"B", "22"}, {"C", "with\nline"}, {"D", "4444"}};
  std::string bytes = SerializePreferences(values);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The substring is gone after this statement, so the parsed values must own their bytes.
    PreferencesParse parse = Parse(bytes.substr(0, cut));
    EXPECT_EQ(parse.damagedLines, 0u);
    // at() throws for a key that was never written, so a shortened key fails too.
    for (const auto& [key, value] : parse.values) EXPECT_EQ(value, values.at(key));
    // Every setting whose line ends before the cut is there.
    size_t whole = std::count(bytes.begin(), bytes.begin() + cut, '\n');
    // Cut at 7, the text is "A=1\nB=2": one newline, so only A may appear, and B must not read as
    // 2.
    EXPECT_EQ(parse.values.size(), whole);
  }
}

}  // namespace
}  // namespace zorl::platform
