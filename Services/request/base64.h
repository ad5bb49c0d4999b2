// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) of the
// encrypted request bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

extern const char base64_chars[66];

std::string base64_encode(std::span<const uint8_t> bytes);
