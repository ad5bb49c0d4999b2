// The quadtree block map of a ZORL4 plane section: which squares of 8 to
// 1024 pixels the plane is cut into, and which of them carry a residual.
//
// The cells of one level are visited in the order of a depth-first walk
// from one root square of side 2^19 at the plane's origin (quadrants
// top-left, top-right, bottom-left, bottom-right; a quadrant whose top-left
// corner lies outside the plane is skipped); the walk does not enter a
// cell already decided as a block of its own level. The walks recurse by
// level, at most 16 deep whatever the stream says.
#include <algorithm>

#include "Lib/receiver/zorl4_residual.h"

namespace zorl::receiver {

namespace {

constexpr uint8_t kLevelMask = 0x7F;

size_t CellIndex(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(y / 8) * static_cast<size_t>(width / 8) + static_cast<size_t>(x / 8);
}

bool Inside(int32_t x, int32_t y, int32_t width, int32_t height) { return x < width && y < height; }

bool TakeLineBit(Zorl4LineCursor& c, uint32_t* bit) {
  if (c.next >= c.count) return false;
  *bit = (c.line[static_cast<size_t>(c.next >> 3)] >> (c.next & 7)) & 1u;
  ++c.next;
  return true;
}

}  // namespace

int64_t CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(int32_t level, int32_t target, std::span<const uint8_t> map,
                                                        int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!Inside(x, y, width, height) || level < target) return 0;
  const uint8_t entry = map[CellIndex(x, y, width)] & kLevelMask;
  if (entry == level) return 0;  // decided: a block of this level
  if (level == target) return 1;
  const int32_t h = 1 << (level - 1);
  return CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(level - 1, target, map, x, y, width, height) +
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(level - 1, target, map, x + h, y, width, height) +
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(level - 1, target, map, x, y + h, width, height) +
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(level - 1, target, map, x + h, y + h, width, height);
}

bool CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(int32_t level, int32_t target, std::span<uint8_t> map, int32_t x,
                                                   int32_t y, int32_t width, int32_t height, Zorl4LineCursor& chosen,
                                                   Zorl4LineCursor& empty) {
  if (!Inside(x, y, width, height) || level < target) return true;
  uint8_t& entry = map[CellIndex(x, y, width)];
  if ((entry & kLevelMask) == level) return true;
  if (level == target) {
    uint32_t bit = 0;
    if (!TakeLineBit(chosen, &bit)) return false;
    if (bit) {
      uint32_t noResidual = 0;
      if (!TakeLineBit(empty, &noResidual)) return false;
      entry = static_cast<uint8_t>(noResidual ? kZorl4NoResidual + target : target);
    }
    return true;
  }
  const int32_t h = 1 << (level - 1);
  return CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(level - 1, target, map, x, y, width, height, chosen, empty) &&
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(level - 1, target, map, x + h, y, width, height, chosen,
                                                       empty) &&
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(level - 1, target, map, x, y + h, width, height, chosen,
                                                       empty) &&
         CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(level - 1, target, map, x + h, y + h, width, height, chosen,
                                                       empty);
}

bool CodeResidual_ZORL4_Z_Rang_Restore_Unpack(int32_t hi, int32_t lo, std::span<uint8_t> map, int32_t width,
                                              int32_t height, Zorl4Bits& bits, Zorl4Scratch& scratch) {
  for (int32_t n = hi; n > lo; --n) {
    // Every cell of this level that no larger block holds yet.
    const int64_t e = CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(kZorl4RootLevel, n, map, 0, 0, width, height);
    if (e == 0) break;
    const size_t mark = scratch.Mark();
    // f of them are blocks of this level; h of those carry no residual.
    const int64_t f = ZORL4_Unpack_Num(e, bits);
    uint8_t* chosenLine = scratch.Take<uint8_t>(static_cast<uint64_t>(e + 7) / 8);
    if (chosenLine == nullptr) return false;
    Zorl4LineCursor chosen{std::span<const uint8_t>(chosenLine, static_cast<size_t>(e + 7) / 8), e, 0};
    if (!ZORL4_Unpack_BitLine(std::span<uint8_t>(chosenLine, chosen.line.size()), 0, e, f, bits)) return false;
    const int64_t h = ZORL4_Unpack_Num(f, bits);
    uint8_t* emptyLine = scratch.Take<uint8_t>(static_cast<uint64_t>(f + 7) / 8);
    if (emptyLine == nullptr) return false;
    Zorl4LineCursor empty{std::span<const uint8_t>(emptyLine, static_cast<size_t>(f + 7) / 8), f, 0};
    if (!ZORL4_Unpack_BitLine(std::span<uint8_t>(emptyLine, empty.line.size()), 0, f, h, bits)) return false;
    if (bits.failed) return false;
    if (!CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(kZorl4RootLevel, n, map, 0, 0, width, height, chosen, empty)) {
      return false;
    }
    scratch.Release(mark);
  }
  return !bits.failed;
}

void CodeResidual_ZORL4_Z_Rang_Store_SetSmall(int32_t lo, int32_t level, std::span<uint8_t> map, int32_t x, int32_t y,
                                              int32_t width, int32_t height) {
  if (!Inside(x, y, width, height) || level < lo) return;
  uint8_t& entry = map[CellIndex(x, y, width)];
  if (level == lo) {
    entry = static_cast<uint8_t>(lo);
    return;
  }
  if ((entry & kLevelMask) == level) return;
  const int32_t h = 1 << (level - 1);
  CodeResidual_ZORL4_Z_Rang_Store_SetSmall(lo, level - 1, map, x, y, width, height);
  CodeResidual_ZORL4_Z_Rang_Store_SetSmall(lo, level - 1, map, x + h, y, width, height);
  CodeResidual_ZORL4_Z_Rang_Store_SetSmall(lo, level - 1, map, x, y + h, width, height);
  CodeResidual_ZORL4_Z_Rang_Store_SetSmall(lo, level - 1, map, x + h, y + h, width, height);
}

bool CodeResidual_ZORL4_Z_Rang_Restore(Zorl4Bits& bits, std::span<uint8_t> map, int32_t width, int32_t height,
                                       Zorl4Scratch& scratch) {
  if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0) return false;
  if (map.size() < static_cast<size_t>(width / 8) * static_cast<size_t>(height / 8)) return false;
  const int32_t lo = kZorl4MinLevel + static_cast<int32_t>(ZORL4_Unpack_Num(7, bits));
  const int32_t hi = kZorl4MinLevel + static_cast<int32_t>(ZORL4_Unpack_Num(7, bits));
  // A smallest level above the largest describes no partition.
  if (bits.failed || lo > hi) return false;
  std::fill(map.begin(), map.begin() + static_cast<std::ptrdiff_t>((width / 8) * (height / 8)), uint8_t{0});
  if (!CodeResidual_ZORL4_Z_Rang_Restore_Unpack(hi, lo, map, width, height, bits, scratch)) return false;
  const int32_t side = 1 << hi;
  for (int32_t y = 0; y < height; y += side) {
    for (int32_t x = 0; x < width; x += side) CodeResidual_ZORL4_Z_Rang_Store_SetSmall(lo, hi, map, x, y, width, height);
  }
  return true;
}

}  // namespace zorl::receiver
