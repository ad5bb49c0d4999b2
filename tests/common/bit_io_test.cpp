/*
 * Checks the bit writer and reader, the signed-value reader, and the storing and opening of whole
 * bit streams. Fields go through a writer, and the bytes are compared with an independently packed
 * copy or literal values, then read back in the same order. The storing tests turn a writer into a
 * section, either raw or arithmetic coded, and open it again through a pool. Encoder and decoder
 * share no state except the bytes and model areas that evolve in step, so both sides must handle
 * streams in the same order.
 */
#include "Lib/common/bit_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/memory_pool.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::BitPacker;
using zorl::test::GuardBuffer;
using zorl::test::SectionTestPool;
using Bytes = std::vector<uint8_t>;

// One write: the low `bits` bits carry `value`, which must fit that width for a read to return it
// unchanged.
struct Field {
  uint32_t value;
  int bits;
};

// A writer over a fresh vector whose bytes are not cleared beforehand, as a
// block reused from the pool would not be.
struct Writer {
  // The fill is nonzero by default so that a stale bit left by the writer shows up in the compared
  // bytes. `w` writes into `memory`, so the vector must not be resized while the writer is in use.
  explicit Writer(size_t capacity, uint8_t fill = 0xA5) : memory(capacity, fill) {
    w = MakeSectionBuffer(memory);
  }
  Bytes used() {
    // A partly filled last byte counts as used: 9 bits written give 2 bytes.
    return Bytes(memory.begin(), memory.begin() + SectionUsedBytes(&w));
  }
  Bytes memory;
  SectionBuffer w;
};

// 5 takes bits 0-2. The low five bits of 51 (10011) fill bits 3-7, giving 10011101 = 0x9D, and its
// sixth bit lands in bit 0 of the next byte.
TEST(BitWriter, PacksLeastSignificantBitFirst) {
  Writer wr(16);
  BitIO_PutBits(&wr.w, 5, 3);
  BitIO_PutBits(&wr.w, 51, 6);
  EXPECT_EQ(wr.used(), (Bytes{0x9D, 0x01}));
  EXPECT_EQ(BitIO_GetSize(&wr.w), 2);
}

TEST(BitWriter, FieldsEndingOnAByteBoundaryLeaveTheNextByteClear) {
  // A 16-bit store alone would leave the byte after a field that ends
  // exactly two bytes further on as the buffer held it.
  const struct {
    const char* name;
    std::vector<Field> fields;
  } cases[] = {
      {"16 bits at bit 0, then 3", {{0xBEEF, 16}, {5, 3}}},
      {"9 bits at bit 7, then 1", {{0x55, 7}, {0x1FF, 9}, {0, 1}}},
      {"byte after a full byte", {{0xFF, 8}, {0, 1}, {1, 1}}},
      {"nibbles", {{0xA, 4}, {0x3, 4}, {0x0, 4}}},
  };
  for (const auto& c : cases) {
    // With a fill of 0xFF, any byte the writer fails to clear turns the zero bits that follow a
    // boundary into ones. In the nibble case the third field must make byte 1 0x00.
    Writer wr(16, 0xFF);
    BitPacker expected;
    for (const Field& f : c.fields) {
      BitIO_PutBits(&wr.w, f.value, f.bits);
      expected.Put(f.value, f.bits);
    }
    EXPECT_EQ(wr.used(), expected.bytes()) << c.name;
  }
}

std::vector<Field> RandomFields(std::mt19937& rng, int count) {
  std::vector<Field> fields;
  for (int i = 0; i < count; ++i) {
    // Widths run from 1 to 16, and the mask cuts each value to its width so that it can be
    // compared directly after reading.
    const int bits = 1 + static_cast<int>(rng() % 16);
    fields.push_back({static_cast<uint32_t>(rng()) & ((1u << bits) - 1u), bits});
  }
  return fields;
}

