/*
 * Checks in-place AES encryption and decryption, on single blocks and on unchained arrays of
 * blocks, against published vectors and the openssl command. The vectors start as hex text, become
 * bytes, pass through an AES object keyed with a bit size, and return to hex for comparison.
 * Because the operations overwrite their buffer, a decryption that follows works on the ciphertext
 * just made and has to restore the input. Other cases cover key padding, length rounding, refused
 * key sizes and use from several threads.
 */
#include "Components/compressor/aes_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Reads two digits at a time, so "2b7e" gives 0x2b and 0x7e. Comparing i + 1 with the size drops
// an odd last digit and avoids the unsigned wrap that size() - 1 would have on an empty string.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  std::string s;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

// The key's hex length has to stay at bits / 4, as in 48 digits for 192, because a key of another
// length is padded or cut rather than refused.
struct BlockCase {
  const char* label;
  const char* key;
  int bits;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix B and Appendix C.1 to C.3.
const BlockCase kFips197[] = {
    {"B", "2b7e151628aed2a6abf7158809cf4f3c", 128, "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"C.1", "000102030405060708090a0b0c0d0e0f", 128, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", 192, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 256,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesCipher, Fips197BlocksEncryptAndDecryptBack) {
  for (const BlockCase& c : kFips197) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> key = Hex(c.key);
    AES aes(key, c.bits);
    ASSERT_TRUE(aes.valid());
    std::vector<uint8_t> block = Hex(c.plain);
    // The span has a fixed extent, so the vector must hold at least 16 bytes.
    ASSERT_TRUE(aes.EncodeBlock(std::span<uint8_t, 16>(block.data(), 16)));
    EXPECT_EQ(ToHex(block), c.cipher);
    ASSERT_TRUE(aes.DecodeBlock(std::span<uint8_t, 16>(block.data(), 16)));
    EXPECT_EQ(ToHex(block), c.plain);
  }
}

struct EcbCase {
  const char* label;
  const char* key;
  int bits;
  const char* cipher;
};

// NIST SP 800-38A F.1.1/F.1.2 (AES-128), F.1.3/F.1.4 (AES-192) and
// F.1.5/F.1.6 (AES-256): the same four plaintext blocks under each key.
const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const EcbCase kSp80038a[] = {
    {"F.1.1", "2b7e151628aed2a6abf7158809cf4f3c", 128,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"F.1.3", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 192,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"F.1.5", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 256,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

TEST(AesCipher, Sp80038aEcbThroughTheArrayOperations) {
  for (const EcbCase& c : kSp80038a) {
    SCOPED_TRACE(c.label);
    AES aes(Hex(c.key), c.bits);
    std::vector<uint8_t> buffer = Hex(kSp80038aPlain);
    // The length counts bytes, not blocks: 64 here. One call covers four blocks, so a chained mode
    // would differ from the second block on.
    ASSERT_TRUE(aes.EncodeArray(buffer, int(buffer.size())));
    EXPECT_EQ(ToHex(buffer), c.cipher);
    ASSERT_TRUE(aes.DecodeArray(buffer, int(buffer.size())));
    EXPECT_EQ(ToHex(buffer), kSp80038aPlain);
  }
}

TEST(AesCipher, KeyStringIsPaddedWithZerosOrCut) {
  const std::vector<uint8_t> shortKey = Hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> padded = shortKey;
  padded.resize(32, 0);
  // The first key has only 16 of the 32 bytes that 256 bits need; equal outputs show that the
  // missing ones count as zeros.
  AES fromShort(shortKey, 256), fromPadded(padded, 256);
  std::vector<uint8_t> a(16, 0x5A), b(16, 0x5A);
  ASSERT_TRUE(fromShort.EncodeBlock(std::span<uint8_t, 16>(a.data(), 16)));
  ASSERT_TRUE(fromPadded.EncodeBlock(std::span<uint8_t, 16>(b.data(), 16)));
  EXPECT_EQ(a, b);

  // A longer string is cut at the key size: bytes past 16 change nothing at 128 bits.
  std::vector<uint8_t> longKey = Hex("2b7e151628aed2a6abf7158809cf4f3cffeeddcc");
  // The first 16 of these 20 bytes are the Appendix B key, so the Appendix B ciphertext must come
  // out.
  AES cut(longKey, 128);
  std::vector<uint8_t> block = Hex("3243f6a8885a308d313198a2e0370734");
  ASSERT_TRUE(cut.EncodeBlock(std::span<uint8_t, 16>(block.data(), 16)));
  EXPECT_EQ(ToHex(block), "3925841d02dc09fbdc118597196a0b32");
}

TEST(AesCipher, ArraysTransformWholeBlocksWithinTheBuffer) {
  AES aes(Hex("000102030405060708090a0b0c0d0e0f"), 128);
  struct Row {
    // The length is rounded up to whole blocks: 17 needs 32 bytes, so a buffer of 32 passes and
    // one of 31 is refused. Zero and negative lengths succeed and change nothing.
    int length;
    size_t buffer;
    bool ok;
    size_t changed;  // bytes that the operation may change
  };
  const Row rows[] = {
      {17, 32, true, 32}, {16, 16, true, 16}, {0, 16, true, 0}, {-5, 16, true, 0},
      // A buffer shorter than the whole last block is refused untouched.
      {17, 31, false, 0}, {16, 15, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    // Larger than the buffer of any row, so the bytes behind the span act as guards that reveal a
    // write past its end.
    std::vector<uint8_t> data(48, 0xC3);
    std::vector<uint8_t> before = data;
    EXPECT_EQ(aes.EncodeArray(std::span<uint8_t>(data.data(), r.buffer), r.length), r.ok);
    for (size_t i = 0; i < data.size(); ++i) {
      if (i >= r.changed) {
        EXPECT_EQ(data[i], before[i]) << "byte " << i;
      }
    }
    if (r.changed) {
      // Every block in the range is transformed (equal input blocks give
      // equal output blocks: no chaining).
      EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 16), std::vector<uint8_t>(16, 0xC3));
      if (r.changed == 32) {
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, data.begin() + 16));
      }
      // The same length is rounded up in the same way, so decrypting with 17 restores both blocks.
      EXPECT_TRUE(aes.DecodeArray(std::span<uint8_t>(data.data(), r.buffer), r.length));
      EXPECT_EQ(data, before);
    }
  }
}

