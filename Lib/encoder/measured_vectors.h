// A memory of the candidate vectors a block search has measured.
#pragma once

#include <cstdint>

namespace zorl::search {

// The vectors one block search has measured. With a bias that is not
// negative a vector measured before is never taken again: it was either
// taken, and the cost is now at most its error, or refused, and the cost
// has only fallen since, so a search may refuse it unmeasured. A quarter of
// a 32x32 region's candidates repeat one another (its macroblocks'
// vectors, their means, the diamond's points about a centre it visited
// before), and each is a 16-block measure.
// Each vector is kept in the one entry a hash of it picks, replacing what
// that entry held: a vector so replaced is measured again if it comes
// back, which costs a measure and changes nothing else.
class MeasuredVectors {
 public:
  MeasuredVectors() {
    for (uint32_t& key : keys_) key = kEmpty;
  }
  // Whether (vx, vy), both within 13 bits, is held as measured; if not, it
  // is held from now on.
  bool Repeat(int32_t vx, int32_t vy) {
    const uint32_t key = static_cast<uint32_t>(vx) << 16 | static_cast<uint32_t>(vy);
    uint32_t& entry = keys_[(key * 0x9E3779B1u) >> (32 - kBits)];
    if (entry == key) return true;
    entry = key;
    return false;
  }

 private:
  static constexpr int32_t kBits = 6;
  // No vector within 13 bits has this key.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  uint32_t keys_[1 << kBits];
};

}  // namespace zorl::search
