// RC6-32/20/16 block encryption of request texts.
//
// The key is always four 32-bit words: the first 16 bytes of the key text,
// zero-padded, each word raised by a time value so that the same request
// sent at another time encrypts differently. Blocks are encrypted one by
// one, without chaining.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

constexpr int kRC6Rounds = 20;
constexpr int kRC6RoundKeys = 2 * kRC6Rounds + 4;
using RC6RoundKeys = std::array<uint32_t, kRC6RoundKeys>;

// Round keys from a 16-byte key whose four little-endian words are each
// raised by time (modulo 2^32) before the schedule mixes them.
void RC6_KeySchedule(std::span<const uint8_t, 16> key, uint32_t time, RC6RoundKeys& S);
// Encrypts one 16-byte block in place (four little-endian words).
void RC6_EncryptBlock(const RC6RoundKeys& S, std::span<uint8_t, 16> block);

// Encrypts the text up to its first zero byte, zero-padded to a whole
// number of 16-byte blocks. Only the first 16 bytes of the key text (up to
// its first zero byte) are used. An empty text gives no bytes.
std::vector<uint8_t> rc6encrypt(std::string_view text, std::string_view key, uint32_t time);
