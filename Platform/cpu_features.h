// Processor features that select the codec's kernels.
//
// The codec asks once per process which instruction-set extensions the
// processor offers. The environment variable ZORL_CPU_FEATURES overrides the
// answer ("none", or a comma list of "sse", "sse2", "sse3", "avx2") so that
// tests and benchmarks can force the portable kernels or any mix of processor
// forms. AVX2 is granted only where the processor has it: an override never
// installs a form that would stop the process with an illegal instruction.
#pragma once

#include <optional>
#include <string_view>

namespace zorl::platform {

enum CpuFeature : unsigned {
  kCpuSSE = 1u << 0,
  kCpuSSE2 = 1u << 1,
  kCpuSSE3 = 1u << 2,
  // AVX2 with the YMM state saved by the system (XGETBV).
  kCpuAVX2 = 1u << 3,
};

// Features reported by the processor itself (cpuid).
unsigned DetectCpuFeatures();

// Parses an override such as "sse,sse2,avx2". Returns nothing for text that is not
// "none" or a list of known feature names.
std::optional<unsigned> ParseCpuFeatureList(std::string_view text);

// The feature mask in force: the override when set and valid (its avx2 kept
// only where the processor has it), otherwise the processor's answer. Read once; later calls return the same mask unless a
// test replaced it.
unsigned CpuFeatures();

// Test hook: replaces the mask in force (avx2 kept only where the processor
// has it). Not for concurrent use.
void SetCpuFeaturesForTest(unsigned mask);

// Whether the processor has prefetchw, which asks for a line ahead of a
// write (cpuid's PRFCHW bit). Read once. Only a hint: it changes no result,
// so the feature override leaves it alone.
bool HasPrefetchForWrite();

// Processors this process may run on, read afresh at each call (the
// OpenMP run times differ: one caches the count when it starts).
int ProcessorCount();

}  // namespace zorl::platform
