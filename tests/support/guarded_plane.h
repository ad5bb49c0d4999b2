// A plane area that holds exactly a kernel's documented footprint, with an
// inaccessible page right after its last byte (or right before its first),
// so that a kernel touching anything beyond the footprint faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/guard_buffer.h"

namespace zorl::test {

class GuardedPlane {
 public:
  // The footprint is lines first_line..last_line and columns
  // first_col..last_col around an origin sample, with the given pitch; line
  // and column numbers may be negative. Bytes between the end of one line's
  // columns and the start of the next stay accessible (they lie inside).
  GuardedPlane(int first_line, int last_line, int first_col, int last_col, int pitch, bool guard_before)
      : pitch_(pitch),
        first_(static_cast<std::ptrdiff_t>(first_line) * pitch + first_col),
        buffer_(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last_line) * pitch + last_col - first_ + 1),
                guard_before) {}

  // The sample at line 0, column 0: what the kernel is given.
  uint8_t* origin() { return buffer_.data() - first_; }
  uint8_t& at(int line, int col) { return origin()[static_cast<std::ptrdiff_t>(line) * pitch_ + col]; }
  int pitch() const { return pitch_; }

  // Every byte of the area gets pattern(line, col) as seen from the origin,
  // col in 0..pitch-1 (a byte left of column 0 is the end of the line above).
  template <typename F>
  void Fill(F pattern) {
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(i) + first_;
      // Floor division, so that negative offsets land on the right line.
      std::ptrdiff_t line = off / pitch_;
      if (off % pitch_ < 0) --line;
      const int col = static_cast<int>(off - line * pitch_);
      buffer_.data()[i] = static_cast<uint8_t>(pattern(static_cast<int>(line), col));
    }
  }

 private:
  int pitch_;
  std::ptrdiff_t first_;
  GuardBuffer buffer_;
};

}  // namespace zorl::test
