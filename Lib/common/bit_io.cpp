/*
 * Moves bit fields, lowest bit first, through section buffers, and converts between a filled
 * writer, a stored section and a reader. A writer takes its block from the pool, is filled by the
 * put functions, then is measured and handed to the coded or raw storing operation. In the other
 * direction, decoding points a reader either straight at the stored bytes or at a pool block it
 * has just filled. The Owned field records which of the two holds, so release can treat both
 * alike.
 */
#include "Lib/common/bit_io.h"

#include "Lib/common/memory_pool.h"
#include "Lib/common/kernel_slots.h"

namespace {

// The writer's payload (its pad byte cleared when the length is odd; the
// storing operations pad odd payloads themselves); false when the writer ran
// past its buffer.
bool WrittenPayload(SectionBuffer* writer, std::span<const uint8_t>* payload) {
  // The count can exceed Size, so it is compared before a span is built over Data.
  const int32_t used = BitIO_GetSize(writer);
  if (used > writer->Size) return false;
  *payload = std::span<const uint8_t>(writer->Data, static_cast<size_t>(used));
  return true;
}

void EmptyReader(SectionReader* reader) { *reader = SectionReader{0, 0, nullptr, 0, 0}; }

}  // namespace

uint8_t* BitIO_Allocate(CodecMemoryPool* pool, SectionBuffer* stream, int32_t capacity) {
  *stream = SectionBuffer{0, 0, nullptr, 0, 0};
  // The upper bound keeps capacity + 5 within int32_t. On either failure the stream stays empty
  // and unowned, so releasing it frees nothing.
  if (capacity < 0 || capacity > INT32_MAX - 5) return nullptr;
  auto* buffer = static_cast<uint8_t*>(CodecAlloc(pool, capacity + 5));
  if (buffer == nullptr) return nullptr;
  buffer[0] = 0;
  *stream = SectionBuffer{0, 0, buffer, 1, capacity + 5};
  return buffer;
}

void BitIO_Release(CodecMemoryPool* pool, SectionBuffer* stream) {
  // Emptying the stream afterwards also clears Owned, so a second release does not free the block
  // again.
  if (stream->Owned) CodecFree(pool, stream->Data);
  *stream = SectionBuffer{0, 0, nullptr, 0, 0};
}

void BitIO_Release(CodecMemoryPool* pool, SectionReader* stream) {
  if (stream->Owned) CodecFree(pool, const_cast<uint8_t*>(stream->Data));
  EmptyReader(stream);
}

// Clears only the ownership flag. On a stream that still owns a block, a later release would no
// longer free it.
void BitIO_zInit(SectionBuffer* stream) { stream->Owned = 0; }

void BitIO_zInit(SectionReader* stream) { stream->Owned = 0; }

// Rewinds for refilling; the block, its size and its ownership stay.
void BitIO_Reset(SectionBuffer* stream) {
  SectionStoreByte(stream, 0, 0);
  stream->BitPos = 0;
  stream->BytePos = 0;
}

void BitIO_PutBits(SectionBuffer* stream, uint32_t value, int32_t n) {
  // The mask drops bits above the field: value 13 with n = 3 puts 5. n must be below 32 for the
  // shift to be defined.
  SectionPutField(stream, value & ((1u << n) - 1u), n);
}

void BitIO_PutBits8(SectionBuffer* stream, uint32_t byte) { SectionPutByte(stream, byte); }

uint32_t BitIO_GetBits(SectionReader* stream, int32_t n) {
  // A 24-bit window covers any field of up to 16 bits at any bit position.
  const int32_t p = stream->BytePos;
  const uint32_t window =
      SectionByteAt(stream, p) | (SectionByteAt(stream, p + 1) << 8) | (SectionByteAt(stream, p + 2) << 16);
  const uint32_t v = (window >> stream->BitPos) & ((1u << n) - 1u);
  SectionAdvanceBits(stream, n);
  return v;
}

