/*
 * Places a rectangle of bytes in a buffer so that its origin has a chosen address modulo 16, and
 * maps which bytes belong to it. The constructor fixes origin and map; fills, copies and
 * comparisons then go by raw buffer position. To find stray writes, fill, take a snapshot, run the
 * kernel, then count changes.
 */
#include "tests/checkasm/guarded_area.h"

#include <algorithm>
#include <cstring>

namespace zorl::checkasm {

namespace {

std::ptrdiff_t LineStart(int line, int pitch) { return static_cast<std::ptrdiff_t>(line) * pitch; }

std::ptrdiff_t MinOffset(int l0, int l1, int c0, int pitch) {
  return std::min(LineStart(l0, pitch), LineStart(l1, pitch)) + c0;
}
std::ptrdiff_t MaxOffset(int l0, int l1, int c1, int pitch) {
  return std::max(LineStart(l0, pitch), LineStart(l1, pitch)) + c1;
}

}  // namespace

GuardedArea::GuardedArea(int l0, int l1, int c0, int c1, int pitch, int align, Guard guard)
    : pitch_(pitch),
      size_(static_cast<std::size_t>(MaxOffset(l0, l1, c1, pitch) - MinOffset(l0, l1, c0, pitch) + 1 + 15)),
      buffer_(size_, guard == Guard::kBefore),
      data_(buffer_.data()) {
  const std::ptrdiff_t lo = MinOffset(l0, l1, c0, pitch);
  // Footprint start at data + shift: the origin is data + shift - lo.
  const auto base = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t want = static_cast<std::uintptr_t>(align & 15);
  // Alignment the origin would have with no shift. With base a multiple of 16, lo = -17 and align
  // 0, this is 1, so shift is 15 and the origin lands at data_ + 32.
  const std::uintptr_t at_zero = (base - static_cast<std::uintptr_t>(lo)) & 15;
  const std::size_t shift = static_cast<std::size_t>((want - at_zero) & 15);
  origin_ = data_ + shift - lo;
  footprint_.assign(size_, false);
  for (int l = l0; l <= l1; ++l) {
    for (int c = c0; c <= c1; ++c) footprint_[static_cast<std::size_t>(shift + LineStart(l, pitch) + c - lo)] = true;
  }
}

void GuardedArea::FillBytes(std::mt19937& rng, Fill kind) {
  static constexpr uint8_t kExtreme[] = {0, 255};
  static constexpr uint8_t kNear[] = {0, 1, 2, 127, 128, 253, 254, 255};
  for (std::size_t i = 0; i < size_; ++i) {
    // Drawn even for the constant fills, so each kind advances the generator equally.
    const uint32_t r = rng();
    switch (kind) {
      case Fill::kZero: data_[i] = 0; break;
      case Fill::kMax: data_[i] = 255; break;
      case Fill::kExtremes: data_[i] = kExtreme[r & 1]; break;
      case Fill::kNearExtremes: data_[i] = kNear[r & 7]; break;
      default: data_[i] = static_cast<uint8_t>(r >> 8); break;
    }
  }
}

void GuardedArea::FillShorts(std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> value(lo, hi);
  for (std::size_t i = 0; i + 1 < size_; ++i) {
    if (!footprint_[i] || !footprint_[i + 1]) continue;
    // Parity is taken from the origin, not the buffer start, since shift may be odd.
    const std::size_t at = static_cast<std::size_t>(data_ + i - origin_);
    if (at % 2) continue;
    const int16_t v = static_cast<int16_t>(value(rng));
    std::memcpy(data_ + i, &v, sizeof v);
  }
}

// Footprints line up only if both areas have the same shift.
void GuardedArea::CopyFrom(const GuardedArea& other) { std::memcpy(data_, other.data_, std::min(size_, other.size_)); }

bool GuardedArea::SameBytes(const GuardedArea& other) const {
  return size_ == other.size_ && std::memcmp(data_, other.data_, size_) == 0;
}

int GuardedArea::Canaries(const std::vector<uint8_t>& snapshot) const {
  int changed = 0;
  for (std::size_t i = 0; i < size_ && i < snapshot.size(); ++i) {
    // A stray write that stores the byte's old value is not counted.
    if (!footprint_[i] && data_[i] != snapshot[i]) ++changed;
  }
  return changed;
}

}  // namespace zorl::checkasm
