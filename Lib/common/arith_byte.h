// The byte arithmetic coder of byte-array sections, and the conversion
// between a payload's byte count and the 15-bit length of its section word.
//
// Each byte is coded most significant bit first as eight binary decisions
// down a tree of 255 adaptive nodes (node 2^d + the bits already coded at
// depth d), with the interval arithmetic of the binary coder. Every section
// id has its own byte model in a model area of 64 slots of 520 bytes (slot
// 63 is the encoder's backup of a model under trial). The model mode says
// how a section uses its slot: 0 starts from a zero model and leaves the
// slot alone, 1 starts from the slot and stores the adapted model back, any
// other value starts from the slot and leaves it unchanged.
//
// The layout of a model inside its slot is private to the side that wrote
// it: the encoder keeps 256 16-bit words (N0 << 8 | N1 of node k), the
// decoder two 256-byte arrays of N0 and N1 indexed by the bits decoded so far
// in their final positions OR the bit of the current position.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/arith_binary.h"
#include "Lib/common/section_io.h"

constexpr int32_t kByteModelBytes = 520;
constexpr int32_t kByteModelSlots = 64;
constexpr int32_t kByteModelBackupSlot = 63;
// Size of an instance's model area and the part that saving, restoring and
// resetting the models covers (slots 0..62).
constexpr int32_t kByteModelAreaBytes = 0x8A00;
constexpr int32_t kByteModelSavedBytes = 0x8000;
// Largest payload of a section: 0x7FFF 16-bit words.
constexpr int32_t kMaxSectionWords = 0x7FFF;
// Result of a section writer whose payload does not fit a section.
constexpr int32_t kSectionOverflow = 700000;
// Extra bytes a decoded payload block needs beyond the payload.
constexpr int32_t kDecodedPayloadSlack = 9;

inline uint8_t* ByteModelOf(uint8_t* models, int32_t id) { return models + kByteModelBytes * id; }

// Rounds *n up to even (storing it back) and returns the word length n / 2.
int32_t ProcessACSize(int32_t* n);
// Payload bytes of a word length: 2 w.
int32_t DeprocessACSize(int32_t w);

// Codes the n bytes at data as one byte-coded section at output: the word
// (n rounded up to even, halved; bit 15 clear), then the coded bytes, or the
// bytes themselves when n is below 10. An odd n is padded with a 0 byte.
// Returns the bytes the section takes, word included. Nothing is stored at
// or beyond output + capacity: a result above capacity means the section did
// not fit (a writer trying the coder against the raw form passes the raw
// size and keeps the raw form then). n outside 0..65534 gives
// kSectionOverflow and writes nothing.
int32_t ArithmEncode(const uint8_t* data, int32_t n, uint8_t* output, int32_t capacity, uint8_t* model,
                     int32_t mode);

// ArithmEncode taken apart, so that two sections can be coded side by side:
// each byte's eight decisions wait on their own table reads, and a second
// coder's decisions fill that wait. A coding is started on one section,
// its bytes are coded in steps (alone or beside another coding), and it is
// finished once all of them are: the bytes and the model are those of
// ArithmEncode on the same arguments.
struct ByteCoding {
  const uint8_t* data;
  int32_t n;
  int32_t even;  // n rounded up to even: the bytes coded
  int32_t done;  // bytes coded so far
  uint8_t* model;
  int32_t mode;
  SectionBuffer out;
  AC_CoderState state;
  uint16_t nodes[256];
};
// Starts coding as ArithmEncode would with these arguments, when it would
// use the coder at all. Returns false (and writes nothing) for an n it
// rejects or copies; the caller then calls ArithmEncode itself.
bool StartByteCoding(ByteCoding* c, const uint8_t* data, int32_t n, uint8_t* output, int32_t capacity, uint8_t* model,
                     int32_t mode);
// Payload bytes a coding has still to code (its pad byte not counted).
inline int32_t ByteCodingLeft(const ByteCoding& c) { return c.n - c.done; }
// Codes the next count bytes of each coding, the two in turn decision by
// decision. count is at most ByteCodingLeft of each; they share no model.
void CodeBytesSideBySide(ByteCoding* a, ByteCoding* b, int32_t count);
// Codes the next count bytes of a coding beside 8 count bin words (bits
// 0-9 the context, bit 15 the decision) on binCoder, one of the byte's
// decisions and one bin in turn: the two coders are apart, so each fills
// the other's wait as in CodeBytesSideBySide. count is at most
// ByteCodingLeft; the bins' bytes are those of AC_Code_BitArray.
void CodeBytesBesideBins(ByteCoding* c, int32_t count, AC_CoderState* binCoder, const uint16_t* bins);
// Codes the rest of a coding's bytes alone, flushes it and stores its model
// as the mode says. Returns ArithmEncode's result.
int32_t FinishByteCoding(ByteCoding* c);

// The writers' rule for a byte-array section with id `id`: the payload is
// padded to even; more than kMaxSectionWords words fails with
// kSectionOverflow; 9 bytes or fewer are written raw; a longer payload is
// tried with the coder (its model backed up into slot 63 first in mode 1)
// and the coded form stands only when its total is smaller than the raw
// payload; otherwise the model is restored and the section is written raw
// (word | 0x8000, then the padded payload). Returns the bytes written, or
// kSectionOverflow (also when output cannot hold the raw form).
int32_t StoreByteArraySection(std::span<const uint8_t> payload, std::span<uint8_t> output, uint8_t* models,
                              int32_t id, int32_t mode);

// The raw form of a section (word | 0x8000, then the payload padded to even),
// whatever its length. Returns the bytes written or kSectionOverflow.
int32_t StoreRawSection(std::span<const uint8_t> payload, std::span<uint8_t> output);

// The portable kernel of slot ArithmDecode (see Lib/common/kernel_slots.h): decodes
// the byte-coded section at section (its word first; size bytes available)
// into 2 w bytes at out, which must hold 2 w + kDecodedPayloadSlack bytes.
// Returns the bytes the section occupies, word included, at least 6 for a
// coded section. Bytes beyond size read as zero; a result above size means
// the section was cut short or damaged.
int32_t C_ArithmDecode(const uint8_t* section, int32_t size, uint8_t* out, uint8_t* model, int32_t mode);