TEST(BitReader, ReadsBackEveryFieldWidthAtEveryBitPosition) {
  std::mt19937 rng(17);
  const std::vector<Field> fields = RandomFields(rng, 5000);
  // Two bytes per field cover the widest case of 16 bits, so the writer cannot run out of room.
  Writer wr(fields.size() * 2 + 8);
  BitPacker expected;
  for (const Field& f : fields) {
    BitIO_PutBits(&wr.w, f.value, f.bits);
    expected.Put(f.value, f.bits);
  }
  const Bytes bytes = wr.used();
  ASSERT_EQ(bytes, expected.bytes());

  // The copy is exactly as long as the payload, so the reader has no spare bytes of its own behind
  // the last field.
  GuardBuffer guarded(bytes.size());
  std::memcpy(guarded.data(), bytes.data(), bytes.size());
  SectionReader r = MakeSectionReader(guarded.bytes());
  for (const Field& f : fields) ASSERT_EQ(BitIO_GetBits(&r, f.bits), f.value);
  // Reading up to the last field is not an overrun; the flag is expected only after the reads
  // below go past the end.
  EXPECT_FALSE(SectionReadOverrun(&r));
  // Beyond the payload everything reads as zero.
  EXPECT_EQ(BitIO_GetBits(&r, 16), 0u);
  EXPECT_EQ(BitIO_GetBit(&r), 0u);
  EXPECT_EQ(BitIO_GetBits8(&r), 0u);
  EXPECT_TRUE(SectionReadOverrun(&r));
}

TEST(BitReader, SingleByteBitAndByteReads) {
  Writer wr(16);
  BitIO_PutBits(&wr.w, 0x6, 3);   // byte 0: bits 0-2 = 110
  BitIO_PutBits(&wr.w, 0x1B, 5);  // byte 0: bits 3-7
  BitIO_PutBits8(&wr.w, 0xC4);    // byte 1
  BitIO_PutBits(&wr.w, 1, 1);     // byte 2, bit 0
  const Bytes bytes = wr.used();
  ASSERT_EQ(bytes, (Bytes{0xDE, 0xC4, 0x01}));

  SectionReader r = MakeSectionReader(bytes);
  EXPECT_EQ(BitIO_GetBit(&r), 0u);
  EXPECT_EQ(BitIO_FGetBits(&r, 2), 3u);
  EXPECT_EQ(BitIO_FGetBits(&r, 5), 0x1Bu);
  EXPECT_EQ(BitIO_GetBits8(&r), 0xC4u);
  EXPECT_EQ(BitIO_GetBit(&r), 1u);
  // A byte read ignores the bit position.
  SectionReader r2 = MakeSectionReader(bytes);
  BitIO_GetBit(&r2);
  // One bit has been consumed, yet the whole of byte 0 comes back. An unaligned read would have
  // given 0x6F, so this call suits only byte-aligned positions.
  EXPECT_EQ(BitIO_GetBits8(&r2), 0xDEu);
}

// The first stream gives a 4-bit k; the second gives a sign bit and then k suffix bits. The
// magnitude is 2^k + suffix: k = 3 and suffix 5 make 13, negated by sign 1. The smallest magnitude
// is 1, so zero has no code.
TEST(GetVal, SignAndSizeClassFromTwoStreams) {
  const struct {
    uint32_t sign, k, suffix;
    int32_t value;
  } cases[] = {{0, 0, 0, 1}, {1, 3, 5, -13}, {1, 0, 0, -1}, {0, 15, 0x7FFF, 65535}, {0, 2, 1, 5}};
  // Each value written after a 5-bit offset, so that suffixes straddle bytes.
  for (const auto& c : cases) {
    BitPacker lengths, values;
    values.Put(0, 5);
    lengths.Put(c.k, 4);
    values.PutBit(c.sign);
    values.Put(c.suffix, static_cast<int>(c.k));
    SectionReader l = MakeSectionReader(lengths.bytes());
    SectionReader v = MakeSectionReader(values.bytes());
    BitIO_GetBits(&v, 5);
    EXPECT_EQ(GetVal(&l, &v), c.value) << c.value;
  }
}

TEST(GetVal, RandomValuesRoundTrip) {
  std::mt19937 rng(23);
  Writer lw(4096), vw(16384);
  std::vector<int32_t> expected;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t k = rng() % 16;
    const uint32_t suffix = k ? static_cast<uint32_t>(rng()) & ((1u << k) - 1u) : 0u;
    const uint32_t sign = rng() & 1u;
    BitIO_PutBits(&vw.w, sign, 1);
    BitIO_PutBits(&lw.w, k, 4);
    // With k = 0 there is no suffix, so nothing follows the sign bit and the magnitude is 1.
    if (k) BitIO_PutBits(&vw.w, suffix, static_cast<int32_t>(k));
    const int32_t mag = static_cast<int32_t>((1u << k) + suffix);
    expected.push_back(sign ? -mag : mag);
  }
  const Bytes lb = lw.used(), vb = vw.used();
  SectionReader l = MakeSectionReader(lb), v = MakeSectionReader(vb);
  for (int32_t e : expected) ASSERT_EQ(GetVal(&l, &v), e);
}

