/*
 * Translates between frame properties and their compact stored form. Sizes become 6-bit indexes
 * into a fixed table and frame types become 2-bit codes; CodecSaveHeader packs both with a flag
 * into one word behind a marker byte, and CodecReadHeader undoes it through the same table.
 * Separate helpers handle the 4-byte length prefix and give the section order of each frame type.
 * The receiver build swaps in its own size table and look-up rules, while the header layout stays
 * the same.
 */
#include "Lib/common/frame_format.h"

#include <limits>

#if !defined(ZORL_CONFIG_RECEIVER)

// Headers store positions in this table, so moving or changing an entry alters the size that
// existing frames decode to. The 64 entries fill the 6-bit index exactly.
const int32_t ZORL3_Resolutions[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 2048, 2464, 2848, 3808, 3112, 3680, 4096, 4928,
};

#else

// The receiver's own table: indices 56 to 61 and 63 differ from the
// library's.
const int32_t ZORL3_Resolutions[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520,
};

#endif

const int32_t DS_I_FRAME_SEQ[9] = {0, 1, 4, 5, 58, 7, 8, 9, 0};
const int32_t DS_P_FRAME_SEQ[16] = {0, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9, 0};
const int32_t DS_R_FRAME_SEQ[17] = {0, 62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9, 0};
const int32_t DS_S_FRAME_SEQ[2] = {0, 0};

#if defined(ZORL_CONFIG_RECEIVER)

namespace {

// The receiver picks the closest qualifying entry; an earlier entry wins a
// tie and an exact match ends the search.
int32_t ClosestResolutionIndex(int32_t size) {
  int32_t choice = -1;
  // Starts above the distance of any table entry from a size of 0 or more. The difference is taken
  // in 64 bits so that a very negative size cannot overflow it.
  int64_t best = 999999;
  for (int32_t i = 0; i < 64; ++i) {
    int32_t v = ZORL3_Resolutions[i];
    if (v < size || v % 16 != 0) continue;
    int64_t d = static_cast<int64_t>(v) - size;
    if (d < best) {
      best = d;
      choice = i;
      if (d == 0) break;
    }
  }
  return choice;
}

}  // namespace

int32_t FindZOR_Resolution(int32_t size) {
  int32_t index = ClosestResolutionIndex(size);
  return index < 0 ? -1 : ZORL3_Resolutions[index];
}

#endif

int32_t FindZOR_ResolutionIndex(int32_t size, int32_t axis) {
  // The axis is only validated; widths and heights share one table and get the same answer.
  if (axis != 0 && axis != 1) return -1;
#if !defined(ZORL_CONFIG_RECEIVER)
  // Table order decides, not closeness: 3000 yields 3808 at index 59, although 3680 at index 61 is
  // nearer.
  for (int32_t i = 0; i < 64; ++i) {
    int32_t v = ZORL3_Resolutions[i];
    if (v >= size && v % 16 == 0) return i;
  }
  return -1;
#else
  return ClosestResolutionIndex(size);
#endif
}

int32_t FindZOR_Resolution(int32_t size, int32_t axis) {
  int32_t index = FindZOR_ResolutionIndex(size, axis);
  return index < 0 ? -1 : ZORL3_Resolutions[index];
}

int32_t GetZOR_Resolution(int32_t index) {
  if (index < 0 || index > 63) return -1;
  return ZORL3_Resolutions[index];
}

int32_t FrameTypeCode(int32_t frameType) {
  switch (frameType) {
    case 2: return 1;
    case 5: return 2;
    case 4: return 3;
    // Types without a code of their own share 0 with type 1, so they read back as 1.
    default: return 0;
  }
}

int32_t FrameTypeOfCode(int32_t code) {
  static constexpr int32_t kTypes[4] = {1, 2, 5, 4};
  // Masking to two bits keeps any int32_t argument inside the table.
  return kTypes[code & 3];
}

