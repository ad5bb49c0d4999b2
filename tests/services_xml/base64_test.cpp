// Base64 against RFC 4648 and coreutils base64, both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Services/request/base64.h"
#include "tests/services_xml/tool_runner.h"

namespace {

// Checks base64_encode first against fixed vectors and then against the base64 tool, which encodes
// the same bytes and decodes our text. Encode adapts a std::string to the byte span the function
// takes, zero bytes included. The last test pins down the character table itself.
std::string Encode(const std::string& bytes) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Base64, Rfc4648Vectors) {
  // One leftover byte gives two pad signs, two give one, and a multiple of three gives none.
  const std::pair<const char*, const char*> cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded) << plain;
  // The bits of FB FF BF split into 62, 63, 62, 63, which reaches the last two characters of the
  // alphabet and uses bytes above 7F.
  EXPECT_EQ(Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

// Our text equals what base64 writes (without line breaks), and base64 -d
// gives the bytes back, for every length class and many random inputs.
TEST(Base64, AgreesWithCoreutilsBothWays) {
  ASSERT_TRUE(services_test::HaveTool("base64")) << "base64 (coreutils) is needed";
  services_test::TempDir dir;
  std::mt19937 rng(4648);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  // Divided by three these leave 0, 1, 1 and 2, so long inputs also end in each kind of padding.
  for (size_t n : {255u, 1000u, 4096u, 100001u}) lengths.push_back(n);
  for (size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const auto plainFile = dir / "plain";
    const auto encodedFile = dir / "encoded";
    services_test::WriteFile(plainFile, bytes);
    const std::string ours = Encode(bytes);
    EXPECT_EQ(ours.find('\n'), std::string::npos);

    // -w0 turns off the tool's line wrapping and its final newline, so the outputs can be compared
    // as they are.
    const auto theirs = services_test::RunTool("base64 -w0 '" + plainFile.string() + "'");
    ASSERT_EQ(theirs.status, 0);
    EXPECT_EQ(ours, theirs.output) << "length " << length;

    services_test::WriteFile(encodedFile, ours);
    const auto decoded = services_test::RunTool("base64 -d '" + encodedFile.string() + "'");
    ASSERT_EQ(decoded.status, 0) << "length " << length;
    EXPECT_EQ(decoded.output, bytes) << "length " << length;
  }
}

TEST(Base64, TableHoldsTheAlphabetAndThePad) {
  // The pad sign sits at index 64, right after the 64 characters that stand for values.
  EXPECT_EQ(std::string(base64_chars), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

}  // namespace
