// Bit-packed sub-streams and their stored section form.
//
// A writer (SectionBuffer) packs fields least significant bit first; a
// reader (SectionReader) takes them back in the same order. A finished
// sub-stream is stored as a section: a 16-bit little-endian length word
// (bits 0-14 the payload length in 16-bit words, bit 15 set for a raw
// payload) followed by the raw payload, padded to even with one zero byte, or
// by its byte-arithmetic-coded form, whose own word replaces this one.
//
// Readers are bounded by their payload: bits beyond it read as zero. Writers
// store nothing beyond their buffer; the storing operations fail with
// kSectionOverflow when a writer ran past its buffer or its payload exceeds
// 0x7FFF words.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/arith_byte.h"
#include "Lib/common/section_io.h"

struct CodecMemoryPool;

// ---- Writers and readers ----

// Takes a buffer of capacity + 5 bytes from the pool for the writer (first
// byte cleared, positions 0, owned). Returns the buffer, or null (and an
// empty writer) when the pool cannot supply it.
uint8_t* BitIO_Allocate(CodecMemoryPool* pool, SectionBuffer* stream, int32_t capacity);
// Returns the buffer to the pool when the stream owns it, and empties the
// stream.
void BitIO_Release(CodecMemoryPool* pool, SectionBuffer* stream);
void BitIO_Release(CodecMemoryPool* pool, SectionReader* stream);
// Marks the stream as pointing at someone else's memory.
void BitIO_zInit(SectionBuffer* stream);
void BitIO_zInit(SectionReader* stream);
// Clears the first buffer byte and both positions.
void BitIO_Reset(SectionBuffer* stream);

// Appends the low n bits of value (n <= 16; value has no bits at or above
// n). The byte the writer continues in is left clear above its bits.
void BitIO_PutBits(SectionBuffer* stream, uint32_t value, int32_t n);
// Appends a byte at the byte position (only at bit position 0).
void BitIO_PutBits8(SectionBuffer* stream, uint32_t byte);

// The next n bits (n <= 16), least significant first.
uint32_t BitIO_GetBits(SectionReader* stream, int32_t n);
// The next n bits from the current byte alone (bit position + n <= 8).
uint32_t BitIO_FGetBits(SectionReader* stream, int32_t n);
uint32_t BitIO_GetBit(SectionReader* stream);
// The byte at the byte position, ignoring the bit position.
uint32_t BitIO_GetBits8(SectionReader* stream);

// The writer's used length in bytes; when it is odd, the pad byte after it
// is cleared.
int32_t BitIO_GetSize(SectionBuffer* stream);
// Payload words named by the length word of a stored sub-stream (0 when the
// word itself is missing).
int32_t BitIO_GetPSize(std::span<const uint8_t> stored);

// A signed value whose size class comes from the length stream: sign = next
// bit of values; k = next 4 bits of lengths; magnitude = 2^k + the next k
// bits of values. Zero cannot be represented.
int32_t GetVal(SectionReader* lengths, SectionReader* values);

// ---- Storing and opening ----

// Stores the writer's bits as a section at output: raw below 10 payload
// bytes, otherwise byte-coded with the model of sectionId when that is
// smaller than the raw payload (model mode 1 backs the model up in slot 63
// and restores it when the coded form loses). Returns the bytes written, or
// kSectionOverflow.
int32_t BitIO_ArithmEncode(SectionBuffer* writer, std::span<uint8_t> output, int32_t sectionId, uint8_t* models,
                           int32_t mode);
// Stores the writer's bits raw, whatever their length. The two are one
// operation under two names.
int32_t BitIO_STORE(SectionBuffer* writer, std::span<uint8_t> output, int32_t sectionId, uint8_t* models);
int32_t BitIO_FASTSTORE(SectionBuffer* writer, std::span<uint8_t> output, int32_t sectionId, uint8_t* models);

// Opens a stored sub-stream as a reader positioned at its first payload bit:
// a raw payload is read in place, a coded one is decoded into a block of the
// pool (the reader owns it; release it with BitIO_Release). Returns the
// bytes the stored sub-stream occupies, or -1 when they run past `stored`
// (truncated or damaged) or the pool cannot supply the block; the reader is
// then empty.
int32_t BitIO_ArithmDecode(CodecMemoryPool* pool, SectionReader* reader, std::span<const uint8_t> stored,
                           int32_t sectionId, uint8_t* models, int32_t mode);
