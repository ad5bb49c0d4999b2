// Hand-written byte fixtures: hexadecimal digit pairs, free spacing, and
// comments from '#' to the end of a line.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/wire_kit/le_bytes.h"

namespace zorl::wire {

// The bytes the text spells; throws std::invalid_argument on a character
// that is not a hex digit or an odd number of digits.
Bytes ParseHex(std::string_view text);

// The bytes of a fixture file; throws std::runtime_error when it cannot be
// read.
Bytes ReadHexFixture(const std::string& path);

// The bytes as lower-case hex pairs separated by blanks, for messages.
std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace zorl::wire
