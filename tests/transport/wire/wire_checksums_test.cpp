// The kit's reference checksums of a tag section against values worked out
// by hand, and the properties the stream table and the metadata reset rely
// on.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/tag_checksums.h"

namespace {

using namespace zorl::wire;

// One record of each kind: 0x30 (in the short set), 0x99 (GPS, a volatile
// tag) and 0x25 (counted in the full sum only), then the end tag.
const Bytes kSmall = {0x30, 0x01, 0x05, 0x99, 0x01, 0x07, 0x25, 0x01, 0x02, 0x00};

TEST(WireChecksums, HandWorkedSmallSection) {
  // short: 0x30 -> 0x30; L 1 -> 0x61; 5 -> 0xC7.
  // full:  then 0x25 -> 0x18E + 0x25 = 0x1B3; L -> 0x367; 2 -> 0x6D0 (0x99 left out whole).
  const IdentityChecksums id = ReferenceIdentityChecksums(kSmall);
  EXPECT_EQ(id.short_sum, 0xC7u);
  EXPECT_EQ(id.full_sum, 0x6D0u);
  // metadata from stream 3: 0x36, 0x6D, 0xDF; 0x99 tag and length count
  // (0x257, 0x4AF), its value does not; 0x25: 0x983, 0x1307, 0x2610.
  EXPECT_EQ(ReferenceMetadataChecksum(3, kSmall), 0x2610u);
  // Nothing after the end tag counts.
  Bytes trailing = kSmall;
  trailing.insert(trailing.end(), {0x91, 0x01, 0x41});
  EXPECT_EQ(ReferenceMetadataChecksum(3, trailing), 0x2610u);
  EXPECT_EQ(ReferenceIdentityChecksums(trailing).full_sum, 0x6D0u);
}

TEST(WireChecksums, RotationCarriesTheTopBitAround) {
  // A 30-byte slug from stream 0xFF: the sum passes bit 31 and must rotate
  // it into bit 0 (worked with a 32-character bit string rotated by hand).
  const Bytes slug = TagSectionBytes({TagText(0x91, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")}, false);
  EXPECT_EQ(ReferenceMetadataChecksum(0xFF, slug), 0x7FFFFE7Au);
  const IdentityChecksums id = ReferenceIdentityChecksums(slug);
  EXPECT_EQ(id.short_sum, 0x7FFFFD7Bu);
  EXPECT_EQ(id.full_sum, 0x7FFFFD7Bu);
}

Bytes Section(const std::string& gps, const std::string& slug, uint8_t role = 0, uint8_t source = 1) {
  return TagSectionBytes({TagU8(0x21, source), TagU32(0x30, 0x12345678), TagText(0x91, slug),
                          TagText(0x99, gps), TagText(0x9A, "-0.12"), TagU8(0xA0, 1), TagU16(0xA4, 300),
                          TagU8(0xAD, role)},
                         true);
}

TEST(WireChecksums, MetadataChecksumIgnoresGpsTextButNotTheSlug) {
  const uint32_t base = ReferenceMetadataChecksum(9, Section("51.50", "Evening news"));
  EXPECT_EQ(ReferenceMetadataChecksum(9, Section("48.85", "Evening news")), base);
  EXPECT_EQ(ReferenceMetadataChecksum(9, Section("51.50", "Evening news", 2)), base);  // flow role value
  EXPECT_NE(ReferenceMetadataChecksum(9, Section("51.50", "Evening newt")), base);
  EXPECT_NE(ReferenceMetadataChecksum(9, Section("51.50", "Evening news", 0, 2)), base);
  EXPECT_NE(ReferenceMetadataChecksum(10, Section("51.50", "Evening news")), base);
  // The GPS text's length still counts.
  EXPECT_NE(ReferenceMetadataChecksum(9, Section("51.500", "Evening news")), base);
}

TEST(WireChecksums, IdentityChecksumsDifferFromTheMetadataChecksum) {
  const IdentityChecksums base = ReferenceIdentityChecksums(Section("51.50", "Evening news"));
  // Volatile records are left out whole: even a longer GPS text keeps both.
  const IdentityChecksums gps = ReferenceIdentityChecksums(Section("51.5000", "Evening news", 1));
  EXPECT_EQ(gps.short_sum, base.short_sum);
  EXPECT_EQ(gps.full_sum, base.full_sum);
  // The video source is in the full sum only.
  const IdentityChecksums source = ReferenceIdentityChecksums(Section("51.50", "Evening news", 0, 3));
  EXPECT_EQ(source.short_sum, base.short_sum);
  EXPECT_NE(source.full_sum, base.full_sum);
  // The slug is in both.
  const IdentityChecksums slug = ReferenceIdentityChecksums(Section("51.50", "Morning news"));
  EXPECT_NE(slug.short_sum, base.short_sum);
  EXPECT_NE(slug.full_sum, base.full_sum);
  // The metadata checksum starts from the stream identifier, the identity
  // sums from 0: with stream identifier 0 and no volatile records the full
  // sum and the metadata checksum agree, and only then.
  const Bytes plain = TagSectionBytes({TagU8(0x21, 1), TagText(0x91, "x")}, true);
  EXPECT_EQ(ReferenceMetadataChecksum(0, plain), ReferenceIdentityChecksums(plain).full_sum);
  EXPECT_NE(ReferenceMetadataChecksum(0, Section("1", "x")), ReferenceIdentityChecksums(Section("1", "x")).full_sum);
}

TEST(WireChecksums, WhichTagsCountInWhichSum) {
  // Written out from the lists: the short identity set, and the tags whose
  // values change while a stream runs.
  const std::vector<int> short_set = {0x30, 0x71, 0x72, 0x73, 0x91, 0x94, 0x96, 0x9B, 0x9C, 0x9D};
  const std::vector<int> volatile_set = {0x99, 0x9A, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xAD};
  auto in = [](const std::vector<int>& set, int t) { return std::find(set.begin(), set.end(), t) != set.end(); };
  for (int t = 1; t < 256; ++t) {
    const Bytes one = {static_cast<uint8_t>(t), 0x01, 0x01};
    const Bytes two = {static_cast<uint8_t>(t), 0x01, 0x02};
    const IdentityChecksums a = ReferenceIdentityChecksums(one), b = ReferenceIdentityChecksums(two);
    EXPECT_EQ(a.short_sum != 0, in(short_set, t)) << std::hex << t;
    EXPECT_EQ(a.short_sum != b.short_sum, in(short_set, t)) << std::hex << t;
    EXPECT_EQ(a.full_sum != 0, !in(volatile_set, t)) << std::hex << t;
    EXPECT_EQ(a.full_sum != b.full_sum, !in(volatile_set, t)) << std::hex << t;
    EXPECT_EQ(ReferenceMetadataChecksum(5, one) != ReferenceMetadataChecksum(5, two), !in(volatile_set, t))
        << std::hex << t;
  }
}

TEST(WireChecksums, DamagedSectionsStayInsideTheirBytes) {
  // A record claiming more bytes than follow, and a tag without its length.
  const Bytes cut = {0x91, 0x10, 0x41, 0x42};
  // 0x91 -> 0x91; 0x10 -> 0x132; 'A' -> 0x2A5; 'B' -> 0x58C.
  EXPECT_EQ(ReferenceIdentityChecksums(cut).short_sum, 0x58Cu);
  const Bytes lone_tag = {0x30, 0x01, 0x05, 0x91};
  EXPECT_EQ(ReferenceIdentityChecksums(lone_tag).short_sum, 0xC7u);
  EXPECT_EQ(ReferenceMetadataChecksum(0, Bytes{}), 0u);
  EXPECT_EQ(ReferenceMetadataChecksum(7, Bytes{0x00, 0x91, 0x01, 0x41}), 7u);
}

}  // namespace
