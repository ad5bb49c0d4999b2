// A contiguous array of exactly n elements with an inaccessible page right
// after its last element (or right before its first), for kernels whose
// footprint is a whole contiguous block, window or grid. Run a kernel once
// with each side guarded to catch reads past either end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "tests/support/guard_buffer.h"

namespace zorl::test {

template <typename T>
class GuardedArray {
 public:
  GuardedArray(std::size_t n, bool guard_before) : n_(n), buffer_(n * sizeof(T), guard_before) {}

  T* data() { return reinterpret_cast<T*>(buffer_.data()); }
  std::size_t size() const { return n_; }
  std::span<T> span() { return {data(), n_}; }
  T& operator[](std::size_t i) { return data()[i]; }

  // Copies values (at most size() of them) to the start of the array.
  template <typename Range>
  void Assign(const Range& values) {
    std::copy_n(std::begin(values), std::min<std::size_t>(n_, std::size(values)), data());
  }

 private:
  std::size_t n_;
  GuardBuffer buffer_;
};

// Both guard positions, for parameterising a test over them.
inline constexpr bool kGuardSides[] = {false, true};

}  // namespace zorl::test
