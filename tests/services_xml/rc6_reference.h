// A reference RC6-32/20/b decryptor written from the published formulas,
// kept apart from the library's cipher so that each checks the other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace services_test {

// Round keys from the key given as c = key.size() 32-bit words.
std::vector<uint32_t> ReferenceRC6Schedule(std::span<const uint32_t> keyWords);
// Round keys from a key of b bytes (the published byte-key form).
std::vector<uint32_t> ReferenceRC6ScheduleBytes(std::span<const uint8_t> key);
// Decrypts whole 16-byte blocks in place.
void ReferenceRC6Decrypt(const std::vector<uint32_t>& S, std::span<uint8_t> blocks);
// Encrypts one 16-byte block in place (for the published vectors).
void ReferenceRC6Encrypt(const std::vector<uint32_t>& S, std::span<uint8_t, 16> block);

}  // namespace services_test
