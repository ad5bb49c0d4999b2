/*
 * Computes reference checksums by walking the tag records and folding tag, length and value bytes
 * into a running sum. ForEachRecord does the walking, and the callers decide by tag which records
 * or values count.
 */
#include "tests/support/wire_kit/tag_checksums.h"

#include <algorithm>
#include <functional>

namespace zorl::wire {

namespace {

// Rotates left by one before adding, so the order of bytes matters: 0x80000000 with v = 1 gives 2.
uint32_t Step(uint32_t s, uint32_t v) { return ((s << 1) | (s >> 31)) + v; }

// Calls visit(tag, length, value bytes present) for each record.
void ForEachRecord(std::span<const uint8_t> section,
                   const std::function<void(uint8_t, uint8_t, std::span<const uint8_t>)>& visit) {
  size_t pos = 0;
  while (pos < section.size() && section[pos] != 0) {
    const uint8_t tag = section[pos];
    if (pos + 1 >= section.size()) return;  // a tag without its length byte
    const uint8_t len = section[pos + 1];
    const size_t start = pos + 2;
    // A record cut by the end yields the bytes there are, possibly none.
    const size_t present = std::min<size_t>(len, section.size() - start);
    visit(tag, len, section.subspan(start, present));
    // Advances by the declared length, so a cut record moves pos past the end and stops the loop.
    pos = start + len;
  }
}

bool InShortSet(uint8_t tag) {
  switch (tag) {
    case 0x30: case 0x71: case 0x72: case 0x73: case 0x91:
    case 0x94: case 0x96: case 0x9B: case 0x9C: case 0x9D:
      return true;
    default:
      return false;
  }
}

// Tags whose values change while a stream runs (position, relay values,
// flow role).
bool IsVolatile(uint8_t tag) { return tag == 0x99 || tag == 0x9A || (tag >= 0xA0 && tag <= 0xA5) || tag == 0xAD; }

// The length enters as declared, even for a cut value. From 0, tag 0x30, length 1 and value 5 give
// 48, 97, 199.
uint32_t RecordSum(uint32_t s, uint8_t tag, uint8_t len, std::span<const uint8_t> value, bool with_value) {
  s = Step(s, tag);
  s = Step(s, len);
  if (with_value) {
    for (uint8_t b : value) s = Step(s, b);
  }
  return s;
}

}  // namespace

IdentityChecksums ReferenceIdentityChecksums(std::span<const uint8_t> section) {
  IdentityChecksums c;
  ForEachRecord(section, [&c](uint8_t tag, uint8_t len, std::span<const uint8_t> value) {
    // The two tests are independent, so one record can enter both sums.
    if (InShortSet(tag)) c.short_sum = RecordSum(c.short_sum, tag, len, value, true);
    if (!IsVolatile(tag)) c.full_sum = RecordSum(c.full_sum, tag, len, value, true);
  });
  return c;
}

uint32_t ReferenceMetadataChecksum(uint8_t stream_id, std::span<const uint8_t> section) {
  uint32_t s = stream_id;
  ForEachRecord(section, [&s](uint8_t tag, uint8_t len, std::span<const uint8_t> value) {
    s = RecordSum(s, tag, len, value, !IsVolatile(tag));
  });
  return s;
}

}  // namespace zorl::wire
