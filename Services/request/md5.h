// MD5 message digest (RFC 1321), used for the relay-server password digest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  // Feeds more message bytes; ignored once the digest is final.
  void update(std::span<const uint8_t> input);
  // Applies the end-of-message padding and length; a second call does nothing.
  void finalize();
  bool finalized() const { return finalized_; }
  // The 16 digest bytes; all zero until finalize.
  std::span<const uint8_t, 16> digest() const { return digest_; }
  // The digest as 32 lower-case hexadecimal characters.
  std::string hexdigest() const;

  // The compression function over one 64-byte block.
  void transform(std::span<const uint8_t, 64> block);

 private:
  uint8_t buffer_[64];
  uint64_t bitCount_ = 0;
  uint32_t state_[4];
  uint8_t digest_[16];
  bool finalized_ = false;
};

// MD5 of the text's bytes as 32 lower-case hexadecimal characters.
std::string md5(std::string_view text);
