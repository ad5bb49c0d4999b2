/*
 * Records samples chunk by chunk, folding equal durations and adjoining sync samples into runs
 * while keeping the totals in step.
 */
#include "Platform/movie/sample_tables.h"

namespace zorl::platform {

uint32_t SampleTables::DescriptionIndex(const std::vector<uint8_t>& bytes) {
  // Only the last entry is compared, so descriptions A, B, A get indexes 1, 2, 3.
  if (descriptions_.empty() || descriptions_.back() != bytes) descriptions_.push_back(bytes);
  return uint32_t(descriptions_.size());
}

void SampleTables::AddChunk(uint64_t offset, uint32_t samples, uint32_t sampleSize, uint32_t description,
                            uint32_t duration, bool sync) {
  chunks_.push_back({offset, samples, sampleSize, description});
  if (!durations_.empty() && durations_.back().duration == duration &&
      uint64_t(durations_.back().count) + samples <= UINT32_MAX) {
    durations_.back().count += samples;
  } else {
    durations_.push_back({samples, duration});
  }
  if (sync) {
    // A run of samples 1 to 3 grows only if the new chunk starts at 1 + 3 = 4.
    const uint64_t first = sampleCount_ + 1;
    if (!syncs_.empty() && syncs_.back().first + syncs_.back().count == first) {
      syncs_.back().count += samples;
    } else {
      syncs_.push_back({first, samples});
    }
    syncCount_ += samples;
  }
  sampleCount_ += samples;
  duration_ += int64_t(samples) * duration;
}

}  // namespace zorl::platform
