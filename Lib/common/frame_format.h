// The compressed frame format: the coded-size table and its look-ups, the
// frame prefix and header, section words, the section order of each frame
// type, and the little-endian helpers the format code uses.
//
// CodecFrame (all multi-byte fields little-endian):
//   offset 0: u32 L, bytes of what follows (header and sections)
//   offset 4: CodecFrameHeader, 3 bytes
//   offset 7: L - 3 bytes of sections in the order of the type's sequence
// An S frame (dropped) is the prefix with L = 3 and the header alone.
#pragma once

#include <cstdint>
#include <span>

// ---- Coded sizes ----

// Sizes in pixels, used for widths and heights alike. The table is not
// sorted and a few entries are not multiples of 16; the look-ups never
// return those, but a header may still name them.
extern const int32_t ZORL3_Resolutions[64];

// The table value chosen for a requested size: the first entry, in table
// order, that is at least size and a multiple of 16; -1 when none (or axis
// is neither 0, width, nor 1, height).
int32_t FindZOR_Resolution(int32_t size, int32_t axis);
// Index of that entry, -1 when none.
int32_t FindZOR_ResolutionIndex(int32_t size, int32_t axis);
// The table value at index (0..63); -1 for an index outside the table.
int32_t GetZOR_Resolution(int32_t index);
#if defined(ZORL_CONFIG_RECEIVER)
// The receiver's own look-up over its own table: the closest entry at or
// above size that is a multiple of 16 (an exact match ends the search, an
// earlier entry wins a tie), or -1 when none, so for anything above 4096.
// The two-argument forms above give the same answer for either axis.
int32_t FindZOR_Resolution(int32_t size);
#endif

// ---- Frame prefix and header ----

constexpr int32_t kFramePrefixSize = 4;
constexpr int32_t kFrameHeaderSize = 3;
constexpr uint8_t kFrameHeaderMarker = 0xD7;
// The encoder never emits a frame larger than this.
constexpr int32_t kMaxCodecFrameBytes = 700000;

// Layout of the 3-byte header: the marker, then the header word
//   bits 15-14 type code (0 I, 1 P, 2 R, 3 S), 13-8 width index,
//   7-2 height index, 1 header flag, 0 zero.
struct CodecFrameHeader {
  uint8_t Marker;
  uint8_t WordLow;
  uint8_t WordHigh;
};
static_assert(sizeof(CodecFrameHeader) == kFrameHeaderSize);

// Header type code of a frame type (1 I, 2 P, 5 R, 4 S; others code as I),
// and the frame type of a code (0..3).
int32_t FrameTypeCode(int32_t frameType);
int32_t FrameTypeOfCode(int32_t code);

// Writes the header of a frame of type, width x height (coded as the table
// value the look-up returns) and flag into dst. Returns 3, or 0 when dst has
// fewer than 3 bytes (nothing written) or a size has no table entry (only
// the marker written).
int32_t CodecSaveHeader(std::span<uint8_t> dst, int32_t type, int32_t width, int32_t height, int32_t flag);

// Reads a header. Returns 3 and sets the outputs, or 0 with the outputs
// untouched when src holds fewer than 3 bytes or does not start with the
// marker.
int32_t CodecReadHeader(std::span<const uint8_t> src, int32_t* type, int32_t* width, int32_t* height,
                        int32_t* flag);

// Writes n as 4 bytes little-endian; returns 4.
int32_t StoreSize(uint8_t* dst, uint32_t n);
// Reads 4 bytes little-endian into n; returns 4, or 0 (n untouched) when src
// holds fewer than 4 bytes.
int32_t RestoreSize(std::span<const uint8_t> src, uint32_t* n);
// The frame's length prefix L (without the prefix itself); -1 when frame
// holds fewer than 4 bytes or L exceeds what a frame can be.
int32_t Codec_GetCompressedSize(std::span<const uint8_t> frame);

// ---- Sections ----

// CodecSection: u16 section word, then the payload. Bit 15 set: a raw
// payload of 2 x (word & 0x7FFF) bytes. Bit 15 clear: the payload is coded by
// the byte arithmetic coder and decodes to 2 x word bytes; the coded length
// is not stored.
constexpr uint16_t kSectionRawFlag = 0x8000;
constexpr int32_t kSectionMaxWords = 0x7FFF;
constexpr int32_t kSectionWordSize = 2;

inline bool SectionIsRaw(uint16_t word) { return (word & kSectionRawFlag) != 0; }
// Bytes of the payload (raw) or of the decoded payload (coded).
inline int32_t SectionPayloadBytes(uint16_t word) { return 2 * (word & kSectionMaxWords); }

// Section ids.
enum : int32_t {
  kSectionQuantHeader = 1,
  kSectionBlockPattern = 2,
  kSectionBlockDecisions = 3,
  kSectionQuantIndexes = 4,
  kSectionDC = 5,
  kSectionACV = 7,
  kSectionACU = 8,
  kSectionACY = 9,
  kSectionMotion0 = 16,  // 16..20: the five motion-vector sub-streams
  kSectionHalfResField = 58,
  kSectionRefreshHeader = 62,
};

// Section order of each frame type: entry 0 is 0 and unused, entries 1.. hold
// the ids in frame order, and a 0 entry ends the list at the type's limit.
extern const int32_t DS_I_FRAME_SEQ[9];
extern const int32_t DS_P_FRAME_SEQ[16];
extern const int32_t DS_R_FRAME_SEQ[17];
extern const int32_t DS_S_FRAME_SEQ[2];
constexpr int32_t kIFrameSeqLimit = 8;
constexpr int32_t kPFrameSeqLimit = 15;
constexpr int32_t kRFrameSeqLimit = 16;
constexpr int32_t kSFrameSeqLimit = 1;

// The sequence table of a frame type and its limit (readers take entries 1
// up to, not including, the limit); null and 0 for an unknown type.
const int32_t* CodecSectionSequence(int32_t frameType, int32_t* limit);

// ---- Little-endian helpers (any alignment) ----

inline void PutLE_WORD(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE_INT(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t GetLE_WORD(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}
inline uint32_t GetLE_INT(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}
inline void MOV2NA(uint8_t* dst, const uint8_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
}
inline void MOV4NA(uint8_t* dst, const uint8_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
  dst[3] = src[3];
}
