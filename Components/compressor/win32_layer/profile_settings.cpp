/*
 * Reads and writes settings as text in the application's preferences, converting between Mac Roman
 * and UTF-8 on the way. Reads go through ReadOrStore, which writes the default back when the key
 * is missing, so a getter can change the store. Writes go through Store, which synchronises at
 * once. Integers are kept as decimal text and parsed again on reading, so the string and integer
 * calls share the same keys.
 */
#include "Components/compressor/win32_layer/profile_settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/prefs/mac_roman.h"
#include "Platform/prefs/preferences.h"

namespace zorl::bundle {
namespace {

std::string_view OrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

void Store(std::string_view key, std::string_view value) {
  platform::PreferencesSetAppValue(platform::MacRomanToUtf8(key), platform::MacRomanToUtf8(value));
  platform::PreferencesAppSynchronize();
}

// The key's value in Mac Roman; a missing key gets the default stored.
// A key the store cannot hold (empty) is never stored.
std::string ReadOrStore(std::string_view key, std::string_view defaultValue) {
  if (key.empty()) return std::string(defaultValue);
  if (auto value = platform::PreferencesCopyAppValue(platform::MacRomanToUtf8(key))) {
    return platform::Utf8ToMacRoman(*value);
  }
  // The key exists from here on, so a later read with another default gets this one.
  Store(key, defaultValue);
  return std::string(defaultValue);
}

void CopyTerminated(std::string_view text, std::span<char> out, size_t limit) {
  // One byte is kept for the zero: a limit of 100 leaves 99 for text. With no room at all nothing
  // is written, not even the zero.
  size_t capacity = std::min(out.size(), limit);
  if (capacity == 0) return;
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

// "%d" conversion: blanks, an optional sign, digits. No digits gives the
// default; a value beyond int is clamped.
int ReadDecimal(std::string_view text, int defaultValue) {
  size_t i = 0;
  while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return defaultValue;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capped in each round, so value * 10 cannot overflow however many digits follow. The cap,
    // 2147483648, is one above INT_MAX so that its negative is exactly INT_MIN; the positive value
    // is clamped to 2147483647 below.
    value = std::min(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
  }
  return int(std::clamp(negative ? -value : value, (long long)INT_MIN, (long long)INT_MAX));
}

int ReadProfInt(const char* key, int defaultValue) {
  std::string value = ReadOrStore(OrEmpty(key), std::to_string(defaultValue));
  char text[kProfValueBytes];
  CopyTerminated(value, text, sizeof text);
  return ReadDecimal(text, defaultValue);
}

}  // namespace

void GetProfStr(const char* key, std::span<char> out, const char* defaultValue) {
  CopyTerminated(ReadOrStore(OrEmpty(key), OrEmpty(defaultValue)), out, kProfValueBytes);
}

void SetProfStr(const char* key, const char* value) {
  // Tested before Store, whose string_view parameter must not be built from a null key.
  if (OrEmpty(key).empty()) return;
  Store(key, OrEmpty(value));
}

int GetProfInt(const char* key, int defaultValue) { return ReadProfInt(key, defaultValue); }

void SetProfInt(const char* key, int value) {
  if (OrEmpty(key).empty()) return;
  Store(key, std::to_string(value));
}

char* GetProfileString(const char*, const char* key, const char* defaultValue, std::span<char> out) {
  CopyTerminated(ReadOrStore(OrEmpty(key), OrEmpty(defaultValue)), out, out.size());
  return out.data();
}

const char* WriteProfileString(const char*, const char* key, const char* value) {
  SetProfStr(key, value);
  return value;
}

int GetProfileInt(const char*, const char* key, int defaultValue) { return ReadProfInt(key, defaultValue); }

}  // namespace zorl::bundle