// ---- Storing and opening ----

Bytes Models() { return Bytes(kByteModelAreaBytes, 0); }

// A section starts with a little-endian word: the low 15 bits count 16-bit payload words and the
// top bit marks raw storage. Five bits therefore become one word, padded with a zero byte. Ten
// zero bytes take 7 bytes coded against 12 raw, so they are coded.
TEST(BitStore, StoredForms) {
  const struct {
    const char* name;
    std::vector<Field> fields;
    Bytes stored;
  } cases[] = {
      {"empty writer", {}, {0x00, 0x80}},
      {"five bits", {{0x15, 5}}, {0x01, 0x80, 0x15, 0x00}},
      {"eight bytes stay raw", {{0x201, 16}, {0x403, 16}, {0x605, 16}, {0x807, 16}},
       {0x04, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"ten zero bytes are coded", {{0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}},
       {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    for (int mode : {0, 1}) {
      Writer wr(64);
      for (const Field& f : c.fields) BitIO_PutBits(&wr.w, f.value, f.bits);
      // Each run starts from zeroed models, so the expected bytes do not depend on the cases
      // before it.
      Bytes models = Models();
      Bytes out(64, 0xEE);
      const int32_t n = BitIO_ArithmEncode(&wr.w, out, 4, models.data(), mode);
      ASSERT_EQ(n, static_cast<int32_t>(c.stored.size())) << c.name;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.stored) << c.name;
      EXPECT_EQ(BitIO_GetPSize(out), static_cast<int32_t>(c.stored[0] | ((c.stored[1] & 0x7F) << 8)));
    }
  }
  // The size is the first word's low 15 bits, whatever its top bit says.
  const struct {
    Bytes stored;
    // For 0x00, 0xC0 the top bit is dropped and 0x4000 = 16384 remains. A lone byte is too short
    // for the size word and gives 0.
    int32_t size;
  } sizes[] = {{{0x00, 0xC0}, 16384}, {{0x00, 0x40}, 16384}, {{0xFF, 0xFF}, 32767}, {{0x05, 0x80}, 5}, {{0x05}, 0}};
  for (const auto& c : sizes) EXPECT_EQ(BitIO_GetPSize(c.stored), c.size) << int(c.stored[0]) << " " << c.stored.size();
}

// The same ten zero bytes that the encoder would code must come out as 2 header bytes plus 10
// payload bytes.
TEST(BitStore, StoreIsAlwaysRaw) {
  Writer wr(64);
  for (int i = 0; i < 5; ++i) BitIO_PutBits(&wr.w, 0, 16);
  Bytes models = Models();
  Bytes a(64), b(64);
  const int32_t na = BitIO_STORE(&wr.w, a, 4, models.data());
  const int32_t nb = BitIO_FASTSTORE(&wr.w, b, 4, models.data());
  ASSERT_EQ(na, 12);
  ASSERT_EQ(nb, 12);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 12), zorl::test::RawSection(Bytes(10, 0)));
}

TEST(BitStore, RefusesOversizedPayloadsAndOverrunWriters) {
  // 65535 bytes pad to 0x8000 words: one word too many.
  Writer big(65540);
  for (int i = 0; i < 65535; ++i) BitIO_PutBits8(&big.w, 0x5A);
  Bytes models = Models();
  // The output has room for the padded payload and its header, so the refusal comes from the
  // 15-bit size limit of 0x7FFF words. The 0xEE fill shows that a refusal leaves the header bytes
  // unwritten.
  Bytes out(65600, 0xEE);
  EXPECT_EQ(BitIO_ArithmEncode(&big.w, out, 2, models.data(), 1), kSectionOverflow);
  EXPECT_EQ(BitIO_STORE(&big.w, out, 2, models.data()), kSectionOverflow);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 0xEE);

  // A writer that ran past its buffer has lost bits: refused too.
  Writer small(4);
  for (int i = 0; i < 5; ++i) BitIO_PutBits(&small.w, 0x3, 8);
  EXPECT_TRUE(SectionWriteOverflow(&small.w));
  EXPECT_EQ(BitIO_STORE(&small.w, out, 2, models.data()), kSectionOverflow);
}

