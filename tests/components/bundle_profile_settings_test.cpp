// Settings of the compressor bundle's Win32-style layer on the application
// preferences, with keys and values in Mac Roman.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Components/compressor/win32_layer/profile_settings.h"
#include "Platform/prefs/mac_roman.h"
#include "Platform/prefs/preferences_file.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::bundle {
namespace {

using test::FreshPreferences;
using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

// What the preferences file holds now, key by key.
platform::PreferenceMap FileContents(const std::string& file) {
  std::string bytes = ReadWholeFile(file);
  auto parse = platform::ParsePreferences(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(parse.damagedLines, 0u);
  return parse.values;
}

// iconv's reading of Mac Roman bytes, as UTF-8.
std::string IconvMacintoshToUtf8(const std::string& macRoman) {
  TempFolder folder;
  std::string input = folder.path() + "/in";
  WriteWholeFile(input, macRoman);
  std::string command = "iconv -f MACINTOSH -t UTF-8 " + input;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string GetStr(const char* key, const char* defaultValue) {
  char out[kProfValueBytes + 50];
  GetProfStr(key, out, defaultValue);
  return out;
}

TEST(BundleProfile, MissingKeyStoresItsDefault) {
  FreshPreferences prefs;
  EXPECT_EQ(GetStr("Missing", "fallback"), "fallback");
  EXPECT_EQ(FileContents(prefs.file()).at("Missing"), "fallback");
  // Now it exists: another default changes nothing.
  EXPECT_EQ(GetStr("Missing", "other"), "fallback");

  EXPECT_EQ(GetProfInt("MissingInt", -5), -5);
  EXPECT_EQ(FileContents(prefs.file()).at("MissingInt"), "-5");
  EXPECT_EQ(GetProfInt("MissingInt", 8), -5);

  SetProfStr("Written", "value");
  SetProfInt("WrittenInt", 123);
  auto contents = FileContents(prefs.file());
  EXPECT_EQ(contents.at("Written"), "value");
  EXPECT_EQ(contents.at("WrittenInt"), "123");
  // The section of the profile calls is ignored.
  char out[32];
  EXPECT_EQ(GetProfileString("any", "Written", "d", out), out);
  EXPECT_STREQ(out, "value");
  EXPECT_STREQ(WriteProfileString("any", "Written", "again"), "again");
  EXPECT_EQ(GetStr("Written", ""), "again");
  EXPECT_EQ(GetProfileInt("other", "WrittenInt", 0), 123);
}

TEST(BundleProfile, IntegersReadAsDecimalText) {
  FreshPreferences prefs;
  struct Row {
    const char* text;
    int defaultValue;
    int expected;
  };
  const Row rows[] = {
      {"42", 7, 42},          {"  -17", 7, -17},     {"+8", 7, 8},
      {"12abc", 7, 12},       {"", 7, 7},            {"abc", 7, 7},
      {"-", 7, 7},            {"99999999999", 7, 2147483647}, {"-99999999999", 7, -2147483647 - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SetProfStr("Number", row.text);
    EXPECT_EQ(GetProfInt("Number", row.defaultValue), row.expected);
    EXPECT_EQ(GetProfileInt(nullptr, "Number", row.defaultValue), row.expected);
  }
}

TEST(BundleProfile, ValuesAreCutToTheBufferSize) {
  FreshPreferences prefs;
  const std::string value(150, 'v');
  SetProfStr("Long", value.c_str());
  EXPECT_EQ(GetStr("Long", ""), std::string(kProfValueBytes - 1, 'v'));
  char wide[200];
  GetProfileString(nullptr, "Long", "", wide);
  EXPECT_EQ(std::string(wide), value);
  char narrow[10];
  GetProfileString(nullptr, "Long", "", narrow);
  EXPECT_EQ(std::string(narrow), std::string(9, 'v'));
  char tiny[4];
  GetProfStr("Long", tiny, "");
  EXPECT_EQ(std::string(tiny), "vvv");
  // The stored value itself stays whole.
  EXPECT_EQ(FileContents(prefs.file()).at("Long"), value);
}

TEST(BundleProfile, EveryByteValueSurvivesAndIsStoredAsIconvReadsMacRoman) {
  FreshPreferences prefs;
  // Bytes 1 to 255 in values short enough for GetProfStr, and a key with
  // Mac Roman letters.
  std::vector<std::string> chunks;
  for (int first = 1; first <= 255; first += 85) {
    std::string chunk;
    for (int b = first; b < first + 85 && b <= 255; ++b) chunk += char(b);
    chunks.push_back(chunk);
  }
  const std::string macKey = "Gr\x9A\xA7" "e";  // "Größe" in Mac Roman
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string key = macKey + std::to_string(i);
    SetProfStr(key.c_str(), chunks[i].c_str());
    EXPECT_EQ(GetStr(key.c_str(), ""), chunks[i]) << "chunk " << i;
  }
  auto contents = FileContents(prefs.file());
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string fileKey = IconvMacintoshToUtf8(macKey + std::to_string(i));
    EXPECT_EQ(fileKey, "Gr\xC3\xB6\xC3\x9F" "e" + std::to_string(i));
    ASSERT_EQ(contents.count(fileKey), 1u) << fileKey;
    EXPECT_EQ(contents.at(fileKey), IconvMacintoshToUtf8(chunks[i])) << "chunk " << i;
  }
  // A default with every high byte is stored converted the same way.
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
  char wide[300];
  GetProfileString(nullptr, "High", high.c_str(), wide);
  EXPECT_EQ(std::string(wide), high);
  EXPECT_EQ(FileContents(prefs.file()).at("High"), IconvMacintoshToUtf8(high));
}

TEST(BundleProfile, TextMacRomanLacksReadsAsQuestionMarks) {
  FreshPreferences prefs;
  // Written by something else: a euro sign (Mac Roman 0xDB), a character
  // Mac Roman lacks, a cut sequence, an overlong form and a lone
  // continuation byte.
  WriteWholeFile(prefs.file(),
                 "Euro=\xE2\x82\xAC\n"
                 "Han=a\xE4\xB8\xAD" "b\n"
                 "Cut=x\xC3\n"
                 "Overlong=\xC0\xAF" "y\n"
                 "Lone=\x80z\n");
  EXPECT_EQ(GetStr("Euro", ""), "\xDB");
  EXPECT_EQ(GetStr("Han", ""), "a?b");
  EXPECT_EQ(GetStr("Cut", ""), "x?");
  EXPECT_EQ(GetStr("Overlong", ""), "??y");
  EXPECT_EQ(GetStr("Lone", ""), "?z");
  // Round trips through the converters: every byte 0 to 255.
  std::string all;
  for (int b = 0; b <= 255; ++b) all += char(b);
  EXPECT_EQ(platform::Utf8ToMacRoman(platform::MacRomanToUtf8(all)), all);
}

}  // namespace
}  // namespace zorl::bundle
