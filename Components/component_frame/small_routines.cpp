/*
 * Supplies log hooks without output, a clock counted from its first use and an integer formatter
 * that collects digits backwards and then reverses them.
 */
#include "Components/component_frame/small_routines.h"

#include <cstdio>

#include "Platform/component/system_services.h"

namespace zorl::apple {

namespace {

uint64_t MicrosecondsNow() {
  UnsignedWide now{};
  Microseconds(&now);
  return (uint64_t(now.hi) << 32) | now.lo;
}

}  // namespace

void Write2Log(const char*, int32_t) {}

void Write2Log2(int32_t slice, const char* text, int32_t) {
  char line[256];
  std::snprintf(line, sizeof line, "SLICE[%d]: %s", int(slice), text ? text : "");
  (void)line;
}

uint32_t timeGetTime1() {
  static const uint64_t origin = MicrosecondsNow();  // initialised once, under the run time's guard
  // 2500 microseconds after the origin gives 2 + 1 = 3.
  return uint32_t((MicrosecondsNow() - origin) / 1000 + 1);
}

char* myL2A(int32_t value, std::span<char> buffer) {
  if (buffer.empty()) return buffer.data();
  // The longest text, -2147483648, takes 11 characters.
  char digits[12];
  int n = 0;
  // Negated in 64 bits, because the magnitude of INT32_MIN does not fit in 32.
  int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  // The extra byte is the NUL: -42 needs a buffer of 4.
  if (size_t(n) + 1 > buffer.size()) {
    buffer[0] = '\0';
    return buffer.data();
  }
  for (int i = 0; i < n; ++i) buffer[size_t(i)] = digits[n - 1 - i];
  buffer[size_t(n)] = '\0';
  return buffer.data();
}

}  // namespace zorl::apple