TEST(BitStore, EveryStreamLengthRoundTripsThroughStoreAndOpen) {
  SectionTestPool pool(1 << 20);
  const int32_t free_before = pool.free_total();
  for (int mode : {0, 1, 2}) {
    std::mt19937 rng(static_cast<uint32_t>(mode) + 1);
    // Both model areas last through all 601 streams of a mode, so a mismatch in how the two sides
    // update them can surface in a later stream.
    Bytes enc_models = Models(), dec_models = Models();
    for (int nbits = 0; nbits <= 600; ++nbits) {
      // Mostly zero bits, so longer streams are worth coding.
      std::vector<uint32_t> bits;
      for (int i = 0; i < nbits; ++i) bits.push_back(rng() % 7 == 0 ? 1u : 0u);
      SectionBuffer w;
      ASSERT_NE(BitIO_Allocate(pool.pool(), &w, nbits / 8 + 1), nullptr);
      for (uint32_t b : bits) BitIO_PutBits(&w, b, 1);
      // The worst case is raw: the payload rounded up to whole words plus 2 header bytes, which
      // stays within nbits / 8 + 8.
      Bytes out(nbits / 8 + 8);
      const int32_t stored = BitIO_ArithmEncode(&w, out, 9, enc_models.data(), mode);
      BitIO_Release(pool.pool(), &w);
      ASSERT_GT(stored, 0);
      ASSERT_LE(stored, static_cast<int32_t>(out.size()));

      GuardBuffer guarded(static_cast<size_t>(stored));
      std::memcpy(guarded.data(), out.data(), static_cast<size_t>(stored));
      SectionReader r;
      // Opening returns the number of section bytes consumed, which must equal what storing
      // returned.
      ASSERT_EQ(BitIO_ArithmDecode(pool.pool(), &r, guarded.bytes(), 9, dec_models.data(), mode), stored)
          << "mode " << mode << " bits " << nbits;
      // A raw section leaves Owned at 0 and a coded one sets it to 1; the release below is called
      // in both cases.
      EXPECT_EQ(r.Owned, (out[1] & 0x80) ? 0 : 1);
      for (uint32_t b : bits) ASSERT_EQ(BitIO_GetBit(&r), b) << "mode " << mode << " bits " << nbits;
      EXPECT_FALSE(SectionReadOverrun(&r));
      BitIO_Release(pool.pool(), &r);
    }
  }
  GarbidgeCollector(pool.pool());
  EXPECT_EQ(pool.free_total(), free_before);
}

TEST(BitOpen, DamagedStoredFormsFailCleanly) {
  SectionTestPool pool(1 << 20);
  const int32_t free_before = pool.free_total();
  std::mt19937 rng(3);
  Bytes payload(600);
  // About two thirds of the bytes are zero, which keeps the payload compressible enough to be
  // stored coded, as asserted below.
  for (uint8_t& b : payload) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
  Bytes models = Models();
  Bytes coded(700);
  Writer wr(700);
  for (uint8_t b : payload) BitIO_PutBits8(&wr.w, b);
  const int32_t n = BitIO_ArithmEncode(&wr.w, coded, 1, models.data(), 0);
  ASSERT_EQ(coded[1] & 0x80, 0);  // coded
  const Bytes raw = zorl::test::RawSection(payload);

  // The cast gives both pointers one type, which the braced list needs because `raw` is const and
  // `coded` is not.
  for (const Bytes* full : {static_cast<const Bytes*>(&coded), &raw}) {
    // `coded` is larger than its section, so its length comes from the encoder's result.
    const size_t len = full == &coded ? static_cast<size_t>(n) : raw.size();
    // The step grows with the cut: 0 to 5 one by one, then 7, 9, 11, 14. Cuts in and near the
    // header are all tried, later ones more sparsely.
    for (size_t cut = 0; cut < len; cut += 1 + cut / 5) {
      GuardBuffer guarded(cut);
      if (cut) std::memcpy(guarded.data(), full->data(), cut);
      SectionReader r;
      EXPECT_EQ(BitIO_ArithmDecode(pool.pool(), &r, guarded.bytes(), 1, models.data(), 0), -1) << cut;
      // A failed open leaves an empty reader that owns nothing, so this loop has no release, and
      // the pool total at the end confirms that no memory stayed taken.
      EXPECT_EQ(r.Size, 0);
      EXPECT_EQ(r.Owned, 0);
    }
  }
  GarbidgeCollector(pool.pool());
  EXPECT_EQ(pool.free_total(), free_before);
}

}  // namespace
