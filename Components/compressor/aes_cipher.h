// AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys.
//
// A bare block primitive: each 16-byte block is transformed on its own
// (electronic code book), with no padding, no chaining and no key
// derivation. Callers that need confidentiality for more than one block must
// build a mode on top of it.
#pragma once

#include <cstdint>
#include <span>

struct aes_context {
  uint32_t erk[64];  // encryption round keys
  uint32_t drk[64];  // decryption round keys (equivalent inverse cipher)
  int32_t nr;        // rounds: 10, 12 or 14; 0 = no key
};

// Builds the process-wide tables; safe to call from several threads.
void aes_gen_tables();
// Keys ctx from keyBits / 8 bytes of key. Returns 0, or 1 for a size other
// than 128, 192 or 256 bits (or too few key bytes), leaving ctx untouched.
int aes_set_key(aes_context* ctx, const uint8_t* key, int keyBits);
void aes_encrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]);
void aes_decrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]);

class AES {
 public:
  // The key is a byte string of explicit length (published keys may begin
  // with a zero byte): its first min(keyBits / 8, key.size()) bytes, padded
  // with zero bytes to the key size. An unsupported size leaves the object
  // without a key: valid() is false and every operation fails.
  AES(std::span<const uint8_t> key, int keyBits);

  bool valid() const { return ctx_.nr != 0; }
  int keyBits() const { return keyBits_; }

  // Transform one block in place; false without a valid key.
  bool EncodeBlock(std::span<uint8_t, 16> block) const;
  bool DecodeBlock(std::span<uint8_t, 16> block) const;
  // Transform ceil(length / 16) whole blocks in place. The buffer must hold
  // length rounded up to 16 bytes (the last block is transformed whole);
  // otherwise nothing is touched and the result is false. A length of 0 or
  // less transforms nothing and succeeds.
  bool EncodeArray(std::span<uint8_t> buffer, int length) const;
  bool DecodeArray(std::span<uint8_t> buffer, int length) const;

 private:
  aes_context ctx_{};
  int keyBits_;
};
