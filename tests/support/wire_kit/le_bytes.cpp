/*
 * Writes and reads little-endian fields over a byte vector or span. The wider writes are chained
 * from U8, and the reads all go through Take.
 */
#include "tests/support/wire_kit/le_bytes.h"

namespace zorl::wire {

ByteWriter& ByteWriter::U8(uint32_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  return *this;
}
// U8 keeps just the low 8 bits, so higher bits of v are dropped without an error.
ByteWriter& ByteWriter::U16(uint32_t v) { return U8(v).U8(v >> 8); }
ByteWriter& ByteWriter::U24(uint32_t v) { return U8(v).U8(v >> 8).U8(v >> 16); }
ByteWriter& ByteWriter::U32(uint32_t v) { return U16(v).U16(v >> 16); }
ByteWriter& ByteWriter::Raw(std::span<const uint8_t> b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}
ByteWriter& ByteWriter::Text(std::string_view s) {
  for (char c : s) U8(static_cast<uint8_t>(c));
  return *this;
}
ByteWriter& ByteWriter::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

std::optional<uint32_t> ByteReader::Take(int n) {
  // Checked before pos_ moves, so a failed read can be followed by a narrower one.
  if (remaining() < static_cast<size_t>(n)) return std::nullopt;
  uint32_t v = 0;
  // The first byte is the lowest: 34 12 read as two bytes gives 0x1234.
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b_[pos_ + static_cast<size_t>(i)]) << (8 * i);
  pos_ += static_cast<size_t>(n);
  return v;
}
std::optional<uint32_t> ByteReader::U8() { return Take(1); }
std::optional<uint32_t> ByteReader::U16() { return Take(2); }
std::optional<uint32_t> ByteReader::U24() { return Take(3); }
std::optional<uint32_t> ByteReader::U32() { return Take(4); }

}  // namespace zorl::wire
