// Small routines every component bundle carries: log hooks with nothing
// behind them, a millisecond clock and a decimal formatter. Results go by
// value or into the caller's storage; nothing here shares a buffer between
// callers.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::apple {

// Log hooks: the components log nothing.
void Write2Log(const char* text, int32_t number);
void Write2Log2(int32_t slice, const char* text, int32_t number);

// Milliseconds since the first call, plus 1 (so the first call answers 1),
// as a 32-bit value that wraps. The origin is taken once, safely from any
// thread.
uint32_t timeGetTime1();

// Decimal text of the value ('-' before negative values, "0" for zero),
// NUL-terminated in the caller's buffer, which it returns. A buffer too
// small for the text gets the empty text; an empty buffer is left alone.
char* myL2A(int32_t value, std::span<char> buffer);

}  // namespace zorl::apple
