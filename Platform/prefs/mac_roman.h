// Mac Roman text, the single-byte character set of the classic Mac OS.
//
// The application preferences hold Unicode text (UTF-8 on disk); callers
// that work in Mac Roman bytes convert on the way in and out. Bytes 0x00 to
// 0x7F are ASCII and map to themselves; 0x80 to 0xFF map to the characters
// that iconv's MACINTOSH character set gives them, so every byte value
// survives a round trip.
#pragma once

#include <string>
#include <string_view>

namespace zorl::platform {

// UTF-8 form of Mac Roman bytes.
std::string MacRomanToUtf8(std::string_view macRoman);

// Mac Roman form of UTF-8 text. A character that Mac Roman lacks, and every
// byte of a malformed UTF-8 sequence, becomes '?'.
std::string Utf8ToMacRoman(std::string_view utf8);

}  // namespace zorl::platform
