#include "Services/settings/settings_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/prefs/preferences.h"

namespace zorl::receiver {
namespace {

// Open SettingsDefaultsBatch scopes, over all threads.
std::atomic<int> g_openBatches{0};

// Reads the key; an absent key gets the default stored and synchronised
// (at the end of the open batch, when there is one).
std::string ReadOrCreate(const char* name, std::string_view defaultText) {
  if (auto value = platform::PreferencesCopyAppValue(name)) return std::move(*value);
  platform::PreferencesSetAppValue(name, defaultText);
  if (g_openBatches.load() == 0) platform::PreferencesAppSynchronize();
  return std::string(defaultText);
}

// Longest prefix of at most maxBytes bytes that does not end inside a UTF-8
// character.
size_t WholeCharacterPrefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t end = maxBytes;
  // Step back over continuation bytes to the lead byte of the cut character.
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

void CopyTerminated(std::string_view text, std::span<char> buffer, size_t limit) {
  size_t capacity = std::min(buffer.size(), limit);
  if (capacity == 0) return;
  size_t n = WholeCharacterPrefix(text, capacity - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = '\0';
}

int ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;  // clamp, and stop growing
  }
  if (negative) value = -value;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void Store(const char* name, std::string_view text) {
  platform::PreferencesSetAppValue(name, text);
  platform::PreferencesAppSynchronize();
}

}  // namespace

char* GetProfStr(const char* name, std::span<char> buffer, const char* defaultText) {
  std::string value = ReadOrCreate(name, defaultText ? defaultText : "");
  CopyTerminated(value, buffer, kProfStrBufferSize);
  return buffer.data();
}

int SetProfStr(const char* name, const char* text) {
  Store(name, text ? text : "");
  return 0;
}

int GetProfInt(const char* name, int defaultValue) {
  std::string value = ReadOrCreate(name, std::to_string(defaultValue));
  char text[kProfIntBufferSize];
  CopyTerminated(value, text, sizeof text);
  if (text[0] == '\0') return defaultValue;
  return ParseLeadingInt(text);
}

int SetProfInt(const char* name, int value) {
  Store(name, std::to_string(value));
  return 0;
}

SettingsDefaultsBatch::SettingsDefaultsBatch() { g_openBatches.fetch_add(1); }

SettingsDefaultsBatch::~SettingsDefaultsBatch() {
  if (g_openBatches.fetch_sub(1) == 1) platform::PreferencesWritePending();
}

}  // namespace zorl::receiver
