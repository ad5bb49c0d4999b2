// A bare codec instance in a memory pool of a chosen size, for the filters
// that take their work planes from the instance's pool, plus small picture
// helpers shared by the filter tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/common/memory_pool.h"

namespace zorl::test {

class PooledInstance {
 public:
  // A pool with room for the instance record and spareBytes more.
  explicit PooledInstance(int32_t spareBytes) {
    ClipTableInit();
    const int32_t poolBytes = static_cast<int32_t>(sizeof(CodecMemoryPool)) + 2048 +
                              CodecAligned(sizeof(_CodecInstanceStruct)) + spareBytes;
    block_ = std::aligned_alloc(1024, (static_cast<std::size_t>(poolBytes) + 1023) / 1024 * 1024);
    if (block_ != nullptr && CodecInitMemory(block_, poolBytes) > 0)
      inst_ = CodecCreateInstance(CodecPoolOf(block_), 0);
  }
  ~PooledInstance() { std::free(block_); }
  PooledInstance(const PooledInstance&) = delete;
  PooledInstance& operator=(const PooledInstance&) = delete;

  _CodecInstanceStruct* get() { return inst_; }
  // Bytes the pool has free, to see that a call returned what it took.
  int32_t FreeBytes() const { return CodecPoolOf(block_)->FreeTotal; }

 private:
  void* block_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
};

inline std::vector<uint8_t> NoisePlane(int32_t width, int32_t rows, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> p(static_cast<std::size_t>(width) * rows);
  for (auto& v : p) v = static_cast<uint8_t>(d(rng));
  return p;
}

// Mean square difference of neighbouring samples along rows: how rough a
// plane is.
inline double Roughness(const std::vector<uint8_t>& p, int32_t width, int32_t rows) {
  double s = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 1; x < width; ++x) {
      const double d = double(p[std::size_t(y) * width + x]) - p[std::size_t(y) * width + x - 1];
      s += d * d;
      ++n;
    }
  return n ? s / n : 0;
}

}  // namespace zorl::test