namespace {

// Index that the header codes for a size.
int32_t HeaderSizeIndex(int32_t size, int32_t axis) {
#if !defined(ZORL_CONFIG_RECEIVER)
  // Rounds up, so the header may name a larger size than was asked for: 1080 is coded as index 48,
  // which reads back as 1088.
  return FindZOR_ResolutionIndex(size, axis);
#else
  // The receiver's writer codes only sizes that are table entries.
  (void)axis;
  // Unlike the look-ups, this accepts entries that are not multiples of 16, such as 600 at index
  // 40.
  for (int32_t i = 0; i < 64; ++i) {
    if (ZORL3_Resolutions[i] == size) return i;
  }
  return -1;
#endif
}

}  // namespace

int32_t CodecSaveHeader(std::span<uint8_t> dst, int32_t type, int32_t width, int32_t height, int32_t flag) {
  if (dst.size() < static_cast<size_t>(kFrameHeaderSize)) return 0;
  int32_t wi = HeaderSizeIndex(width, 0);
  int32_t hi = HeaderSizeIndex(height, 1);
  dst[0] = kFrameHeaderMarker;
  if (wi < 0 || wi > 63 || hi < 0 || hi > 63) return 0;
  // A type 2 frame of 1920 x 1080 with the flag set gives 1 << 14 | 55 << 8 | 48 << 2 | 1 << 1 =
  // 0x77C2 with the library's table, stored after the marker as C2 77.
  uint32_t word = static_cast<uint32_t>(FrameTypeCode(type)) << 14 | static_cast<uint32_t>(wi) << 8 |
                  static_cast<uint32_t>(hi) << 2 | static_cast<uint32_t>(flag & 1) << 1;
  PutLE_WORD(&dst[1], word);
  return kFrameHeaderSize;
}

int32_t CodecReadHeader(std::span<const uint8_t> src, int32_t* type, int32_t* width, int32_t* height,
                        int32_t* flag) {
  if (src.size() < static_cast<size_t>(kFrameHeaderSize) || src[0] != kFrameHeaderMarker) return 0;
  uint32_t word = GetLE_WORD(&src[1]);
  // Each output is optional and skipped when null. Two bits of type and six of each index cannot
  // leave their tables, so no further range check is needed; bit 0 is ignored.
  if (type) *type = FrameTypeOfCode(static_cast<int32_t>(word >> 14));
  if (width) *width = ZORL3_Resolutions[(word >> 8) & 63];
  if (height) *height = ZORL3_Resolutions[(word >> 2) & 63];
  if (flag) *flag = static_cast<int32_t>((word >> 1) & 1);
  return kFrameHeaderSize;
}

int32_t StoreSize(uint8_t* dst, uint32_t n) {
  // The caller must provide room for 4 bytes, as there is no length to check here.
  PutLE_INT(dst, n);
  return 4;
}

int32_t RestoreSize(std::span<const uint8_t> src, uint32_t* n) {
  if (src.size() < 4) return 0;
  if (n) *n = GetLE_INT(src.data());
  return 4;
}

int32_t Codec_GetCompressedSize(std::span<const uint8_t> frame) {
  uint32_t n = 0;
  if (RestoreSize(frame, &n) != 4) return -1;
  // Lengths from 0x80000000 up would turn negative in the return type and clash with the -1 that
  // reports failure. The length is not compared with the bytes present in frame.
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(n);
}

const int32_t* CodecSectionSequence(int32_t frameType, int32_t* limit) {
  const int32_t* table = nullptr;
  int32_t n = 0;
  switch (frameType) {
    case 1: table = DS_I_FRAME_SEQ; n = kIFrameSeqLimit; break;
    case 2: table = DS_P_FRAME_SEQ; n = kPFrameSeqLimit; break;
    case 5: table = DS_R_FRAME_SEQ; n = kRFrameSeqLimit; break;
    case 4: table = DS_S_FRAME_SEQ; n = kSFrameSeqLimit; break;
    default: break;
  }
  // An unknown type leaves a limit of 0, and the S type has 1, so a loop from entry 1 up to the
  // limit runs zero times for both.
  if (limit) *limit = n;
  return table;
}
