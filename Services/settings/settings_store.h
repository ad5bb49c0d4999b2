// The receiver's persistent settings: string values in the application's
// preferences, integers as decimal text. Reading a key that does not exist
// stores the caller's default under it, so after one run the preferences hold
// every key the program asked for. Every write is on disk when the call
// returns. Safe from any thread.
#pragma once

#include <cstddef>
#include <span>

namespace zorl::receiver {

// Callers' string buffers hold this many bytes, the zero included.
constexpr size_t kProfStrBufferSize = 512;
// Integers are read from at most this many bytes of text, the zero included.
constexpr size_t kProfIntBufferSize = 100;

// Copies the key's value (or, when the key is absent, the default, which is
// then stored) into the buffer and returns the buffer. At most
// min(buffer size, 512) - 1 bytes are copied, cut at a whole UTF-8
// character, and the text is always zero-terminated.
char* GetProfStr(const char* name, std::span<char> buffer, const char* defaultText);
int SetProfStr(const char* name, const char* text);

// The value read like atoi (leading blanks and a sign accepted, reading stops
// at the first non-digit, no digits read as 0, out-of-range values clamped);
// an empty value gives the default; an absent key stores the default.
int GetProfInt(const char* name, int defaultValue);
int SetProfInt(const char* name, int value);

// While one of these lives (on any thread), the defaults that reads of
// absent keys store are kept in memory, readable at once, and written
// together when the last one ends: start-up reads dozens of absent keys in a
// row, and a write per key would rewrite the whole file each time. Values
// set with SetProfStr and SetProfInt still reach the disk before the call
// returns (taking the gathered defaults with them). Scope one to a phase
// that cannot end the process, or the defaults it gathered are lost.
class SettingsDefaultsBatch {
 public:
  SettingsDefaultsBatch();
  ~SettingsDefaultsBatch();
  SettingsDefaultsBatch(const SettingsDefaultsBatch&) = delete;
  SettingsDefaultsBatch& operator=(const SettingsDefaultsBatch&) = delete;
};

}  // namespace zorl::receiver