uint32_t BitIO_FGetBits(SectionReader* stream, int32_t n) {
  // Only the current byte is read, so BitPos + n must not exceed 8; BitIO_GetBits handles fields
  // that cross bytes.
  const uint32_t v = (SectionByteAt(stream, stream->BytePos) >> stream->BitPos) & ((1u << n) - 1u);
  SectionAdvanceBits(stream, n);
  return v;
}

uint32_t BitIO_GetBit(SectionReader* stream) { return SectionGetBit(stream); }

uint32_t BitIO_GetBits8(SectionReader* stream) { return SectionGetByte(stream); }

int32_t BitIO_GetSize(SectionBuffer* stream) {
  const int32_t used = SectionUsedBytes(stream);
  // The pad byte lies just past the counted bytes, and the returned size stays odd.
  if (used & 1) SectionStoreByte(stream, used, 0);
  return used;
}

int32_t BitIO_GetPSize(std::span<const uint8_t> stored) {
  // The result counts 16-bit words, not bytes, with the raw flag in bit 15 masked off.
  if (stored.size() < 2) return 0;
  return static_cast<int32_t>((stored[0] | (stored[1] << 8)) & 0x7FFF);
}

int32_t GetVal(SectionReader* lengths, SectionReader* values) {
  // The sign precedes the suffix in values, so this read must come first. With k = 3 and suffix 5
  // the magnitude is 8 + 5 = 13; k = 0 gives 1, so zero cannot be expressed.
  const uint32_t sign = BitIO_GetBit(values);
  const int32_t k = static_cast<int32_t>(BitIO_GetBits(lengths, 4));
  const uint32_t suffix = k > 0 ? BitIO_GetBits(values, k) : 0u;
  const int32_t magnitude = static_cast<int32_t>((1u << k) + suffix);
  return sign ? -magnitude : magnitude;
}

int32_t BitIO_ArithmEncode(SectionBuffer* writer, std::span<uint8_t> output, int32_t sectionId, uint8_t* models,
                           int32_t mode) {
  std::span<const uint8_t> payload;
  if (!WrittenPayload(writer, &payload)) return kSectionOverflow;
  return StoreByteArraySection(payload, output, models, sectionId, mode);
}

int32_t BitIO_STORE(SectionBuffer* writer, std::span<uint8_t> output, int32_t /*sectionId*/, uint8_t* /*models*/) {
  std::span<const uint8_t> payload;
  if (!WrittenPayload(writer, &payload)) return kSectionOverflow;
  return StoreRawSection(payload, output);
}

int32_t BitIO_FASTSTORE(SectionBuffer* writer, std::span<uint8_t> output, int32_t sectionId, uint8_t* models) {
  return BitIO_STORE(writer, output, sectionId, models);
}

int32_t BitIO_ArithmDecode(CodecMemoryPool* pool, SectionReader* reader, std::span<const uint8_t> stored,
                           int32_t sectionId, uint8_t* models, int32_t mode) {
  // Every -1 below leaves an empty reader. A block the reader owned before is not freed here, so
  // release it first.
  EmptyReader(reader);
  if (stored.size() < 2) return -1;
  const uint32_t word = stored[0] | (stored[1] << 8);
  const int32_t size = DeprocessACSize(static_cast<int32_t>(word & 0x7FFF));
  const int32_t available = stored.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(stored.size());

  if (word & 0x8000) {
    // A raw section is read in place, so the stored bytes must outlive the reader.
    if (size + 2 > available) return -1;
    *reader = SectionReader{0, 0, stored.data() + 2, 0, size};
    return size + 2;
  }

  auto* block = static_cast<uint8_t*>(CodecAlloc(pool, size + kDecodedPayloadSlack));
  if (block == nullptr) return -1;
  block[0] = 0;
  const int32_t occupied = ArithmDecode(stored.data(), available, block, ByteModelOf(models, sectionId), mode);
  // The decoder reads zeros past the end, so a cut section shows only in its result: 8 uncoded
  // payload bytes occupy 10, and with 6 available the block is dropped.
  if (occupied > available) {
    CodecFree(pool, block);
    return -1;
  }
  *reader = SectionReader{0, 0, block, 1, size};
  return occupied;
}
