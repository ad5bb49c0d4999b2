/*
 * Converts between the preference map and its text form. Writing escapes each key and value, so a
 * raw "=" can only be the separator and a raw line feed can only end a record; parsing relies on
 * this to split the bytes into lines before it decodes anything. ParseLine and ReadEscaped share
 * one position, which moves along the line from key to value.
 */
#include "Platform/prefs/preferences_file.h"

#include <optional>
#include <string_view>

namespace zorl::platform {
namespace {

// Bytes from 0x80 up pass unescaped, so UTF-8 text stays as it is. The backslash must be escaped,
// or a value holding the text \x41 would be read back as "A".
bool NeedsEscape(uint8_t c) { return c < 0x20 || c == 0x7f || c == '\\' || c == '='; }

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = uint8_t(text[i]);
    if (!NeedsEscape(c)) continue;
    out.append(text, plain, i - plain);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    plain = i + 1;
  }
  out.append(text, plain, text.size() - plain);
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads escaped text from line[pos] up to the stop byte (or the end when
// stop is 0). Returns nothing for a broken escape.
std::optional<std::string> ReadEscaped(std::span<const uint8_t> line, size_t& pos, uint8_t stop) {
  std::string out;
  while (pos < line.size()) {
    // The run up to the next stop byte or escape, copied at once.
    size_t end = pos;
    while (end < line.size() && line[end] != '\\' && !(stop && line[end] == stop)) ++end;
    out.append(reinterpret_cast<const char*>(line.data() + pos), end - pos);
    pos = end;
    if (pos == line.size()) break;
    uint8_t c = line[pos];
    // Leaves pos on the stop byte; ParseLine steps over it.
    if (stop && c == stop) return out;
    if (c == '\\') {
      // The length test comes first, so the three bytes after the backslash are there to index.
      if (line.size() - pos < 4 || line[pos + 1] != 'x') return std::nullopt;
      int hi = HexDigit(line[pos + 2]);
      int lo = HexDigit(line[pos + 3]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      pos += 4;
      continue;
    }
    out += char(c);
    ++pos;
  }
  if (stop) return std::nullopt;  // the separator never came
  return out;
}

bool ParseLine(std::span<const uint8_t> line, PreferenceMap& values) {
  size_t pos = 0;
  auto key = ReadEscaped(line, pos, '=');
  if (!key || key->empty()) return false;
  ++pos;  // the "="
  // With no stop byte a raw "=" belongs to the value: "a=b=c" gives key "a" and value "b=c".
  auto value = ReadEscaped(line, pos, 0);
  if (!value) return false;
  // When a key occurs twice, the later line wins.
  values.insert_or_assign(std::move(*key), std::move(*value));
  return true;
}

}  // namespace

PreferencesParse ParsePreferences(std::span<const uint8_t> bytes) {
  PreferencesParse result;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    auto line = bytes.subspan(start, i - start);
    if (!line.empty() && !ParseLine(line, result.values)) ++result.damagedLines;
    start = i + 1;
  }
  // For "a=1\nb=2" start ends at 4 and the size is 7: the tail is flagged and "b" is not stored.
  result.unfinishedTail = start < bytes.size();
  return result;
}

std::string SerializePreferences(const PreferenceMap& values) {
  std::string out;
  size_t plainSize = 0;
  // The 2 is for "=" and the line feed. Each escaped byte takes 3 more, which the string grows
  // for.
  for (const auto& [key, value] : values) plainSize += key.size() + value.size() + 2;
  out.reserve(plainSize);
  for (const auto& [key, value] : values) {
    AppendEscaped(out, key);
    out += '=';
    AppendEscaped(out, value);
    out += '\n';
  }
  return out;
}

}  // namespace zorl::platform
