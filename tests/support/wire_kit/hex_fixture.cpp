/*
 * Converts between hex text and bytes for fixtures and messages. ReadHexFixture loads the whole
 * file and leaves the syntax to ParseHex, whose std::invalid_argument passes through to the
 * caller.
 */
#include "tests/support/wire_kit/hex_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorl::wire {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes ParseHex(std::string_view text) {
  Bytes out;
  // Holds the first digit of a pair, or -1 between pairs. Blanks and comments leave it alone, so
  // "4 f" still gives the byte 4f.
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The inner loop stops on the newline, which the outer ++i then steps over.
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const int d = HexDigit(c);
    if (d < 0) throw std::invalid_argument(std::string("not a hex digit: '") + c + "'");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

Bytes ReadHexFixture(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read fixture " + path);
  std::stringstream s;
  s << in.rdbuf();
  return ParseHex(s.str());
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

}  // namespace zorl::wire
