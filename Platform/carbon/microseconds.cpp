/*
 * Answers the time from a replaceable function pointer, or from CLOCK_MONOTONIC while that pointer
 * is null; the pointer is atomic, so readers take no lock.
 */
#include "Platform/carbon/microseconds.h"

#include <atomic>
#include <ctime>

namespace zorl::platform {
namespace {

std::atomic<uint64_t (*)()> g_source{nullptr};

uint64_t MonotonicMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The division drops the part below a microsecond: 2 s and 500999 ns give 2000500.
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

uint64_t Microseconds64() {
  auto source = g_source.load(std::memory_order_acquire);
  return source ? source() : MonotonicMicroseconds();
}

void SetMicrosecondsSourceForTest(uint64_t (*source)()) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace zorl::platform
