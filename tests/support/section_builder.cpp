/*
 * Turns decisions and payload bytes into section bytes through the library's coders, and reads
 * decisions back, so that tests can work with plain vectors. Each coding call starts from a newly
 * initialised state or a zeroed model, so no result depends on an earlier call. The coded outputs
 * are sized for the worst case first and cut to the written length afterwards; outgrowing them
 * throws std::logic_error.
 */
#include "tests/support/section_builder.h"

#include <algorithm>
#include <stdexcept>

#include "Lib/common/arith_binary.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/memory_pool.h"

namespace zorl::test {

std::vector<uint8_t> EncodeDecisions(std::span<const Decision> decisions) {
  // A decision takes at most 14 doublings (7 to bring the narrowest part
  // back to 128, 7 more after a clamp at a byte boundary): under 2 bytes.
  std::vector<uint8_t> out(2 * decisions.size() + 8);
  SectionBuffer buffer = MakeSectionBuffer(out);
  AC_CoderState state;
  AC_Init_Coder(&state, &buffer);
  for (const Decision& d : decisions) AC_Code_Bit(&state, d.bit, d.context);
  // The flush belongs to the stream, so BytePos is the final length only after it.
  AC_Flush_Coder(&state);
  if (SectionWriteOverflow(&buffer)) throw std::logic_error("decision stream outgrew its buffer");
  out.resize(static_cast<size_t>(buffer.BytePos));
  return out;
}

std::vector<int> DecodeDecisions(std::span<const uint8_t> bytes, std::span<const int> contexts, int32_t* consumed) {
  SectionReader reader = MakeSectionReader(bytes);
  AC_CoderState state;
  AC_Init_Decoder(&state, &reader);
  std::vector<int> bits;
  bits.reserve(contexts.size());
  for (int c : contexts) bits.push_back(AC_Decode_Bit(&state, c));
  if (consumed) *consumed = reader.BytePos;
  return bits;
}

std::vector<uint8_t> RawSection(std::span<const uint8_t> payload) {
  const size_t even = payload.size() + (payload.size() & 1);
  // The length word counts 16-bit units in 15 bits, low byte first, so a payload may have at most
  // 65534 bytes. Three bytes give even 4, words 2 and the header 02 80.
  const size_t words = even / 2;
  std::vector<uint8_t> out{static_cast<uint8_t>(words & 0xFF), static_cast<uint8_t>(((words >> 8) & 0x7F) | 0x80)};
  Append(out, payload);
  if (payload.size() & 1) out.push_back(0);
  return out;
}

std::vector<uint8_t> CodedSection(std::span<const uint8_t> payload) {
  // The coded form can be longer than the payload: under 2 bytes per
  // decision, 8 decisions per byte.
  std::vector<uint8_t> out(16 * payload.size() + 16);
  std::vector<uint8_t> model(kByteModelBytes, 0);
  const int32_t n = ArithmEncode(payload.data(), static_cast<int32_t>(payload.size()), out.data(),
                                 static_cast<int32_t>(out.size()), model.data(), 0);
  if (n < 0 || static_cast<size_t>(n) > out.size()) throw std::logic_error("coded section outgrew its buffer");
  out.resize(static_cast<size_t>(n));
  return out;
}

void Append(std::vector<uint8_t>& a, std::span<const uint8_t> b) { a.insert(a.end(), b.begin(), b.end()); }

void BitPacker::Put(uint32_t value, int bits) {
  for (int i = 0; i < bits; ++i) {
    // A field may run across bytes; bits must not exceed 32. Put(5, 3) then Put(63, 6) leaves FD
    // 01, the last bit opening a new byte.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
    ++bits_;
  }
}

void BitPacker::PutByte(uint32_t byte) {
  if (bits_ % 8 != 0) throw std::logic_error("PutByte off a byte boundary");
  bytes_.push_back(static_cast<uint8_t>(byte));
  bits_ += 8;
}

// block_ is declared before pool_, so it is allocated when CodecPoolOf takes its address.
SectionTestPool::SectionTestPool(size_t bytes)
    : block_(new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]), pool_(CodecPoolOf(block_.get())) {
  if (CodecInitMemory(block_.get(), static_cast<int32_t>(bytes)) <= 0) throw std::runtime_error("pool set-up failed");
}

int32_t SectionTestPool::free_total() const { return pool_->FreeTotal; }

}  // namespace zorl::test