TEST(AesCipher, UnsupportedKeySizeFailsEveryOperation) {
  for (int bits : {100, 0, -128, 64, 512}) {
    SCOPED_TRACE(bits);
    // The key has the 32 bytes that the largest supported size needs, so bits alone makes the
    // object invalid.
    AES aes(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), bits);
    EXPECT_FALSE(aes.valid());
    std::vector<uint8_t> data(32, 7), before = data;
    EXPECT_FALSE(aes.EncodeBlock(std::span<uint8_t, 16>(data.data(), 16)));
    EXPECT_FALSE(aes.DecodeBlock(std::span<uint8_t, 16>(data.data(), 16)));
    EXPECT_FALSE(aes.EncodeArray(data, 32));
    EXPECT_FALSE(aes.DecodeArray(data, 32));
    EXPECT_EQ(data, before);
  }
  aes_context ctx{};
  const uint8_t key[32] = {};
  // Here 1 reports a refused size, with the round count nr at 0, and 0 reports success. A 192-bit
  // key gives 12 rounds.
  EXPECT_EQ(aes_set_key(&ctx, key, 100), 1);
  EXPECT_EQ(ctx.nr, 0);
  EXPECT_EQ(aes_set_key(&ctx, key, 192), 0);
  EXPECT_EQ(ctx.nr, 12);
}

// Runs openssl on data with the key; empty when openssl is not there.
std::vector<uint8_t> OpenSslEcb(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, bool decrypt) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process ID keeps test processes running at the same time apart. Calls within one process
  // share the names, so they must not overlap.
  const std::string in = (dir / ("aes_in_" + std::to_string(::getpid()))).string();
  const std::string out = in + ".out";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // The key's length picks the cipher, 24 bytes giving aes-192-ecb. Without -nopad openssl would
  // append a padding block when encrypting, and the sizes would no longer match.
  const std::string cmd = "openssl enc -aes-" + std::to_string(key.size() * 8) + "-ecb -nopad " +
                          (decrypt ? "-d " : "") + "-K " + ToHex(key) + " -in " + in + " -out " + out +
                          " 2>/dev/null";
  std::vector<uint8_t> result;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    result.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return result;
}

TEST(AesCipher, AgreesWithOpenSslOnRandomKeysAndBuffers) {
  ASSERT_EQ(std::system("command -v openssl >/dev/null"), 0) << "openssl is needed (./test.sh installs it)";
  std::mt19937 rng(20261213);
  for (int bits : {128, 192, 256}) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(testing::Message() << bits << " bits, trial " << trial);
      // Sizes run from 16 to 640 bytes in whole blocks, which openssl requires with -nopad.
      std::vector<uint8_t> key(size_t(bits / 8)), data(16 * (1 + rng() % 40));
      for (auto& b : key) b = uint8_t(rng());
      for (auto& b : data) b = uint8_t(rng());
      AES aes(key, bits);
      std::vector<uint8_t> ours = data;
      ASSERT_TRUE(aes.EncodeArray(ours, int(ours.size())));
      EXPECT_EQ(ours, OpenSslEcb(key, data, false));
      std::vector<uint8_t> back = ours;
      ASSERT_TRUE(aes.DecodeArray(back, int(back.size())));
      EXPECT_EQ(back, data);
      EXPECT_EQ(OpenSslEcb(key, ours, true), data);
    }
  }
}

TEST(AesCipher, ObjectsKeyedInParallelAgree) {
  const std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f");
  // Sized before the threads start and not resized while they run, so each thread can write its
  // own element without a lock.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      AES aes(key, 128);
      std::vector<uint8_t> block = Hex("00112233445566778899aabbccddeeff");
      aes.EncodeBlock(std::span<uint8_t, 16>(block.data(), 16));
      results[size_t(i)] = ToHex(block);
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "69c4e0d86a7b0430d8cdb78070b4c55a");
}

}  // namespace
