/*
 * Encodes bytes as padded base64 text: each group of three bytes becomes four characters of 6
 * bits, and empty input gives an empty string.
 */
#include "Services/request/base64.h"

const char base64_chars[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t pos = 0;
  for (; pos + 3 <= bytes.size(); pos += 3) {
    const uint32_t v = static_cast<uint32_t>(bytes[pos]) << 16 | static_cast<uint32_t>(bytes[pos + 1]) << 8 | bytes[pos + 2];
    out += base64_chars[v >> 18];
    out += base64_chars[(v >> 12) & 63];
    out += base64_chars[(v >> 6) & 63];
    out += base64_chars[v & 63];
  }
  const size_t rest = bytes.size() - pos;
  if (rest) {
    // The missing low bytes count as zero: the single byte 0x4D gives indexes 19 and 16, so
    // "TQ==", while two bytes give three characters and one "=".
    uint32_t v = static_cast<uint32_t>(bytes[pos]) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(bytes[pos + 1]) << 8;
    out += base64_chars[v >> 18];
    out += base64_chars[(v >> 12) & 63];
    out += rest == 2 ? base64_chars[(v >> 6) & 63] : base64_chars[64];
    out += base64_chars[64];
  }
  return out;
}
