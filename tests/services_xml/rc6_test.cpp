// RC6 against its authors' published vectors and a reference decryptor.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Services/request/rc6.h"
#include "tests/services_xml/rc6_reference.h"

namespace {

// Two digits make one byte, and an odd last digit is dropped.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// All three fields are hex text. The length of the key text sets the key size: 32 digits are 16
// bytes.
struct PaperVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The vectors of the RC6 paper: 16-, 24- and 32-byte keys.
const PaperVector kPaper[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
    {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "6cd61bcb190b30384e8a3f168690ae82"},
    {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
     "688329d019e505041e52e92af95291d4"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "8f5fbd0510d15fa893fa3fda6e857ec2"},
    {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
     "c8241816f0d7e48920ad16a1674e5d48"},
};

// The cipher with a 16-byte key and no time gives the paper's two 16-byte
// vectors; the reference gives all six and decrypts them back.
TEST(Rc6, PublishedVectors) {
  for (const auto& v : kPaper) {
    const auto key = Hex(v.key);
    std::vector<uint8_t> block = Hex(v.plain);
    const auto S = services_test::ReferenceRC6ScheduleBytes(key);
    // Both reference calls work in place, so block holds the cipher text after this one and must
    // be the plain text again after the decryption.
    services_test::ReferenceRC6Encrypt(S, std::span<uint8_t, 16>(block.data(), 16));
    EXPECT_EQ(block, Hex(v.cipher)) << "reference, key " << v.key;
    services_test::ReferenceRC6Decrypt(S, block);
    EXPECT_EQ(block, Hex(v.plain));
    // The library's schedule takes a span of exactly 16 bytes, so the longer keys are checked on
    // the reference alone.
    if (key.size() != 16) continue;
    block = Hex(v.plain);
    RC6RoundKeys roundKeys;
    // A time of 0 adds nothing to the key words, which leaves the published schedule.
    RC6_KeySchedule(std::span<const uint8_t, 16>(key.data(), 16), 0, roundKeys);
    RC6_EncryptBlock(roundKeys, std::span<uint8_t, 16>(block.data(), 16));
    EXPECT_EQ(block, Hex(v.cipher)) << "library, key " << v.key;
  }
  // The second vector through the text interface: its plaintext and key
  // hold no zero byte.
  const auto key = Hex(kPaper[1].key);
  const auto plain = Hex(kPaper[1].plain);
  // Comparing the whole vector also shows that a text of exactly 16 bytes gets no extra padding
  // block.
  EXPECT_EQ(rc6encrypt(std::string(plain.begin(), plain.end()), std::string(key.begin(), key.end()), 0),
            Hex(kPaper[1].cipher));
}

// Text: zero-padded to whole blocks, each block on its own; key: first 16
// bytes, zero-padded, each word raised by the time.
TEST(Rc6, TextsDecryptWithTheReferenceUnderKeyAndTime) {
  std::mt19937 rng(6);
  for (int round = 0; round < 200; ++round) {
    std::string text(std::uniform_int_distribution<size_t>(1, 100)(rng), 'x');
    // Zero is left out of the draw because the text ends at its first zero byte; one in the middle
    // would shorten the cipher text and upset the size check.
    for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
    // Lengths from 0 to 40 cover the empty key, keys that need padding and keys whose end is
    // ignored.
    std::string key(std::uniform_int_distribution<size_t>(0, 40)(rng), 'k');
    for (char& c : key) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
    // Every third round uses time 0, so the plain schedule is tested along with the shifted one.
    const uint32_t time = round % 3 == 0 ? 0u : static_cast<uint32_t>(rng());

    std::vector<uint8_t> cipher = rc6encrypt(text, key, time);
    // The length is rounded up to whole blocks: 1 gives 16, 16 stays 16 and 17 gives 32.
    ASSERT_EQ(cipher.size(), (text.size() + 15) / 16 * 16);

    uint32_t words[4] = {};
    // Bytes are packed with the lowest first: "abcde" gives 0x64636261 and 0x65. The inner cast
    // keeps a character of 128 or more from being sign-extended over the other bytes of its word.
    for (size_t i = 0; i < key.size() && i < 16; ++i) words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(key[i])) << (8 * (i % 4));
    // The time is added to whole words after packing. Each sum wraps at 32 bits, so no carry
    // passes into the next word.
    for (uint32_t& w : words) w += time;
    services_test::ReferenceRC6Decrypt(services_test::ReferenceRC6Schedule(words), cipher);
    std::string expected = text;
    // The decryptor returns the zero padding too, so the expected text is padded to the same
    // length.
    expected.resize(cipher.size(), '\0');
    EXPECT_EQ(std::string(cipher.begin(), cipher.end()), expected) << "round " << round;
  }
}

TEST(Rc6, KeyBeyondSixteenCharactersAndTextBeyondItsZeroAreIgnored) {
  const std::string text = "<request data=\"1\"/>";
  EXPECT_EQ(rc6encrypt(text, "0123456789abcdefTAIL", 5), rc6encrypt(text, "0123456789abcdef", 5));
  // Only the sixteenth character differs here, which shows that it is the last one that counts.
  EXPECT_NE(rc6encrypt(text, "0123456789abcdeX", 5), rc6encrypt(text, "0123456789abcdef", 5));
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(rc6encrypt(std::string("abc\0def", 7), "k", 5), rc6encrypt("abc", "k", 5));
  EXPECT_EQ(rc6encrypt("abc", std::string("k\0zz", 4), 5), rc6encrypt("abc", "k", 5));
  EXPECT_TRUE(rc6encrypt("", "k", 5).empty());
  EXPECT_EQ(rc6encrypt(std::string(16, 'a'), "k", 5).size(), 16u);
  EXPECT_EQ(rc6encrypt(std::string(17, 'a'), "k", 5).size(), 32u);
}

TEST(Rc6, SameInputsSameCipherAnotherTimeAnotherCipher) {
  const std::string text = "<?xml version=\"1.0\"?><body><command data=\"close\"/></body>";
  EXPECT_EQ(rc6encrypt(text, "secret", 1000), rc6encrypt(text, "secret", 1000));
  // One second of difference is enough to change the cipher text; the line above shows that
  // nothing random goes into it.
  EXPECT_NE(rc6encrypt(text, "secret", 1000), rc6encrypt(text, "secret", 1001));
  // Identical blocks encrypt alike: there is no chaining.
  const auto twice = rc6encrypt(std::string(32, 'q'), "secret", 9);
  EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 16, twice.begin() + 16));
}

}  // namespace
