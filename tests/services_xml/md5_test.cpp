// MD5 against the RFC 1321 test suite and against md5sum.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Services/request/md5.h"
#include "tests/services_xml/tool_runner.h"

namespace {

using services_test::RunTool;
using services_test::TempDir;

// The digests are compared as 32 lowercase hex digits. The two longest inputs, 62 and 80 bytes,
// need a second 64-byte block: 62 leaves no room for the padding byte and the 8-byte length, and
// 80 is longer than a block by itself.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5(c.text), c.digest) << '"' << c.text << '"';
}

// Block boundaries of the padding (55, 56, 63, 64, 65 bytes) and files of
// many lengths up to 1 MiB, each compared with md5sum.
TEST(Md5, AgreesWithMd5sumOnRandomFiles) {
  ASSERT_TRUE(services_test::HaveTool("md5sum")) << "md5sum (coreutils) is needed";
  TempDir dir;
  // The fixed seed lets a failing length and its bytes come up again on the next run.
  std::mt19937 rng(1321);
  // Padding adds one byte and an 8-byte length, so 55 bytes fill one block exactly (55 + 1 + 8 =
  // 64) while 56 need a second one; 119 and 120 make the same step one block later.
  std::vector<size_t> lengths = {0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4095, 4096, 65537,
                                 1u << 20};
  for (int i = 0; i < 12; ++i) lengths.push_back(std::uniform_int_distribution<size_t>(0, 1u << 20)(rng));
  for (size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    // A length that comes up twice reuses the name, and WriteFile truncates the old file.
    const auto file = dir / ("data" + std::to_string(length));
    services_test::WriteFile(file, bytes);
    const auto result = RunTool("md5sum '" + file.string() + "'");
    ASSERT_EQ(result.status, 0);
    // md5sum prints the 32 digits first and the file name after them, so the rest of its line is
    // cut off.
    EXPECT_EQ(md5(bytes), result.output.substr(0, 32)) << "length " << length;
  }
}

// Fed in chunks of any size, the digest is that of the whole message.
TEST(Md5, IncrementalUpdatesGiveTheOneShotDigest) {
  std::mt19937 rng(7);
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    MD5 digest;
    size_t pos = 0;
    // For length 0 the loop never runs, which tests finalize with no update before it.
    while (pos < length) {
      // A draw of 0 passes an empty span, and one above 64 spans more than a whole block; min
      // keeps the last chunk inside the buffer.
      const size_t n = std::min<size_t>(length - pos, std::uniform_int_distribution<size_t>(0, 70)(rng));
      digest.update(std::span<const uint8_t>(bytes).subspan(pos, n));
      pos += n;
    }
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), md5(std::string(bytes.begin(), bytes.end()))) << length;
  }
}

TEST(Md5, FinalizeTwiceAndLateUpdatesChangeNothing) {
  MD5 digest;
  const std::string text = "abc";
  digest.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(digest.finalized());
  digest.finalize();
  ASSERT_TRUE(digest.finalized());
  // The text is saved here so that the second finalize and the late update below have something to
  // be compared with.
  const std::string first = digest.hexdigest();
  digest.finalize();
  digest.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(digest.hexdigest(), first);
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
