// The kit's own little-endian byte writer and bounded reader. The kit makes
// its bytes with these alone, never with the receiver's routines, so that a
// fault in those shows up against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorl::wire {

using Bytes = std::vector<uint8_t>;

class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v);
  ByteWriter& U16(uint32_t v);
  ByteWriter& U24(uint32_t v);
  ByteWriter& U32(uint32_t v);
  ByteWriter& Raw(std::span<const uint8_t> b);
  ByteWriter& Text(std::string_view s);
  ByteWriter& Zeros(size_t n);
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Reads fields in order; every read past the end gives nullopt and leaves
// the position where it was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> b) : b_(b) {}
  std::optional<uint32_t> U8();
  std::optional<uint32_t> U16();
  std::optional<uint32_t> U24();
  std::optional<uint32_t> U32();
  size_t remaining() const { return b_.size() - pos_; }
  size_t position() const { return pos_; }

 private:
  std::optional<uint32_t> Take(int n);
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

}  // namespace zorl::wire
