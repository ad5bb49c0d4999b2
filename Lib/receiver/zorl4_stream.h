// The bit stream of a ZORL4 plane section and the scratch area its readers
// share. Both are bounded: a read past the section's stated length or past
// the bytes given, and a scratch request beyond the work area, are failures
// the plane decoder turns into a refused frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorl::receiver {

// Bit i of the stream is bit (i mod 8) of byte (i div 8): least significant
// bit first within each byte.
struct Zorl4Bits {
  std::span<const uint8_t> bytes;  // the bit stream, after the section's length word
  uint64_t limit = 0;              // bits that may be read (at most 8 x bytes.size())
  uint64_t pos = 0;                // bits read so far
  bool failed = false;             // a read went past limit; sticky

  Zorl4Bits() = default;
  Zorl4Bits(std::span<const uint8_t> b, uint64_t limitBits)
      : bytes(b), limit(limitBits < 8 * static_cast<uint64_t>(b.size()) ? limitBits : 8 * b.size()) {}

  // The next bit; 0 (and failed set) once the limit is reached.
  uint32_t Bit() {
    if (pos >= limit) {
      failed = true;
      return 0;
    }
    const uint32_t b = (bytes[pos >> 3] >> (pos & 7)) & 1u;
    ++pos;
    return b;
  }
};

// A stack of scratch blocks over one area: Take hands out the next aligned
// block, Release returns everything taken since a Mark.
class Zorl4Scratch {
 public:
  Zorl4Scratch() = default;
  explicit Zorl4Scratch(std::span<uint8_t> area) : area_(area) {}

  // count objects of T, aligned for T (and to 16 bytes); null when the area
  // cannot hold them.
  template <typename T>
  T* Take(uint64_t count) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(area_.data());
    const uint64_t start = ((base + used_ + 15) & ~static_cast<uintptr_t>(15)) - base;
    if (start > area_.size() || count > (area_.size() - start) / sizeof(T)) return nullptr;
    used_ = start + count * sizeof(T);
    return reinterpret_cast<T*>(area_.data() + start);
  }
  size_t Mark() const { return used_; }
  void Release(size_t mark) {
    if (mark < used_) used_ = mark;
  }

 private:
  std::span<uint8_t> area_;
  size_t used_ = 0;
};

}  // namespace zorl::receiver
