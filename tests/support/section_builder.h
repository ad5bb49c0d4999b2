// Test-side builders and readers of section payloads: binary-coded decision
// streams, raw and byte-coded sections, LSB-first bit payloads, and a small
// memory pool for the operations that take their buffers from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct CodecMemoryPool;

namespace zorl::test {

struct Decision {
  int bit;
  int context;
};

// The bytes the binary coder writes for these decisions (flush included).
std::vector<uint8_t> EncodeDecisions(std::span<const Decision> decisions);

// Decodes one decision per context from bytes (nothing is read beyond
// them); *consumed receives the bytes the decoder has read, which can exceed
// bytes.size() for a damaged or cut stream.
std::vector<int> DecodeDecisions(std::span<const uint8_t> bytes, std::span<const int> contexts,
                                 int32_t* consumed = nullptr);

// A raw section: word (half length | 0x8000), then the payload padded to
// even with a 0 byte.
std::vector<uint8_t> RawSection(std::span<const uint8_t> payload);

// A byte-coded section with a fresh model, as the byte coder writes it
// (plain copy below 10 bytes, word bit 15 clear).
std::vector<uint8_t> CodedSection(std::span<const uint8_t> payload);

// Appends b to a.
void Append(std::vector<uint8_t>& a, std::span<const uint8_t> b);

// Packs fields least significant bit first, independently of the library's
// writers, to build expected payloads.
class BitPacker {
 public:
  void Put(uint32_t value, int bits);
  void PutBit(uint32_t bit) { Put(bit & 1u, 1); }
  void PutNibble(uint32_t nibble) { Put(nibble & 15u, 4); }
  // Appends a whole byte (at a byte boundary).
  void PutByte(uint32_t byte);
  // The packed bytes; a partly filled last byte counts.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t bit_count() const { return bits_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// A memory pool over a heap block of the given size.
class SectionTestPool {
 public:
  explicit SectionTestPool(size_t bytes);
  CodecMemoryPool* pool() { return pool_; }
  // Free bytes left in the pool (all returned blocks included).
  int32_t free_total() const;

 private:
  std::unique_ptr<std::max_align_t[]> block_;
  CodecMemoryPool* pool_;
};

}  // namespace zorl::test
