/*
 * Works out which instruction-set extensions the codec may use and how many processors the process
 * may run on. The first request for the mask reads cpuid, applies the environment override and
 * stores the result in one atomic; later requests only load it. The test hook passes the same once
 * flag before it stores, so a later first read cannot overwrite the test's mask.
 */
#include "Platform/cpu_features.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zorl::platform {

unsigned DetectCpuFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  unsigned mask = 0;
  if (edx & (1u << 25)) mask |= kCpuSSE;
  if (edx & (1u << 26)) mask |= kCpuSSE2;
  if (ecx & (1u << 0)) mask |= kCpuSSE3;
  // AVX2 needs the system to save the YMM registers: OSXSAVE set and XCR0
  // holding the SSE and AVX state bits.
  const bool osxsave = (ecx & (1u << 27)) != 0, avx = (ecx & (1u << 28)) != 0;
  // xgetbv raises an illegal instruction when OSXSAVE is clear, so that bit is tested before XCR0
  // is read.
  if (osxsave && avx) {
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    unsigned b7 = 0, c7 = 0, d7 = 0, a7 = 0;
    // The 6 is bits 1 and 2 of XCR0, and both must be set: a value of 3 fails the test.
    if ((xcr0_lo & 6u) == 6u && __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) && (b7 & (1u << 5))) {
      mask |= kCpuAVX2;
    }
  }
  return mask;
}

std::optional<unsigned> ParseCpuFeatureList(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  text = trim(text);
  if (text == "none") return 0u;
  if (text.empty()) return std::nullopt;
  unsigned mask = 0;
  // An empty item refuses the whole list: "sse," leaves empty text after the comma, which matches
  // no name.
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (item == "sse") {
      mask |= kCpuSSE;
    } else if (item == "sse2") {
      mask |= kCpuSSE2;
    } else if (item == "sse3") {
      mask |= kCpuSSE3;
    } else if (item == "avx2") {
      mask |= kCpuAVX2;
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

namespace {

std::atomic<unsigned> g_mask{0};
std::once_flag g_once;

void ReadFeaturesOnce() {
  unsigned mask = DetectCpuFeatures();
  if (const char* env = std::getenv("ZORL_CPU_FEATURES")) {
    if (auto parsed = ParseCpuFeatureList(env)) {
      // Keeps each parsed bit except AVX2, which survives only if it was detected: with mask 7, a
      // parsed 9 becomes 1.
      mask = *parsed & (~kCpuAVX2 | mask);
    } else {
      std::fprintf(stderr,
                   "ZORL_CPU_FEATURES=\"%s\" is not \"none\" or a comma list of sse, sse2, sse3, avx2; "
                   "using the processor's features\n",
                   env);
    }
  }
  g_mask.store(mask, std::memory_order_relaxed);
}

}  // namespace

unsigned CpuFeatures() {
  std::call_once(g_once, ReadFeaturesOnce);
  return g_mask.load(std::memory_order_relaxed);
}

void SetCpuFeaturesForTest(unsigned mask) {
  std::call_once(g_once, ReadFeaturesOnce);
  if (!(DetectCpuFeatures() & kCpuAVX2)) mask &= ~kCpuAVX2;
  g_mask.store(mask, std::memory_order_relaxed);
}

bool HasPrefetchForWrite() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 8)) != 0;
  }();
  return has;
}

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because it can hold fewer processors than are online; the
  // fallback returns at least 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace zorl::platform
