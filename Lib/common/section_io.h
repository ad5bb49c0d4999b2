// Cursors over one section payload: SectionReader for the decoders,
// SectionBuffer for the producers of the encoder.
//
// Both records have the same layout: the bit position inside the current
// byte (0..7), the byte position (bytes completed so far), the payload
// pointer and an owned flag (1 when the payload is a block of the instance's
// memory pool that whoever made the cursor returns to the pool). Bits are
// packed least significant first, nibbles fill a byte's low half first and
// bytes are appended at the byte position.
//
// Size bounds the payload: a reader gives zero for every byte at or beyond
// Size (the payload behaves as if followed by zero bytes), and a writer drops
// the bytes it would store at or beyond Size while still advancing its
// position. Positions therefore keep counting past the end, so the owner of a
// cursor can tell afterwards that a damaged payload was read beyond its end
// (reader) or that a buffer was too small (writer).
#pragma once

#include <cstdint>
#include <span>

struct SectionReader {
  int32_t BitPos;         // 0..7
  int32_t BytePos;        // bytes completed
  const uint8_t* Data;    // the payload
  int32_t Owned;          // 1: Data is a pool block to be returned
  int32_t Size;           // bytes of Data that belong to the payload
};

struct SectionBuffer {
  int32_t BitPos;
  int32_t BytePos;
  uint8_t* Data;
  int32_t Owned;
  int32_t Size;  // capacity of Data in bytes
};

// ---- Construction ----

// A reader at the start of a payload held in someone else's memory.
inline SectionReader MakeSectionReader(std::span<const uint8_t> payload) {
  return SectionReader{0, 0, payload.data(), 0, static_cast<int32_t>(payload.size())};
}

// A writer at the start of capacity bytes of someone else's memory. Only the
// first byte is cleared: every bit or nibble store clears the byte after it.
inline SectionBuffer MakeSectionBuffer(std::span<uint8_t> memory) {
  if (!memory.empty()) memory[0] = 0;
  return SectionBuffer{0, 0, memory.data(), 0, static_cast<int32_t>(memory.size())};
}

// ---- Reading (bounded) ----

// The payload byte at pos, 0 outside the payload.
inline uint32_t SectionByteAt(const SectionReader* r, int32_t pos) {
  return (pos >= 0 && pos < r->Size) ? r->Data[pos] : 0u;
}

// The next byte of the stream, advancing the byte position; used by the
// binary decoders, which do not look at the bit position.
inline uint32_t SectionNextByte(SectionReader* r) {
  const uint32_t b = SectionByteAt(r, r->BytePos);
  ++r->BytePos;
  return b;
}

// True once a read has gone beyond the payload (a damaged or truncated
// section). The used length counts a partly read byte.
inline bool SectionReadOverrun(const SectionReader* r) {
  return r->BytePos + (r->BitPos > 0 ? 1 : 0) > r->Size;
}

inline void SectionAdvanceBits(SectionReader* r, int32_t n) {
  const int32_t bits = r->BitPos + n;
  r->BytePos += bits >> 3;
  r->BitPos = bits & 7;
}

inline uint32_t SectionGetBit(SectionReader* r) {
  const uint32_t bit = (SectionByteAt(r, r->BytePos) >> r->BitPos) & 1u;
  SectionAdvanceBits(r, 1);
  return bit;
}

// A nibble comes from the current byte only: nibble sections hold nothing
// but nibbles, so a nibble never straddles a byte.
inline uint32_t SectionGetNibble(SectionReader* r) {
  const uint32_t v = (SectionByteAt(r, r->BytePos) >> r->BitPos) & 15u;
  SectionAdvanceBits(r, 4);
  return v;
}

// The byte at the byte position (the bit position is not looked at).
inline uint32_t SectionGetByte(SectionReader* r) { return SectionNextByte(r); }

// ---- Writing (bounded) ----

inline void SectionStoreByte(SectionBuffer* w, int32_t pos, uint32_t value) {
  if (pos >= 0 && pos < w->Size) w->Data[pos] = static_cast<uint8_t>(value);
}

// Bytes used so far: the byte position, plus the partly filled byte.
inline int32_t SectionUsedBytes(const SectionBuffer* w) { return w->BytePos + (w->BitPos > 0 ? 1 : 0); }

// True when the writer needed more bytes than its buffer has.
inline bool SectionWriteOverflow(const SectionBuffer* w) { return SectionUsedBytes(w) > w->Size; }

// Stores the low n bits of value (n <= 16) at the current bit position: the
// current byte keeps its bits below the bit position, the field follows, and
// every byte up to and including the one the position ends in is stored, at
// least the current byte and the next (as a 16-bit store would). The byte the
// writer continues in is therefore always clear above its filled bits, even
// when the field ends exactly on a byte boundary.
inline void SectionPutField(SectionBuffer* w, uint32_t value, int32_t n) {
  const uint32_t cur = (w->BytePos >= 0 && w->BytePos < w->Size) ? w->Data[w->BytePos] : 0u;
  const uint32_t bits = (value << w->BitPos) | (cur & ((1u << w->BitPos) - 1u));
  const int32_t end = w->BitPos + n;
  const int32_t last = (end >> 3) > 1 ? (end >> 3) : 1;
  for (int32_t k = 0; k <= last; ++k) SectionStoreByte(w, w->BytePos + k, (bits >> (8 * k)) & 0xFF);
  w->BytePos += end >> 3;
  w->BitPos = end & 7;
}

inline void SectionPutBit(SectionBuffer* w, uint32_t bit) { SectionPutField(w, bit & 1u, 1); }

inline void SectionPutNibble(SectionBuffer* w, uint32_t nibble) { SectionPutField(w, nibble & 15u, 4); }

// Appends a byte at the byte position (meant for byte sections, whose bit
// position stays 0).
inline void SectionPutByte(SectionBuffer* w, uint32_t value) {
  SectionStoreByte(w, w->BytePos, value);
  ++w->BytePos;
}
