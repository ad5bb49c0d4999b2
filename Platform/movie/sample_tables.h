// What a media's sample table atoms are built from: descriptions, chunks,
// decode durations and sync samples, kept as runs so that long sound tracks
// stay small in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace zorl::platform {

struct ChunkEntry {
  uint64_t offset;       // in the movie file
  uint32_t samples;
  uint32_t sampleSize;   // every sample of a chunk has the same size
  uint32_t description;  // 1-based index into the descriptions
};

struct DurationRun {
  uint32_t count;
  uint32_t duration;
};

struct SyncRun {
  uint64_t first;  // 1-based sample number
  uint64_t count;
};

class SampleTables {
 public:
  // The 1-based index of this description: the previous one when the bytes
  // are the same, else a new entry.
  uint32_t DescriptionIndex(const std::vector<uint8_t>& bytes);
  void AddChunk(uint64_t offset, uint32_t samples, uint32_t sampleSize, uint32_t description,
                uint32_t duration, bool sync);

  const std::vector<std::vector<uint8_t>>& descriptions() const { return descriptions_; }
  const std::vector<ChunkEntry>& chunks() const { return chunks_; }
  const std::vector<DurationRun>& durations() const { return durations_; }
  const std::vector<SyncRun>& syncs() const { return syncs_; }
  uint64_t sampleCount() const { return sampleCount_; }
  uint64_t syncCount() const { return syncCount_; }
  int64_t duration() const { return duration_; }

 private:
  std::vector<std::vector<uint8_t>> descriptions_;
  std::vector<ChunkEntry> chunks_;
  std::vector<DurationRun> durations_;
  std::vector<SyncRun> syncs_;
  uint64_t sampleCount_ = 0;
  uint64_t syncCount_ = 0;
  int64_t duration_ = 0;
};

}  // namespace zorl::platform
