/*
 * Answers every feature query with an error and splits a 64-bit microsecond count into two 32-bit
 * halves.
 */
#include "Platform/component/system_services.h"

#include <chrono>

OSErr Gestalt(OSType selector, long* response) {
  (void)selector;
  (void)response;  // left as it was: callers keep their own default
  return gestaltUndefSelectorErr;
}

void Microseconds(UnsignedWide* microTickCount) {
  if (!microTickCount) return;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // A count of 2^32 + 5 gives hi 1 and lo 5.
  microTickCount->hi = uint32_t(uint64_t(us) >> 32);
  microTickCount->lo = uint32_t(uint64_t(us));
}
