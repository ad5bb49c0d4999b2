// A kernel argument's documented footprint inside a buffer that ends (or
// starts) next to an inaccessible page, at a chosen alignment and pitch.
//
// The footprint is lines l0..l1 and columns c0..c1 around an origin, with a
// signed pitch. The buffer holds the footprint's whole span plus up to 15
// slack bytes that let the origin take any alignment; with the guard after,
// the slack lies at the end, so for one alignment in 16 the footprint's last
// byte touches the guard page (with the guard before, its first byte). Every
// byte outside the footprint is a canary: a kernel that writes one changes a
// byte it must not touch, which Canaries() finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/guard_buffer.h"

namespace zorl::checkasm {

enum class Guard { kAfter, kBefore };

// How buffers are filled: random bytes, or the extremes the kernels must
// survive.
enum class Fill { kRandom, kZero, kMax, kExtremes, kNearExtremes, kCount };

class GuardedArea {
 public:
  GuardedArea(int l0, int l1, int c0, int c1, int pitch, int align, Guard guard);
  // A contiguous run of bytes (a byte block or a 16-bit block), 16-byte
  // aligned unless align says otherwise.
  static GuardedArea Contiguous(int bytes, Guard guard, int align = 0) {
    return GuardedArea(0, 0, 0, bytes - 1, bytes > 0 ? bytes : 1, align, guard);
  }

  uint8_t* origin() { return origin_; }
  int16_t* origin16() { return reinterpret_cast<int16_t*>(origin_); }
  uint8_t& at(int line, int col) { return origin_[static_cast<std::ptrdiff_t>(line) * pitch_ + col]; }
  int pitch() const { return pitch_; }

  // Fills the whole buffer, footprint and canaries.
  void FillBytes(std::mt19937& rng, Fill kind);
  // Fills the footprint with 16-bit values drawn from lo..hi (the area must
  // be a contiguous run of an even byte count at an even address).
  void FillShorts(std::mt19937& rng, int lo, int hi);
  // Takes the other area's bytes (same geometry).
  void CopyFrom(const GuardedArea& other);
  bool SameBytes(const GuardedArea& other) const;
  // Bytes outside the footprint that differ from the snapshot.
  int Canaries(const std::vector<uint8_t>& snapshot) const;
  std::vector<uint8_t> Snapshot() const { return {data_, data_ + size_}; }

 private:
  int pitch_;
  std::size_t size_;
  zorl::test::GuardBuffer buffer_;
  uint8_t* data_;
  uint8_t* origin_;
  std::vector<bool> footprint_;
};

}  // namespace zorl::checkasm
