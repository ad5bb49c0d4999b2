// The bundle's settings on the application's preferences. Keys and values
// are Mac Roman text in the callers' buffers and Unicode in the store; keys
// are used as they are (no prefix). Reading a key that does not exist
// stores the caller's default under it. Used from one thread.
#pragma once

#include <cstddef>
#include <span>

namespace zorl::bundle {

// Values are read into at most this many bytes, the zero included.
constexpr size_t kProfValueBytes = 100;

// Copies the key's value, or (when the key is missing) the default, which is
// then stored, into out: at most min(out.size(), 100) - 1 bytes and a zero.
void GetProfStr(const char* key, std::span<char> out, const char* defaultValue);
void SetProfStr(const char* key, const char* value);
// The value read as "%d" text; an empty or unreadable value gives the
// default; a missing key stores the default as "%d" text.
int GetProfInt(const char* key, int defaultValue);
void SetProfInt(const char* key, int value);

// The same with the Win32 profile arguments; the section is ignored and
// GetProfileString fills the whole of out (its caller's size).
char* GetProfileString(const char* section, const char* key, const char* defaultValue, std::span<char> out);
const char* WriteProfileString(const char* section, const char* key, const char* value);
int GetProfileInt(const char* section, const char* key, int defaultValue);

}  // namespace zorl::bundle
