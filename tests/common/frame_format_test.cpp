/*
 * Checks the size table, the three-byte frame header, the length prefix, the section lists and the
 * unaligned byte helpers that together frame a coded picture. A size is rounded up to a table
 * entry, and the entry's index, not the size, goes into the header; reading maps the index back.
 * In a full frame the four-byte length comes first and the header follows at offset 4. Expected
 * values depend on which of two size tables the build selects.
 */
#include "Lib/common/frame_format.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

#if defined(ZORL_CONFIG_RECEIVER)
// The two tables part above 2048: size 2049 finds 2704 with this one and 2464 with the other.
constexpr bool kReceiverTable = true;
#else
constexpr bool kReceiverTable = false;
#endif

// Entries that are not multiples of 16 are passed over: 17 gives 32 although index 1 holds 24.
// Zero and negative sizes take the first entry, 16.
TEST(ResolutionTable, LookUpsChooseTheFirstQualifyingEntry) {
  struct Case {
    int32_t size, value;
  } common[] = {{0, 16}, {-7, 16}, {1, 16}, {16, 16}, {17, 32}, {24, 32}, {600, 640}, {1000, 1024},
                {1080, 1088}, {1366, 1440}, {1920, 1920}, {1921, 2048}, {4096, 4096}};
  for (const Case& c : common) {
    EXPECT_EQ(FindZOR_Resolution(c.size, 0), c.value) << c.size;
    EXPECT_EQ(FindZOR_Resolution(c.size, 1), c.value) << c.size;
    int32_t index = FindZOR_ResolutionIndex(c.size, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(GetZOR_Resolution(index), c.value);
  }
  if (!kReceiverTable) {
    // The table is not sorted at its upper end, so the first match need not be the closest: 3000
    // yields 3808 at index 59, ahead of the smaller 3680.
    const Case library[] = {{3000, 3808}, {3809, 4096}, {4928, 4928}, {4929, -1}, {2049, 2464}};
    for (const Case& c : library) EXPECT_EQ(FindZOR_Resolution(c.size, 0), c.value) << c.size;
    EXPECT_EQ(FindZOR_ResolutionIndex(3000, 0), 59);
  } else {
    const Case receiver[] = {{2049, 2704}, {2705, 3840}, {3000, 3840}, {3841, 4096}, {4097, -1}, {4520, -1}};
    for (const Case& c : receiver) EXPECT_EQ(FindZOR_Resolution(c.size, 0), c.value) << c.size;
  }
  // The second argument accepts 0 and 1 only; other values fail even for a size that has an entry.
  EXPECT_EQ(FindZOR_Resolution(100, 2), -1);
  EXPECT_EQ(FindZOR_Resolution(100, -1), -1);
  EXPECT_EQ(FindZOR_ResolutionIndex(1 << 30, 1), -1);
  // Valid indices run from 0 to 63, which is what six header bits can hold.
  EXPECT_EQ(GetZOR_Resolution(64), -1);
  EXPECT_EQ(GetZOR_Resolution(-1), -1);
}

TEST(ResolutionTable, LookUpNeverReturnsAnEntryAnEncoderCannotCode) {
  for (int32_t size = 0; size <= 5000; ++size) {
    int32_t v = FindZOR_Resolution(size, 0);
    if (v < 0) continue;
    ASSERT_EQ(v % 16, 0) << size;
    ASSERT_GE(v, size);
    if (!kReceiverTable) {
      ASSERT_NE(v, 3680) << size;
    }
  }
}

// After the marker 0xD7, byte 1 holds the height index above the flag in bit 1, and byte 2 the
// type code above the width index. For type 2 at 720 by 576, height index 39 gives (39 << 2) | 2 =
// 0x9E, and width index 43 with code 1 gives (1 << 6) | 43 = 0x6B.
TEST(FrameHeader, KnownHeaderBytes) {
  struct Case {
    int32_t type, width, height, flag;
    std::array<uint8_t, 3> bytes;
  } cases[] = {
      {1, 1920, 1088, 1, {0xD7, 0xC2, 0x37}},
      {2, 720, 576, 1, {0xD7, 0x9E, 0x6B}},
      {4, 720, 576, 1, {0xD7, 0x9E, 0xEB}},
      {5, 16, 16, 0, {0xD7, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> out{};
    EXPECT_EQ(CodecSaveHeader(out, c.type, c.width, c.height, c.flag), 3);
    EXPECT_EQ(out, c.bytes) << c.type;
  }
  if (!kReceiverTable) {
    // 1080 lines are coded as 1088.
    std::array<uint8_t, 3> out{};
    EXPECT_EQ(CodecSaveHeader(out, 1, 1920, 1080, 1), 3);
    EXPECT_EQ(out, (std::array<uint8_t, 3>{0xD7, 0xC2, 0x37}));
  }
}

// The marker is stored before the sizes are looked up, so a failed call can still change byte 0.
// Callers must judge success by the return value.
TEST(FrameHeader, SizesWithoutAnEntryWriteOnlyTheMarker) {
  std::array<uint8_t, 3> out{0x11, 0x22, 0x33};
  EXPECT_EQ(CodecSaveHeader(out, 1, 8000, 576, 1), 0);
  EXPECT_EQ(out, (std::array<uint8_t, 3>{0xD7, 0x22, 0x33}));
  out = {0x11, 0x22, 0x33};
  EXPECT_EQ(CodecSaveHeader(out, 1, 720, 5000, 1), 0);
  EXPECT_EQ(out, (std::array<uint8_t, 3>{0xD7, 0x22, 0x33}));
  // Too little room: nothing written.
  std::array<uint8_t, 2> small{0x11, 0x22};
  EXPECT_EQ(CodecSaveHeader(small, 1, 720, 576, 1), 0);
  EXPECT_EQ(small, (std::array<uint8_t, 2>{0x11, 0x22}));
}

// Type codes are not in type order: 5 maps to 2 and 4 to 3. Type 3 has no code of its own and
// falls back to 0.
TEST(FrameHeader, UnknownTypesAreCodedAsIntra) {
  std::array<uint8_t, 3> a{}, b{};
  CodecSaveHeader(a, 3, 720, 576, 1);
  CodecSaveHeader(b, 1, 720, 576, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(FrameTypeCode(1), 0);
  EXPECT_EQ(FrameTypeCode(2), 1);
  EXPECT_EQ(FrameTypeCode(5), 2);
  EXPECT_EQ(FrameTypeCode(4), 3);
  EXPECT_EQ(FrameTypeCode(-9), 0);
}

TEST(FrameHeader, EveryCodableHeaderReadsBack) {
  for (int32_t type : {1, 2, 4, 5}) {
    for (int32_t wi = 0; wi < 64; ++wi) {
      const int32_t w = GetZOR_Resolution(wi);
      if (w % 16 != 0) continue;
      if (!kReceiverTable && w == 3680) continue;  // the look-up picks 3808 before it
      for (int32_t hi : {0, 39, 48, 55}) {
        const int32_t h = GetZOR_Resolution(hi);
        for (int32_t flag : {0, 1, 3}) {
          std::array<uint8_t, 3> bytes{};
          ASSERT_EQ(CodecSaveHeader(bytes, type, w, h, flag), 3);
          // Bit 0 of byte 1 stays clear, even when the flag passed is 3, because only the flag's
          // lowest bit is stored.
          EXPECT_EQ(bytes[1] & 1, 0);
          int32_t t = 0, rw = 0, rh = 0, rf = 0;
          ASSERT_EQ(CodecReadHeader(bytes, &t, &rw, &rh, &rf), 3);
          EXPECT_EQ(t, type);
          EXPECT_EQ(rw, w);
          EXPECT_EQ(rh, h);
          EXPECT_EQ(rf, flag & 1);
        }
      }
    }
  }
}

TEST(FrameHeader, ReaderReturnsIndicesAsTheyStand) {
  // Width index 1 names 24, which no encoder writes.
  const uint8_t bytes[] = {0xD7, (39 << 2) | 2, 0x01 | (1 << 6)};
  int32_t t = 0, w = 0, h = 0, f = 0;
  ASSERT_EQ(CodecReadHeader(bytes, &t, &w, &h, &f), 3);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 576);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(f, 1);
}

// The outputs start at -5 to show that a refused header leaves them untouched.
TEST(FrameHeader, ReaderRefusesShortOrForeignBytes) {
  const uint8_t good[] = {0xD7, 0x9E, 0x6B};
  const uint8_t foreign[] = {0xD6, 0x9E, 0x6B};
  struct Case {
    std::span<const uint8_t> bytes;
  } cases[] = {{std::span<const uint8_t>(good, 2)}, {std::span<const uint8_t>(good, 0)}, {foreign}};
  for (const Case& c : cases) {
    int32_t t = -5, w = -5, h = -5, f = -5;
    EXPECT_EQ(CodecReadHeader(c.bytes, &t, &w, &h, &f), 0);
    EXPECT_EQ(t, -5);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(h, -5);
    EXPECT_EQ(f, -5);
  }
}

TEST(CodecFrame, DroppedFrameIsPrefixAndHeader) {
  std::vector<uint8_t> frame(7);
  // The prefix is written twice: first to reserve its four bytes, then with the final length once
  // the header is in place. That length excludes the prefix itself, so 7 - 4 = 3.
  EXPECT_EQ(StoreSize(frame.data(), 0), 4);
  ASSERT_EQ(CodecSaveHeader(std::span(frame).subspan(4), 4, 720, 576, 1), 3);
  StoreSize(frame.data(), static_cast<uint32_t>(frame.size() - 4));
  EXPECT_EQ(frame, (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0xD7, 0x9E, 0xEB}));
  EXPECT_EQ(Codec_GetCompressedSize(frame), 3);
  int32_t type = 0;
  // Outputs the caller does not need may be null.
  EXPECT_EQ(CodecReadHeader(std::span<const uint8_t>(frame).subspan(4), &type, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(type, 4);
}

TEST(CodecFrame, LengthPrefixIsBounded) {
  const uint8_t prefix[] = {0x78, 0x56, 0x34, 0x12, 0xFF};
  uint32_t n = 7;
  EXPECT_EQ(RestoreSize(prefix, &n), 4);
  EXPECT_EQ(n, 0x12345678u);
  n = 7;
  EXPECT_EQ(RestoreSize(std::span<const uint8_t>(prefix, 3), &n), 0);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(Codec_GetCompressedSize(std::span<const uint8_t>(prefix, 3)), -1);
  EXPECT_EQ(Codec_GetCompressedSize(prefix), 0x12345678);
  // This length does not fit a signed 32-bit result, so it is reported as -1, the same as a prefix
  // that is too short.
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Codec_GetCompressedSize(huge), -1);
}

// Lists carry a 0 at both ends, and the limit is the index of the closing one. Type 1 has seven
// ids, so its limit is 8; type 4 has none, so its limit is 1.
TEST(CodecFrame, SectionOrderOfEachFrameType) {
  struct Case {
    int32_t type;
    std::vector<int32_t> ids;
  } cases[] = {
      {1, {1, 4, 5, 58, 7, 8, 9}},
      {2, {16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9}},
      {5, {62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9}},
      {4, {}},
  };
  for (const Case& c : cases) {
    int32_t limit = -1;
    const int32_t* seq = CodecSectionSequence(c.type, &limit);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq[0], 0);
    EXPECT_EQ(limit, static_cast<int32_t>(c.ids.size()) + 1);
    EXPECT_EQ(seq[limit], 0) << "the list ends at the limit";
    EXPECT_EQ(std::vector<int32_t>(seq + 1, seq + limit), c.ids);
  }
  int32_t limit = -1;
  // An unknown type gives null and a limit of 0, unlike type 4, whose list exists but is empty.
  EXPECT_EQ(CodecSectionSequence(3, &limit), nullptr);
  EXPECT_EQ(limit, 0);
}

// Bit 15 marks a raw section and the low 15 bits count two-byte units: 0x7FFF is 32767 units, or
// 65534 bytes.
TEST(CodecFrame, SectionWords) {
  EXPECT_TRUE(SectionIsRaw(0x8001));
  EXPECT_EQ(SectionPayloadBytes(0x8001), 2);
  EXPECT_FALSE(SectionIsRaw(0x7FFF));
  EXPECT_EQ(SectionPayloadBytes(0x7FFF), 65534);
  EXPECT_EQ(SectionPayloadBytes(0xFFFF), 65534);
}

TEST(LittleEndian, HelpersWorkAtAnyAlignment) {
  uint8_t buf[16] = {};
  for (int offset = 0; offset < 4; ++offset) {
    PutLE_INT(buf + offset, 0xA1B2C3D4u);
    EXPECT_EQ(buf[offset], 0xD4);
    EXPECT_EQ(buf[offset + 3], 0xA1);
    EXPECT_EQ(GetLE_INT(buf + offset), 0xA1B2C3D4u);
    PutLE_WORD(buf + offset + 5, 0x12345678u);  // low 16 bits only
    EXPECT_EQ(buf[offset + 5], 0x78);
    EXPECT_EQ(buf[offset + 6], 0x56);
    EXPECT_EQ(GetLE_WORD(buf + offset + 5), 0x5678);
    uint8_t dst[5] = {9, 9, 9, 9, 9};
    MOV4NA(dst + 1, buf + offset);
    EXPECT_EQ(GetLE_INT(dst + 1), 0xA1B2C3D4u);
    EXPECT_EQ(dst[0], 9);
    // Overwrites dst[0] and dst[1] only, so dst[2] keeps 0xC3, the second byte of the earlier
    // four-byte move.
    MOV2NA(dst, buf + offset + 5);
    EXPECT_EQ(GetLE_WORD(dst), 0x5678);
    EXPECT_EQ(dst[2], 0xC3) << "only two bytes moved";
  }
}

}  // namespace
