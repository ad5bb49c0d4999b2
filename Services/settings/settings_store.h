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

}  // namespace zorl::receiver
