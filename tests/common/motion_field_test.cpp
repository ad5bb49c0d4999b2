// Motion records, grouping and the coding of the motion field.
//
// The records of every fixture live in an array of exactly W * H / 64
// records, so that a write outside them is caught by the sanitizer build.

#include "Lib/common/motion_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/motion_field_context.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"
#include "Lib/encoder/motion_field_encode.h"

namespace {

using zorl::test::CodedSection;
using zorl::test::Decision;
using zorl::test::EncodeDecisions;
using zorl::test::RawSection;
using zorl::test::SectionTestPool;
using Bytes = std::vector<uint8_t>;

#if defined(ZORL_DECODER_ONLY)
constexpr bool kEncoder = false;
#else
constexpr bool kEncoder = true;
#endif

// A small instance holding just what the motion code uses.
class Field {
 public:
  Field(int32_t w, int32_t h, size_t poolBytes = 8u << 20)
      : inst_(std::make_unique<_CodecInstanceStruct>()),
        records_(static_cast<size_t>(w) * h / 64),
        map_(static_cast<size_t>(std::max(w / 8, 0)) * std::max(h / 8, 0)),
        models_(kByteModelAreaBytes, 0),
        pool_(poolBytes) {
    inst_->Width = w;
    inst_->Height = h;
    inst_->MotionRecords = records_.data();
    inst_->BlockMap = map_.data();
    inst_->ByteModels = models_.data();
    inst_->Pool = pool_.pool();
    inst_->InterlacedCoding = 1;
    for (BlockMotionRecord& r : records_) r = Zero();
  }

  static BlockMotionRecord Zero() {
    BlockMotionRecord r{};
    r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
    return r;
  }

  _CodecInstanceStruct* inst() { return inst_.get(); }
  int32_t cols() const { return inst_->Width / 8; }
  int32_t rows() const { return inst_->Height / 8; }
  BlockMotionRecord& at(int32_t x, int32_t y) { return records_[static_cast<size_t>(y * cols() + x)]; }
  std::vector<BlockMotionRecord>& records() { return records_; }
  std::vector<uint8_t>& map() { return map_; }
  int32_t pool_free() const { return pool_.free_total(); }

 private:
  std::unique_ptr<_CodecInstanceStruct> inst_;
  std::vector<BlockMotionRecord> records_;
  std::vector<uint8_t> map_;
  std::vector<uint8_t> models_;
  SectionTestPool pool_;
};

// A pool that holds all five sections at the largest coded size, so that no
// stream is refused for want of memory, for the tests that make a field per
// round: a fresh pool is cleared whole, and 8 MB per round made them slow
// under the sanitizers.
constexpr size_t kLargestSectionsPoolBytes = 512u << 10;
static_assert(zorl::motion_field::kMotionSections * (2 * kSectionMaxWords + kDecodedPayloadSlack + 2 * kCodecPoolGranule) +
                  sizeof(CodecMemoryPool) + 1024 /* heap alignment */ <=
              kLargestSectionsPoolBytes);

// A record with the common fields given and zero everywhere else.
BlockMotionRecord Rec(int16_t vx, int16_t vy, int16_t v2x, int16_t v2y, uint8_t mode, uint8_t field, uint8_t alt) {
  BlockMotionRecord r{};
  r.VecX = vx;
  r.VecY = vy;
  r.Vec2X = v2x;
  r.Vec2Y = v2y;
  r.Mode = mode;
  r.FieldVectors = field;
  r.AltRef = alt;
  return r;
}

bool SameBytes(const BlockMotionRecord& a, const BlockMotionRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- Test-side binarisation of values, written from the format ----

// Sign (when v != 0) into `sign`, Elias-gamma magnitude |v| + 1 into `mag`.
void PutValue(std::vector<Decision>& sign, std::vector<Decision>& mag, int v, int cls) {
  if (v != 0) sign.push_back({v < 0 ? 1 : 0, cls});
  const unsigned m = static_cast<unsigned>(v < 0 ? -v : v) + 1;
  int k = 0;
  while ((m >> (k + 1)) != 0) ++k;
  for (int i = 0; i < k; ++i) mag.push_back({0, 16 * cls + i});
  mag.push_back({1, 16 * cls + k});
  for (int i = 0; i < k; ++i) mag.push_back({static_cast<int>((m >> i) & 1u), 512 + i});
}

// The five motion sections as raw sections from decision lists.
struct Streams {
  std::vector<Decision> d[5];
  Bytes Sections() const {
    Bytes out;
    for (const auto& list : d) zorl::test::Append(out, RawSection(EncodeDecisions(list)));
    return out;
  }
};

void ExpectValid(Field& f) {
  for (int32_t y = 0; y < f.rows(); ++y) {
    for (int32_t x = 0; x < f.cols(); ++x) {
      const BlockMotionRecord& r = f.at(x, y);
      for (int v : {r.VecX, r.VecY, r.Vec2X, r.Vec2Y}) {
        ASSERT_GE(v, 0) << x << "," << y;
        ASSERT_LE(v, 8191) << x << "," << y;
      }
      ASSERT_EQ(r.Covered, 1) << x << "," << y;
      ASSERT_EQ(r.Mode, 0) << x << "," << y;
      ASSERT_LE(r.FieldVectors, 1);
      ASSERT_LE(r.AltRef, 1);
    }
  }
}

// The sections of a 16x16 picture whose four blocks share (4098, 4095).
const Bytes kSections4098 = {0x02, 0x80, 0x54, 0x00, 0x00, 0x00, 0x02, 0x80, 0x7E, 0x00,
                             0x00, 0x00, 0x02, 0x80, 0x5E, 0x00, 0x00, 0x00, 0x02, 0x80,
                             0x3E, 0x80, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00};
const Bytes kSectionsZero = {0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x02, 0x80, 0x7E, 0x00,
                             0x00, 0x00, 0x02, 0x80, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x80,
                             0x7E, 0x00, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00};

// ===========================================================================
// Value coders

struct VectorCase {
  int x, y, px, py;
  int choice;  // 1 absolute
  int cls;
  int dx, dy;  // coded components
};

TEST(MotionValueCoder, VectorChoiceClassAndBinarisation) {
  const VectorCase cases[] = {
      // Absolute when its cost is below the differential one plus 2.
      {4100, 4096, 4200, 4096, 1, 1, 4, 0},
      {4100, 4096, 4102, 4096, 0, 0, -2, 0},
      {4099, 4096, 4097, 4096, 1, 1, 3, 0},
      {4096, 4096, 4096, 4096, 1, 1, 0, 0},
      // Differential classes follow the signs of the prediction.
      {5000, 3000, 5001, 3003, 0, 2, -1, -3},
      {3000, 5000, 3002, 5001, 0, 4, -2, -1},
      {3000, 3000, 3004, 3002, 0, 6, -4, -2},
      {0, 8191, 1, 8190, 0, 4, -1, 1},
      {8191, 0, 8191, 0, 0, 2, 0, 0},
  };
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " from " + std::to_string(c.px) + "," +
                 std::to_string(c.py));
    Bytes buf[4];
    SectionBuffer out[4];
    AC_CoderState st[4];
    for (int k = 0; k < 4; ++k) {
      buf[k].assign(256, 0xEE);
      out[k] = MakeSectionBuffer(buf[k]);
      AC_Init_Coder(&st[k], &out[k]);
    }
    AC3_CodeVector(c.x, c.y, c.px, c.py, &st[0], &st[1], &st[2], &st[3]);
    std::vector<Decision> sign, choice{{c.choice, 0}}, mx, my;
    PutValue(sign, mx, c.dx, c.cls);
    PutValue(sign, my, c.dy, c.cls);
    const std::vector<Decision>* expected[4] = {&sign, &choice, &mx, &my};
    for (int k = 0; k < 4; ++k) {
      AC_Flush_Coder(&st[k]);
      buf[k].resize(static_cast<size_t>(out[k].BytePos));
      EXPECT_EQ(buf[k], EncodeDecisions(*expected[k])) << "coder " << k;
    }
    // And back.
    SectionReader in[4];
    AC_CoderState dec[4];
    for (int k = 0; k < 4; ++k) {
      in[k] = MakeSectionReader(buf[k]);
      AC_Init_Decoder(&dec[k], &in[k]);
    }
    int32_t x = -5, y = -5;
    AC3_DecodeVector(&x, &y, c.px, c.py, &dec[0], &dec[1], &dec[2], &dec[3]);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

struct SingleCase {
  int prediction, value, expected;
};

TEST(MotionValueCoder, DecodedValuesOutsideTheRangeBecomeZeroMotion) {
  const SingleCase cases[] = {
      {8000, 1000, 4096},   // 9000
      {0, -1, 4096},        // -1
      {0, 8191, 8191},      // the largest magnitude a valid value needs (13-step prefix)
      {8191, -8191, 0},
      {8191, 1, 4096},
      {128, -28, 100},
      {4096, 0, 4096},
  };
  for (const SingleCase& c : cases) {
    std::vector<Decision> sign, mag;
    PutValue(sign, mag, c.value, kFillValueClass);
    const Bytes s = EncodeDecisions(sign), m = EncodeDecisions(mag);
    SectionReader rs = MakeSectionReader(s), rm = MakeSectionReader(m);
    AC_CoderState ds, dm;
    AC_Init_Decoder(&ds, &rs);
    AC_Init_Decoder(&dm, &rm);
    EXPECT_EQ(AC3_DecodeSingle(c.prediction, &dm, &ds, kFillValueClass), c.expected)
        << c.prediction << " + " << c.value;
    EXPECT_LE(rm.BytePos, static_cast<int32_t>(m.size())) << "read past the magnitudes";
  }
}

TEST(MotionValueCoder, EndlessPrefixStopsAtItsCapAndGivesZeroMotion) {
  // Zero bytes decode as an endless run of zeros in fresh contexts: the
  // prefix must stop, give 4096, and read only a few bytes.
  const Bytes zeros(64, 0);
  SectionReader rs = MakeSectionReader(zeros), rm = MakeSectionReader(zeros);
  AC_CoderState ds, dm;
  AC_Init_Decoder(&ds, &rs);
  AC_Init_Decoder(&dm, &rm);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(AC3_DecodeSingle(100, &dm, &ds, 3), kZeroVector);
  EXPECT_LT(rm.BytePos, 64);
}

// ===========================================================================
// Decoding the field

TEST(RestoreMV, DecodesTheSharedVectorOfA16x16Picture) {
  Field f(16, 16);
  for (BlockMotionRecord& r : f.records()) {
    r.Mode = 3;
    r.ObmcLuma = r.ObmcChroma = 1;
    r.AltRef = 1;
  }
  EXPECT_EQ(RestoreMV(f.inst(), kSections4098), 30);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) {
      const BlockMotionRecord& r = f.at(x, y);
      EXPECT_EQ(r.VecX, 4098);
      EXPECT_EQ(r.VecY, 4095);
      EXPECT_EQ(r.Vec2X, 4098);
      EXPECT_EQ(r.Vec2Y, 4095);
      EXPECT_EQ(r.Mode, 0);
      EXPECT_EQ(r.Covered, 1);
      EXPECT_EQ(r.AltRef, 0);
      EXPECT_EQ(r.FieldVectors, 0);
      EXPECT_EQ(r.ObmcLuma + r.ObmcChroma, 0);
    }
  }
}

TEST(RestoreMV, ReturnsTheBytesOfTheFiveSectionsOnly) {
  Field f(16, 16);
  Bytes data = kSections4098;
  data.insert(data.end(), {0xAB, 0xCD, 0xEF});  // the residual that follows
  EXPECT_EQ(RestoreMV(f.inst(), data), 30);
}

TEST(RestoreMV, PictureWithoutBlocksReadsOnlyTheSectionWords) {
  Field f(4, 16);
  Bytes data;
  for (int k = 0; k < 5; ++k) data.insert(data.end(), {0x02, 0x80, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(RestoreMV(f.inst(), data), 30);
}

TEST(RestoreMV, EmptyFlagSectionMakesZeroVector2x2Groups) {
  Field f(48, 32);  // 6 x 4 blocks
  std::mt19937 rng(5);
  for (BlockMotionRecord& r : f.records()) {
    r.VecX = static_cast<int16_t>(rng() % 8192);
    r.VecY = static_cast<int16_t>(rng() % 8192);
    r.Vec2X = static_cast<int16_t>(rng() % 8192);
    r.Vec2Y = static_cast<int16_t>(rng() % 8192);
    r.FieldVectors = 1;
    r.AltRef = 1;
    r.Mode = 2;
  }
  // Sections 16 to 19 hold bytes that would decode to something else; none
  // of their decisions is read.
  Bytes data;
  const Bytes junk = {0x91, 0x37, 0xC4, 0x02, 0x7F, 0x55};
  for (int k = 0; k < 4; ++k) zorl::test::Append(data, RawSection(junk));
  data.insert(data.end(), {0x00, 0x80});
  for (const bool fill : {false, true}) {
    f.inst()->Vector8x8Mode = fill ? 1 : 0;
    EXPECT_EQ(RestoreMV(f.inst(), data), 4 * 8 + 2);
    ExpectValid(f);
    for (const BlockMotionRecord& r : f.records()) {
      EXPECT_EQ(r.VecX, kZeroVector);
      EXPECT_EQ(r.VecY, kZeroVector);
      EXPECT_EQ(r.Vec2X, kZeroVector);
      EXPECT_EQ(r.Vec2Y, kZeroVector);
      EXPECT_EQ(r.FieldVectors, 0);
      EXPECT_EQ(r.AltRef, 0);
    }
  }
}

TEST(RestoreMV, AcceptsByteCodedSections) {
  // The payloads padded past 10 bytes so that the byte coder really codes
  // them; the binary decoders never reach the padding.
  Bytes data;
  int32_t expected = 0;
  size_t pos = 0;
  for (int k = 0; k < 5; ++k) {
    Bytes payload(kSections4098.begin() + static_cast<long>(pos) + 2, kSections4098.begin() + static_cast<long>(pos) + 6);
    pos += 6;
    payload.resize(k == 4 ? 4 : 12 + 2 * k, 0);  // section 20 stays a plain copy
    const Bytes coded = CodedSection(payload);
    if (k < 4) {
      ASSERT_LT(coded.size(), payload.size() + 2) << "section " << k << " not arithmetic-coded";
    }
    zorl::test::Append(data, coded);
    expected += static_cast<int32_t>(coded.size());
  }
  Field f(16, 16);
  const int32_t before = f.pool_free();
  EXPECT_EQ(RestoreMV(f.inst(), data), expected);
  EXPECT_EQ(f.pool_free(), before) << "decoded payloads not returned to the pool";
  for (const BlockMotionRecord& r : f.records()) {
    EXPECT_EQ(r.VecX, 4098);
    EXPECT_EQ(r.VecY, 4095);
  }
}

TEST(RestoreMV, TruncatedSectionsAreRefusedAndLeaveTheRecords) {
  // Raw form, and a form whose middle section is byte-coded.
  Bytes coded;
  for (int k = 0; k < 5; ++k) {
    Bytes payload(kSections4098.begin() + 6 * k + 2, kSections4098.begin() + 6 * k + 6);
    if (k == 2) payload.resize(16, 0);
    zorl::test::Append(coded, k == 2 ? CodedSection(payload) : RawSection(payload));
  }
  for (const Bytes* full : {&kSections4098, static_cast<const Bytes*>(&coded)}) {
    for (size_t len = 0; len < full->size(); ++len) {
      Field f(16, 16, kLargestSectionsPoolBytes);
      std::mt19937 rng(static_cast<unsigned>(len));
      for (BlockMotionRecord& r : f.records()) {
        r.VecX = static_cast<int16_t>(rng());
        r.Mode = static_cast<uint8_t>(rng());
        r.AltRef = static_cast<uint8_t>(rng());
        r.ObmcLuma = 1;
      }
      const std::vector<BlockMotionRecord> before = f.records();
      const int32_t poolBefore = f.pool_free();
      zorl::test::GuardBuffer cut(len);
      std::copy_n(full->begin(), len, cut.data());
      EXPECT_EQ(RestoreMV(f.inst(), cut.bytes()), kMotionSectionsRefused) << len;
      for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(SameBytes(before[i], f.records()[i])) << len;
      EXPECT_EQ(f.pool_free(), poolBefore);
    }
  }
}

TEST(RestoreMV, SectionWordClaimingMoreThanTheDataIsRefused) {
  Bytes data = kSections4098;
  data[13] = 0x81;  // section 18 claims 0x102 words
  Field f(16, 16);
  EXPECT_EQ(RestoreMV(f.inst(), data), kMotionSectionsRefused);
}

TEST(RestoreMV, DamagedFlagsMayPlaceHeadsAtThePictureEdge) {
  // 24 x 16: three block columns. Block (0, 0) heads a 2x2 group; block
  // (2, 0) heads another that the picture cuts to its lower block.
  Field f(24, 16);
  Streams s;
  // (0, 0): both neighbours are the default record (mode 1).
  s.d[4] = {{0, 0}, {0, 8}, {0, 196}};
  s.d[1].push_back({1, 0});
  PutValue(s.d[0], s.d[2], 0, 1);
  PutValue(s.d[0], s.d[3], 0, 1);
  // (2, 0): neighbours are the group member (1, 0), mode 0; vector (4099, 4096).
  s.d[4].insert(s.d[4].end(), {{0, 0}, {0, 8}, {0, 128}});
  s.d[1].push_back({1, 0});
  PutValue(s.d[0], s.d[2], 3, 1);
  PutValue(s.d[0], s.d[3], 0, 1);
  const Bytes data = s.Sections();
  EXPECT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
  ExpectValid(f);
  EXPECT_EQ(f.at(2, 0).VecX, 4099);
  EXPECT_EQ(f.at(2, 1).VecX, 4099);
  EXPECT_EQ(f.at(1, 1).VecX, 4096);
  EXPECT_EQ(f.at(2, 1).Vec2X, 4099);
}

// Four lone blocks of a 16x16 picture in the ordinary form, built by hand.
// Block (1, 1) is predicted from (0, 1) = (4101, 4091) and (1, 0) = (4096,
// 4096): halves round away from zero, so the prediction is (4099, 4093) and
// (4100, 4093) is coded differentially as (1, 0) in class 2.
Streams LoneBlockStreams() {
  Streams s;
  auto absolute = [&](int dx, int dy) {
    s.d[1].push_back({1, 0});
    PutValue(s.d[0], s.d[2], dx, 1);
    PutValue(s.d[0], s.d[3], dy, 1);
  };
  s.d[4] = {{0, 0}, {0, 8}, {1, 196}, {0, 197}};  // (0, 0): default neighbours
  absolute(0, 0);
  s.d[4].insert(s.d[4].end(), {{0, 0}, {0, 8}, {1, 128}, {0, 129}});  // (0, 1)
  absolute(5, -5);
  s.d[4].insert(s.d[4].end(), {{0, 0}, {0, 8}, {1, 128}, {0, 129}});  // (1, 0)
  absolute(0, 0);
  s.d[4].insert(s.d[4].end(), {{0, 0}, {0, 8}, {1, 128}, {0, 129}});  // (1, 1)
  s.d[1].push_back({0, 0});
  PutValue(s.d[0], s.d[2], 1, 2);
  PutValue(s.d[0], s.d[3], 0, 2);
  return s;
}

TEST(RestoreMV, PredictionRoundsHalvesAwayFromZero) {
  Field f(16, 16);
  const Bytes data = LoneBlockStreams().Sections();
  EXPECT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
  ExpectValid(f);
  EXPECT_EQ(f.at(0, 1).VecX, 4101);
  EXPECT_EQ(f.at(0, 1).VecY, 4091);
  EXPECT_EQ(f.at(1, 0).VecX, 4096);
  EXPECT_EQ(f.at(1, 1).VecX, 4100);
  EXPECT_EQ(f.at(1, 1).VecY, 4093);
}

// Block (0, 0) of a 24x24 picture heads an 8x8 group (cut to 3x3) that
// predicts from the other reference, with field vectors (4090, 4100) and
// (4097, 4095).
Streams FieldGroupStreams() {
  Streams s;
  s.d[4] = {{1, 0}, {1, 8}, {1, 196}, {1, 197}, {1, 198}};
  s.d[1] = {{1, 0}, {1, 0}};
  PutValue(s.d[0], s.d[2], -6, 1);
  PutValue(s.d[0], s.d[3], 4, 1);
  // Second vector: prediction (4096, 4096) from the default record, where
  // both forms cost 2 and the absolute one is taken.
  PutValue(s.d[0], s.d[2], 1, 1);
  PutValue(s.d[0], s.d[3], -1, 1);
  return s;
}

TEST(RestoreMV, Mode3HeadWithFieldVectorsAndTheOtherReference) {
  Field f(24, 24);
  const Bytes data = FieldGroupStreams().Sections();
  EXPECT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
  ExpectValid(f);
  for (const BlockMotionRecord& r : f.records()) {
    EXPECT_EQ(r.VecX, 4090);
    EXPECT_EQ(r.VecY, 4100);
    EXPECT_EQ(r.Vec2X, 4097);
    EXPECT_EQ(r.Vec2Y, 4095);
    EXPECT_EQ(r.FieldVectors, 1);
    EXPECT_EQ(r.AltRef, 1);
  }
}

// One fill block heading a 2x2 group in the 8x8-vector form, built by hand:
// luma 100, U 90, V 140 from the starting defaults of 128.
Streams FillGroupStreams() {
  Streams s;
  s.d[4] = {{1, 8}, {0, 196}};  // fill block; mode 1
  PutValue(s.d[0], s.d[2], 100 - 128, kFillValueClass);
  PutValue(s.d[0], s.d[3], 90 - 128, kFillValueClass);
  PutValue(s.d[0], s.d[3], 140 - 128, kFillValueClass);
  return s;
}

TEST(RestoreMV, FillBlockGroupInThe8x8VectorForm) {
  Field f(16, 16);
  f.inst()->Vector8x8Mode = 1;
  for (BlockMotionRecord& r : f.records()) r.VecX = 1234;
  const Bytes data = FillGroupStreams().Sections();
  EXPECT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
  ExpectValid(f);
  for (const BlockMotionRecord& r : f.records()) {
    EXPECT_EQ(r.AltRef, 1);
    EXPECT_EQ(r.FieldVectors, 0);
    EXPECT_EQ(r.VecY, 100);
    EXPECT_EQ(r.Vec2X, 90);
    EXPECT_EQ(r.Vec2Y, 140);
    EXPECT_EQ(r.VecX, 1234) << "a fill block carries no vector";
  }
}

TEST(RestoreMV, FieldBlockWithoutFieldPredictionKeepsItsVectors) {
  Field f(16, 16);
  f.inst()->InterlacedCoding = 0;
  for (BlockMotionRecord& r : f.records()) {
    r.VecX = 11;
    r.VecY = 22;
    r.Vec2X = 33;
    r.Vec2Y = 44;
  }
  Streams s;
  s.d[4] = {{1, 0}, {0, 8}, {0, 196}};  // field vectors, mode 1, no vector coded
  const Bytes data = s.Sections();
  EXPECT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
  for (const BlockMotionRecord& r : f.records()) {
    EXPECT_EQ(r.FieldVectors, 1);
    EXPECT_EQ(r.VecX, 11);
    EXPECT_EQ(r.VecY, 22);
    EXPECT_EQ(r.Vec2X, 33);
    EXPECT_EQ(r.Vec2Y, 44);
    EXPECT_EQ(r.Covered, 1);
  }
}

// Damaged and cut streams over pictures whose sizes cut groups at the edge:
// the decoder ends, keeps every value in range and writes only its records.
TEST(RestoreMV, DamagedStreamsDecodeToSomeFieldInsideTheRecords) {
  std::mt19937 rng(77);
  const int32_t sizes[][2] = {{16, 16}, {24, 40}, {72, 56}, {8, 8}, {40, 24}};
  for (int round = 0; round < 400; ++round) {
    const auto* sz = sizes[round % 5];
    Field f(sz[0], sz[1], kLargestSectionsPoolBytes);
    f.inst()->Vector8x8Mode = static_cast<int32_t>(rng() % 2);
    f.inst()->InterlacedCoding = 1;
    Bytes data;
    for (int k = 0; k < 5; ++k) {
      Bytes payload(rng() % 40, 0);
      const int style = static_cast<int>(rng() % 3);
      for (uint8_t& b : payload) b = style == 0 ? 0 : style == 1 ? 0xFF : static_cast<uint8_t>(rng());
      zorl::test::Append(data, rng() % 4 == 0 && payload.size() >= 10 ? CodedSection(payload) : RawSection(payload));
    }
    if (rng() % 3 == 0) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    const int32_t result = RestoreMV(f.inst(), data);
    if (result == kMotionSectionsRefused) continue;
    ASSERT_GE(result, 10);
    ASSERT_LE(result, static_cast<int32_t>(data.size()));
    ExpectValid(f);
  }
}

// The field decoded the plain way, for comparison: one walk over the
// blocks, column by column, each decision taken on its coder's record.
int32_t PlainGamma(AC_CoderState* mag, AC_CoderState* sign, int32_t cls, int32_t prediction) {
  int32_t k = 0;
  while (AC_Decode_Bit(mag, 16 * cls + k) == 0) {
    if (++k == kMaxGammaPrefix) return kZeroVector;
  }
  int32_t m = 1 << k;
  for (int32_t i = 0; i < k; ++i) m |= AC_Decode_Bit(mag, 512 + i) << i;
  int32_t v = m - 1;
  if (m > 1 && AC_Decode_Bit(sign, cls) != 0) v = -v;
  const int64_t r = int64_t{prediction} + v;
  return r >= 0 && r <= 8191 ? static_cast<int32_t>(r) : kZeroVector;
}

void PlainRestore(std::vector<BlockMotionRecord>& rec, int32_t cols, int32_t rows, SectionReader* in, bool fill,
                  bool interlaced) {
  AC_CoderState c[5];
  for (int k = 0; k < 5; ++k) AC_Init_Decoder(&c[k], &in[k]);
  const bool noFlags = in[4].Size == 0;
  for (BlockMotionRecord& r : rec) r.Covered = r.AltRef = r.ObmcLuma = r.ObmcChroma = 0;
  BlockMotionRecord none{};
  none.VecX = none.VecY = none.Vec2X = none.Vec2Y = kZeroVector;
  none.Mode = 1;
  auto avg = [](int a, int b) { const int s = a + b - 2 * kZeroVector; return kZeroVector + (s >= 0 ? (s + 1) / 2 : -((-s + 1) / 2)); };
  int32_t runY = 128, runU = 128, runV = 128;
  for (int32_t x = 0; x < cols; ++x) {
    for (int32_t y = 0; y < rows; ++y) {
      BlockMotionRecord& h = rec[y * cols + x];
      if (h.Covered) continue;
      const BlockMotionRecord* left = x > 0 ? &rec[y * cols + x - 1] : nullptr;
      const BlockMotionRecord* up = y > 0 ? &rec[(y - 1) * cols + x] : nullptr;
      const BlockMotionRecord* a = left ? left : up ? up : &none;
      const BlockMotionRecord* b = up ? up : left ? left : &none;
      int mode = 1;
      if (noFlags) {
        h.VecX = h.VecY = h.Vec2X = h.Vec2Y = kZeroVector;
        h.FieldVectors = h.AltRef = 0;
      } else {
        int field, alt;
        const int fc = a->FieldVectors + b->FieldVectors, rc = (a->AltRef + b->AltRef) * 4 + 8;
        if (!fill) {
          field = AC_Decode_Bit(&c[4], fc);
          alt = AC_Decode_Bit(&c[4], rc);
        } else {
          alt = AC_Decode_Bit(&c[4], rc);
          field = alt ? 0 : AC_Decode_Bit(&c[4], fc);
        }
        const int mc = a->Mode * 64 + b->Mode * 4 + 128;
        mode = !AC_Decode_Bit(&c[4], mc) ? 1 : !AC_Decode_Bit(&c[4], mc + 1) ? 0 : !AC_Decode_Bit(&c[4], mc + 2) ? 2 : 3;
        h.FieldVectors = static_cast<uint8_t>(field);
        h.AltRef = static_cast<uint8_t>(alt);
        auto fillPred = [](int va, bool fa, int vb, bool fb, int run) {
          return fa && fb ? (va + vb + 1) >> 1 : fa ? va : fb ? vb : run;
        };
        if (fill && alt) {
          h.VecY = static_cast<int16_t>(PlainGamma(&c[2], &c[0], 7, fillPred(a->VecY, a->AltRef, b->VecY, b->AltRef, runY)));
          runY = h.VecY;
          if (x % 2 == 0 && y % 2 == 0) {
            const int u = PlainGamma(&c[3], &c[0], 7, fillPred(a->Vec2X, a->AltRef, b->Vec2X, b->AltRef, runU));
            const int v = PlainGamma(&c[3], &c[0], 7, fillPred(a->Vec2Y, a->AltRef, b->Vec2Y, b->AltRef, runV));
            for (int my = y; my < std::min(y + 2, rows); ++my)
              for (int mx = x; mx < std::min(x + 2, cols); ++mx) {
                rec[my * cols + mx].Vec2X = static_cast<int16_t>(u);
                rec[my * cols + mx].Vec2Y = static_cast<int16_t>(v);
              }
            runU = u;
            runV = v;
          }
        } else {
          const BlockMotionRecord* pa = fill && a->AltRef ? &none : a;
          const BlockMotionRecord* pb = fill && b->AltRef ? &none : b;
          auto vector = [&](int px, int py, int16_t* ox, int16_t* oy) {
            int cls = 1;
            if (AC_Decode_Bit(&c[1], 0)) {
              px = py = kZeroVector;
            } else {
              cls = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
            }
            *ox = static_cast<int16_t>(PlainGamma(&c[2], &c[0], cls, px));
            *oy = static_cast<int16_t>(PlainGamma(&c[3], &c[0], cls, py));
          };
          if (!field || interlaced) {
            vector(avg(pa->VecX, pb->VecX), avg(pa->VecY, pb->VecY), &h.VecX, &h.VecY);
            h.Vec2X = h.VecX;
            h.Vec2Y = h.VecY;
          }
          if (field && interlaced) vector(avg(pa->Vec2X, pb->Vec2X), avg(pa->Vec2Y, pb->Vec2Y), &h.Vec2X, &h.Vec2Y);
        }
      }
      if (mode != 0) {
        const int side = 1 << mode;
        for (int my = y; my < std::min(y + side, rows); ++my)
          for (int mx = x; mx < std::min(x + side, cols); ++mx) {
            BlockMotionRecord& m = rec[my * cols + mx];
            if (&m == &h) continue;
            m.VecX = h.VecX;
            m.VecY = h.VecY;
            m.Vec2X = h.Vec2X;
            m.Vec2Y = h.Vec2Y;
            m.FieldVectors = h.FieldVectors;
            m.AltRef = h.AltRef;
            m.Mode = 0;
            m.Covered = 1;
          }
      }
      h.Covered = 1;
      h.Mode = 0;
    }
  }
}

// Arbitrary section bytes put heads anywhere, groups over groups and over
// the picture's edges, in every form; the decoder's field must be the one
// the plain walk makes, over records that start with arbitrary vectors and
// flags (as a previous frame, or the encoder's search, leaves them).
TEST(RestoreMV, ArbitrarySectionsDecodeAsThePlainWalk) {
  std::mt19937 rng(2026);
  const int32_t sizes[][2] = {{24, 40}, {72, 56}, {136, 72}, {8, 8}, {40, 24}, {200, 120}};
  for (int round = 0; round < 600; ++round) {
    const auto* sz = sizes[round % 6];
    Field f(sz[0], sz[1], kLargestSectionsPoolBytes);
    const bool fill = rng() % 2 != 0;
    const bool interlaced = rng() % 2 != 0;
    f.inst()->Vector8x8Mode = fill ? 1 : 0;
    f.inst()->InterlacedCoding = interlaced ? 1 : 0;
    for (BlockMotionRecord& r : f.records()) {
      r.VecX = static_cast<int16_t>(rng() % 8192);
      r.VecY = static_cast<int16_t>(rng() % 8192);
      r.Vec2X = static_cast<int16_t>(rng() % 8192);
      r.Vec2Y = static_cast<int16_t>(rng() % 8192);
      r.Mode = static_cast<uint8_t>(rng() % 4);
      r.FieldVectors = static_cast<uint8_t>(rng() % 2);
      r.Covered = static_cast<uint8_t>(rng() % 2);
      r.AltRef = static_cast<uint8_t>(rng() % 2);
      r.ObmcLuma = static_cast<uint8_t>(rng() % 2);
      r.ObmcChroma = static_cast<uint8_t>(rng() % 2);
    }
    std::vector<BlockMotionRecord> expected = f.records();
    Bytes data;
    Bytes payloads[5];
    for (int k = 0; k < 5; ++k) {
      // Flags biased one way or the other, so that groups of every size and
      // long runs of one kind of block occur.
      const unsigned bias = rng() % 4;
      payloads[k].resize(k == 4 && rng() % 8 == 0 ? 0 : 20 + rng() % 300);
      for (uint8_t& b : payloads[k]) {
        b = static_cast<uint8_t>(rng());
        if (bias == 1) b |= static_cast<uint8_t>(rng());
        if (bias == 2) b &= static_cast<uint8_t>(rng());
      }
      zorl::test::Append(data, RawSection(payloads[k]));
    }
    SectionReader in[5];
    for (int k = 0; k < 5; ++k) in[k] = MakeSectionReader(payloads[k]);
    PlainRestore(expected, f.cols(), f.rows(), in, fill, interlaced);
    ASSERT_EQ(RestoreMV(f.inst(), data), static_cast<int32_t>(data.size()));
    for (int32_t i = 0; i < f.cols() * f.rows(); ++i) {
      ASSERT_TRUE(SameBytes(f.records()[i], expected[i]))
          << "round " << round << " block " << i % f.cols() << "," << i / f.cols() << ": " << f.records()[i].VecX
          << "," << f.records()[i].VecY << "," << f.records()[i].Vec2X << "," << f.records()[i].Vec2Y << " against "
          << expected[i].VecX << "," << expected[i].VecY << "," << expected[i].Vec2X << "," << expected[i].Vec2Y;
    }
  }
}

TEST(RestoreMV, AllZeroSectionsEndWithZeroMotion) {
  // Every magnitude prefix runs into the cap.
  Bytes data;
  for (int k = 0; k < 5; ++k) zorl::test::Append(data, RawSection(Bytes(2000, 0)));
  for (const int32_t v8 : {0, 1}) {
    Field f(64, 48);
    f.inst()->Vector8x8Mode = v8;
    EXPECT_EQ(RestoreMV(f.inst(), data), 5 * 2002);
    ExpectValid(f);
    for (const BlockMotionRecord& r : f.records()) {
      if (r.AltRef == 0) {
        EXPECT_EQ(r.VecX, kZeroVector);
      }
      EXPECT_EQ(r.VecY, kZeroVector);
    }
  }
}

// ===========================================================================
// Record operations

TEST(MotionRecords, ResetMotionTableClearsOnlyThePerFrameFlags) {
  for (const int32_t threads : {0, 1, 2, 4}) {
    Field f(48, 40);  // 30 records: parts of unequal size
    f.inst()->Threads = threads;
    std::mt19937 rng(static_cast<unsigned>(threads));
    for (BlockMotionRecord& r : f.records()) {
      auto* bytes = reinterpret_cast<uint8_t*>(&r);
      for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(rng() | 1u);
    }
    const std::vector<BlockMotionRecord> before = f.records();
    ResetMotionTable(f.inst());
    for (size_t i = 0; i < before.size(); ++i) {
      BlockMotionRecord expected = before[i];
      expected.FieldVectors = expected.AltRef = expected.ObmcLuma = expected.ObmcChroma = 0;
      EXPECT_TRUE(SameBytes(expected, f.records()[i])) << "threads " << threads << " record " << i;
    }
  }
}

TEST(MotionRecords, ResetMotionRecordsClearsOnlyItsPartOfTheTable) {
  constexpr int64_t kRecords = 30;  // a 48x40 picture
  struct Case {
    int64_t begin, end;
    int64_t clearedBegin, clearedEnd;
  } cases[] = {
      {0, kRecords, 0, kRecords},         {7, 19, 7, 19},   {-5, 4, 0, 4},
      {25, 1000, 25, kRecords},           {12, 12, 0, 0},   {20, 10, 0, 0},
      {kRecords, kRecords + 8, 0, 0},     {-9, -1, 0, 0},   {0, INT64_MAX, 0, kRecords},
  };
  for (const Case& c : cases) {
    Field f(48, 40);
    // Records past the table's end stand guard: a part never reaches them.
    std::vector<BlockMotionRecord> records(kRecords + 8);
    std::mt19937 rng(static_cast<unsigned>(c.begin * 131 + c.end));
    for (BlockMotionRecord& r : records) {
      auto* bytes = reinterpret_cast<uint8_t*>(&r);
      for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(rng() | 1u);
    }
    f.inst()->MotionRecords = records.data();
    const std::vector<BlockMotionRecord> before = records;
    ResetMotionRecords(f.inst(), c.begin, c.end);
    for (size_t i = 0; i < records.size(); ++i) {
      BlockMotionRecord expected = before[i];
      const int64_t at = static_cast<int64_t>(i);
      if (at >= c.clearedBegin && at < c.clearedEnd) {
        expected.FieldVectors = expected.AltRef = expected.ObmcLuma = expected.ObmcChroma = 0;
      }
      EXPECT_TRUE(SameBytes(expected, records[i])) << "part " << c.begin << ".." << c.end << " record " << i;
    }
  }
}

TEST(MotionRecords, CompareVectorsIgnoresVecXOnlyInThe8x8VectorForm) {
  Field f(16, 8);
  struct Case {
    void (*change)(BlockMotionRecord&);
    int ordinary, fillForm;
  } cases[] = {
      {[](BlockMotionRecord&) {}, 1, 1},
      {[](BlockMotionRecord& r) { r.VecX = 1; }, 0, 1},
      {[](BlockMotionRecord& r) { r.VecY = 1; }, 0, 0},
      {[](BlockMotionRecord& r) { r.Vec2X = 1; }, 0, 0},
      {[](BlockMotionRecord& r) { r.Vec2Y = 1; }, 0, 0},
      {[](BlockMotionRecord& r) { r.FieldVectors = 1; }, 0, 0},
      {[](BlockMotionRecord& r) { r.AltRef = 1; }, 0, 0},
      {[](BlockMotionRecord& r) { r.Mode = 3; r.Covered = 1; r.ObmcLuma = 1; }, 1, 1},
  };
  for (const Case& c : cases) {
    f.at(0, 0) = Field::Zero();
    f.at(1, 0) = Field::Zero();
    c.change(f.at(1, 0));
    f.inst()->Vector8x8Mode = 0;
    EXPECT_EQ(CompareVectors(f.inst(), 0, 1), c.ordinary);
    f.inst()->Vector8x8Mode = 1;
    EXPECT_EQ(CompareVectors(f.inst(), 1, 0), c.fillForm);
  }
}

TEST(MotionRecords, CopyVectorsTakesTheGroupFieldsAndMarksTheBlock) {
  Field f(16, 16);
  BlockMotionRecord& s = f.at(1, 1);
  s = Rec(100, 200, 300, 400, 2, 1, 1);
  s.Covered = 1;
  s.ObmcLuma = s.ObmcChroma = 1;
  f.at(0, 1).Mode = 3;
  f.at(0, 1).Covered = 0;
  CopyVectors(f.inst(), 2, 3);
  const BlockMotionRecord& d = f.at(0, 1);
  EXPECT_EQ(d.VecX, 100);
  EXPECT_EQ(d.VecY, 200);
  EXPECT_EQ(d.Vec2X, 300);
  EXPECT_EQ(d.Vec2Y, 400);
  EXPECT_EQ(d.FieldVectors, 1);
  EXPECT_EQ(d.AltRef, 1);
  EXPECT_EQ(d.Mode, 0);
  EXPECT_EQ(d.Covered, 0);
  EXPECT_EQ(d.ObmcLuma, 0);
  EXPECT_EQ(f.map()[2], 1);
  EXPECT_EQ(f.map()[0] + f.map()[1] + f.map()[3], 0);
}

TEST(MotionRecords, Aver4xhIsTheRoundedMean) {
  const uint8_t one[] = {1, 2, 2, 2};
  int32_t out = -1;
  EXPECT_EQ(Get_Aver_4xh_(&out, one, 4, 1), 2);
  EXPECT_EQ(out, 2);
  // Three lines 5 apart: sum 255 * 4 + 0 * 4 + 3 * 4 = 1032; (1032 + 6) / 12 = 86.
  const uint8_t area[] = {255, 255, 255, 255, 9, 0, 0, 0, 0, 9, 3, 3, 3, 3, 9};
  EXPECT_EQ(Get_Aver_4xh_(&out, area, 5, 3), 86);
  EXPECT_EQ(out, 86);
  EXPECT_EQ(Get_Aver_4xh_(&out, area, 5, 0), 0);
  EXPECT_EQ(out, 0);
}

// ===========================================================================
// Encoder side

#if !defined(ZORL_DECODER_ONLY)

Bytes Store(Field& f, size_t capacity = 1u << 20) {
  Bytes out(capacity, 0xEE);
  const int32_t n = StoreMV(f.inst(), out, 0);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, kSectionOverflow);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

TEST(StoreMV, WritesTheSectionsOfA16x16Picture) {
  const struct {
    int16_t x, y;
    const Bytes* expected;
  } cases[] = {{4096, 4096, &kSectionsZero}, {4098, 4095, &kSections4098}};
  for (const auto& c : cases) {
    Field f(16, 16);
    for (BlockMotionRecord& r : f.records()) r.VecX = r.Vec2X = c.x, r.VecY = r.Vec2Y = c.y;
    EXPECT_EQ(Store(f), *c.expected);
    EXPECT_EQ(f.at(0, 0).Mode, 1) << "block (0, 0) heads a 2x2 group";
    EXPECT_EQ(f.at(0, 0).Vec16X, c.x);
    EXPECT_EQ(f.at(0, 0).Vec16Y, c.y);
  }
}

TEST(StoreMV, PictureWithoutBlocksWritesFiveFlushes) {
  Field f(4, 16);
  Bytes expected;
  for (int k = 0; k < 5; ++k) expected.insert(expected.end(), {0x02, 0x80, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(Store(f), expected);
}

TEST(StoreMV, CodesAFillGroupAsTheDecoderReadsIt) {
  Field f(16, 16);
  f.inst()->Vector8x8Mode = 1;
  for (BlockMotionRecord& r : f.records()) r = Rec(1234, 100, 90, 140, 0, 0, 1);
  f.at(0, 0).Mode = 1;
  EXPECT_EQ(Store(f), FillGroupStreams().Sections());
}

TEST(StoreMV, PredictsFromBothNeighbours) {
  Field f(16, 16);
  f.at(0, 1).VecX = f.at(0, 1).Vec2X = 4101;
  f.at(0, 1).VecY = f.at(0, 1).Vec2Y = 4091;
  f.at(1, 1).VecX = f.at(1, 1).Vec2X = 4100;
  f.at(1, 1).VecY = f.at(1, 1).Vec2Y = 4093;
  EXPECT_EQ(Store(f), LoneBlockStreams().Sections());
}

TEST(StoreMV, CodesAGroupHeadWithItsFlags) {
  Field f(24, 24);
  for (BlockMotionRecord& r : f.records()) r = Rec(4090, 4100, 4097, 4095, 0, 1, 1);
  f.at(0, 0).Mode = 3;
  EXPECT_EQ(Store(f), FieldGroupStreams().Sections());
}

TEST(StoreMV, OutputTooSmallFailsWithoutWritingPastIt) {
  Field f(16, 16);
  for (BlockMotionRecord& r : f.records()) r.VecX = r.Vec2X = 4098, r.VecY = r.Vec2Y = 4095;
  for (size_t len : {0, 5, 6, 17, 29}) {
    zorl::test::GuardBuffer out(len);
    EXPECT_GE(StoreMV(f.inst(), out.bytes(), 0), kSectionOverflow) << len;
    EXPECT_TRUE(std::equal(out.data(), out.data() + std::min<size_t>(len / 6 * 6, len), kSections4098.begin()));
  }
}

// ---- Random valid fields ----

struct FieldShape {
  int32_t w, h;
  int32_t fillForm;
  int32_t interlaced;
};

// A motion field as the encoder leaves it before StoreMV: aligned group
// heads with their members copied, fill blocks that follow the 2x2 rule of
// their chroma values, and field-vector blocks that (without field
// prediction) hold the vectors the decoder keeps.
void RandomField(Field& f, const FieldShape& shape, std::mt19937& rng) {
  auto component = [&]() -> int16_t {
    switch (rng() % 4) {
      case 0: return static_cast<int16_t>(rng() % 8192);
      case 1: return static_cast<int16_t>(4096 + static_cast<int>(rng() % 9) - 4);
      default: return static_cast<int16_t>(4096 + static_cast<int>(rng() % 129) - 64);
    }
  };
  const int32_t cols = f.cols(), rows = f.rows();
  std::vector<int> side(static_cast<size_t>(cols * rows), 0);  // 0 = not yet placed
  // Group structure: a head's side, placed top-down from the largest groups.
  for (int32_t s : {8, 4, 2, 1}) {
    for (int32_t y = 0; y < rows; y += s) {
      for (int32_t x = 0; x < cols; x += s) {
        bool free = true;
        for (int32_t gy = y; gy < std::min(y + s, rows) && free; ++gy)
          for (int32_t gx = x; gx < std::min(x + s, cols) && free; ++gx) free = side[gy * cols + gx] == 0;
        if (!free || (s > 1 && rng() % 3 != 0)) continue;
        for (int32_t gy = y; gy < std::min(y + s, rows); ++gy)
          for (int32_t gx = x; gx < std::min(x + s, cols); ++gx) side[gy * cols + gx] = -1;
        side[y * cols + x] = s;
      }
    }
  }
  // Values of heads and lone blocks, column by column.
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int s = side[y * cols + x];
      if (s <= 0) continue;
      BlockMotionRecord& r = f.at(x, y);
      r = Field::Zero();
      r.Mode = static_cast<uint8_t>(s == 8 ? 3 : s == 4 ? 2 : s == 2 ? 1 : 0);
      r.VecX = component();
      r.VecY = component();
      r.Vec2X = r.VecX;
      r.Vec2Y = r.VecY;
      r.FieldVectors = static_cast<uint8_t>(rng() % 3 == 0);
      if (r.FieldVectors) {
        r.Vec2X = component();
        r.Vec2Y = component();
      }
      r.AltRef = shape.fillForm ? static_cast<uint8_t>(rng() % 3 == 0) : static_cast<uint8_t>(rng() % 2);
      if (shape.fillForm && r.AltRef) {
        r.FieldVectors = 0;
        r.VecY = static_cast<int16_t>(rng() % 256);
        r.Vec2X = static_cast<int16_t>(rng() % 256);
        r.Vec2Y = static_cast<int16_t>(rng() % 256);
      }
    }
  }
  // Members take their head's values (as after MVPrepare).
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int s = side[y * cols + x];
      if (s <= 1) continue;
      for (int32_t gy = y; gy < std::min(y + s, rows); ++gy) {
        for (int32_t gx = x; gx < std::min(x + s, cols); ++gx) {
          if (gx == x && gy == y) continue;
          BlockMotionRecord& m = f.at(gx, gy);
          m = f.at(x, y);
          m.Mode = 0;
        }
      }
    }
  }
  if (!shape.fillForm) return;
  // Fill blocks in a 2x2 square take the chroma of its even block, which must
  // be a fill block itself; the even block's chroma also lands in the other
  // blocks before their own vectors are decoded, so a field-vector block that
  // keeps its vectors cannot sit there.
  for (int32_t y = 0; y < rows; y += 2) {
    for (int32_t x = 0; x < cols; x += 2) {
      BlockMotionRecord& e = f.at(x, y);
      bool anyFill = false;
      for (int32_t gy = y; gy < std::min(y + 2, rows); ++gy)
        for (int32_t gx = x; gx < std::min(x + 2, cols); ++gx) anyFill = anyFill || f.at(gx, gy).AltRef;
      if (!anyFill) continue;
      if (!e.AltRef) {
        // Aligned groups cover whole squares and share one fill-ness, so
        // only a square of lone blocks gets here: make its even block a fill
        // block of its own.
        e.AltRef = 1;
        e.FieldVectors = 0;
        e.VecY = static_cast<int16_t>(rng() % 256);
        e.Vec2X = static_cast<int16_t>(rng() % 256);
        e.Vec2Y = static_cast<int16_t>(rng() % 256);
      }
      for (int32_t gy = y; gy < std::min(y + 2, rows); ++gy) {
        for (int32_t gx = x; gx < std::min(x + 2, cols); ++gx) {
          BlockMotionRecord& m = f.at(gx, gy);
          if (m.AltRef) {
            m.Vec2X = e.Vec2X;
            m.Vec2Y = e.Vec2Y;
          } else if (!shape.interlaced) {
            m.FieldVectors = 0;
            m.Vec2X = m.VecX;
            m.Vec2Y = m.VecY;
          }
        }
      }
    }
  }
}

class MotionRoundTrip : public ::testing::TestWithParam<FieldShape> {};

// RandomField in f, whose instance codes in the shape's form.
void FormedRandomField(Field& f, const FieldShape& shape, std::mt19937& rng) {
  f.inst()->Vector8x8Mode = shape.fillForm;
  f.inst()->InterlacedCoding = shape.interlaced;
  RandomField(f, shape, rng);
}

TEST_P(MotionRoundTrip, RandomValidFieldsComeBackFromTheirSections) {
  const FieldShape shape = GetParam();
  std::mt19937 rng(static_cast<unsigned>(shape.w * 31 + shape.h * 7 + shape.fillForm * 3 + shape.interlaced));
  for (int round = 0; round < 12; ++round) {
    Field enc(shape.w, shape.h, kLargestSectionsPoolBytes);
    FormedRandomField(enc, shape, rng);

    const Bytes data = Store(enc);
    ASSERT_FALSE(data.empty());

    Field dec(shape.w, shape.h, kLargestSectionsPoolBytes);
    dec.inst()->Vector8x8Mode = shape.fillForm;
    dec.inst()->InterlacedCoding = shape.interlaced;
    for (size_t i = 0; i < dec.records().size(); ++i) {
      BlockMotionRecord& d = dec.records()[i];
      d.VecX = static_cast<int16_t>(rng() % 8192);
      d.VecY = static_cast<int16_t>(rng() % 8192);
      d.Vec2X = static_cast<int16_t>(rng() % 8192);
      d.Vec2Y = static_cast<int16_t>(rng() % 8192);
      d.Mode = static_cast<uint8_t>(rng() % 4);
      d.ObmcLuma = 1;
      const BlockMotionRecord& e = enc.records()[i];
      if (e.FieldVectors && shape.interlaced != 1) {
        // What the decoder kept from before.
        d.VecX = e.VecX;
        d.VecY = e.VecY;
        d.Vec2X = e.Vec2X;
        d.Vec2Y = e.Vec2Y;
      }
    }
    ASSERT_EQ(RestoreMV(dec.inst(), data), static_cast<int32_t>(data.size()));
    for (int32_t y = 0; y < enc.rows(); ++y) {
      for (int32_t x = 0; x < enc.cols(); ++x) {
        const BlockMotionRecord& e = enc.at(x, y);
        const BlockMotionRecord& d = dec.at(x, y);
        SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(x) + "," + std::to_string(y));
        if (!(shape.fillForm && e.AltRef)) {
          ASSERT_EQ(d.VecX, e.VecX);
        }
        ASSERT_EQ(d.VecY, e.VecY);
        ASSERT_EQ(d.Vec2X, e.Vec2X);
        ASSERT_EQ(d.Vec2Y, e.Vec2Y);
        ASSERT_EQ(d.FieldVectors, e.FieldVectors);
        ASSERT_EQ(d.AltRef, e.AltRef);
        ASSERT_EQ(d.Mode, 0);
        ASSERT_EQ(d.Covered, 1);
        ASSERT_EQ(d.ObmcLuma, 0);
      }
    }

    // The same sections byte-coded decode to the same field.
    Bytes coded;
    for (size_t pos = 0; pos < data.size();) {
      const size_t n = 2u * (data[pos] | ((data[pos + 1] & 0x7F) << 8));
      zorl::test::Append(coded, CodedSection(Bytes(data.begin() + static_cast<long>(pos) + 2,
                                                   data.begin() + static_cast<long>(pos + 2 + n))));
      pos += 2 + n;
    }
    Field again(shape.w, shape.h, kLargestSectionsPoolBytes);
    again.inst()->Vector8x8Mode = shape.fillForm;
    again.inst()->InterlacedCoding = shape.interlaced;
    again.records() = dec.records();
    ASSERT_EQ(RestoreMV(again.inst(), coded), static_cast<int32_t>(coded.size()));
    for (size_t i = 0; i < dec.records().size(); ++i) ASSERT_TRUE(SameBytes(dec.records()[i], again.records()[i]));
  }
}

// With worker threads the field's walk and its coding run on two threads;
// the sections, and where a trial stops, must be those of one thread. A
// trial stops when the bytes before some column reach its limit: the last
// limit that stops it, found on one thread by bisection, is tried with the
// limits beside it.
TEST_P(MotionRoundTrip, WorkerThreadsCodeTheSameSectionsAndStopWhereOneThreadStops) {
  for (const unsigned seed : {17u, 29u, 43u}) {
    std::mt19937 rng(seed);
    Field f(GetParam().w, GetParam().h, kLargestSectionsPoolBytes);
    FormedRandomField(f, GetParam(), rng);
    const std::vector<BlockMotionRecord> field = f.records();
    auto trial = [&](int32_t threads, int64_t stopAt, Bytes* out) {
      f.records() = field;
      f.inst()->Threads = threads;
      out->assign(1u << 20, 0xEE);
      StoredField memo;
      return StoreMVRemembered(f.inst(), *out, &memo, stopAt);
    };
    Bytes whole;
    const int64_t n = trial(0, INT64_MAX, &whole);
    ASSERT_GT(n, 0);
    int64_t stops = 0, runs = n + 1;  // a limit of `stops` stops the trial, `runs` does not
    Bytes scratch;
    while (runs - stops > 1) {
      const int64_t mid = stops + (runs - stops) / 2;
      (trial(0, mid, &scratch) == n ? runs : stops) = mid;
    }
    for (const int32_t threads : {2, 3, 8}) {
      for (const int64_t stopAt : {int64_t{1}, stops - 1, stops, runs, runs + 1, n, int64_t{INT64_MAX}}) {
        Bytes one, many;
        const int32_t expected = trial(0, stopAt, &one);
        ASSERT_EQ(trial(threads, stopAt, &many), expected)
            << threads << " threads, stop at " << stopAt << " (one thread stops up to " << stops << ")";
        EXPECT_EQ(many, one) << threads << " threads, stop at " << stopAt;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MotionRoundTrip,
                         ::testing::Values(FieldShape{16, 16, 0, 1}, FieldShape{176, 144, 0, 1},
                                           FieldShape{176, 144, 0, 0}, FieldShape{72, 40, 0, 1},
                                           FieldShape{720, 576, 0, 1}, FieldShape{176, 144, 1, 1},
                                           FieldShape{176, 144, 1, 0}, FieldShape{40, 72, 1, 1},
                                           FieldShape{16, 16, 1, 1}),
                         [](const auto& info) {
                           const FieldShape& s = info.param;
                           return std::to_string(s.w) + "x" + std::to_string(s.h) + (s.fillForm ? "_8x8" : "_ordinary") +
                                  (s.interlaced ? "_fields" : "_frames");
                         });

// Records may hold any 16-bit components (the coder is handed whatever the
// search left), and differences of up to 17 bits take the longest magnitude
// codes. The field's two codings, the walk coding each value as it reaches
// it and the walk's steps written down and coded on another thread, must
// write the same sections for them. Tall pictures put the most decisions
// into each column.
TEST(StoreMV, ExtremeComponentsCodeAlikeOnOneAndTwoThreads) {
  const struct {
    FieldShape shape;
    int32_t loneShare;  // in 4: share of blocks left lone, the others grouped as RandomField does
  } cases[] = {
      {{16, 512, 0, 1}, 4}, {{16, 512, 1, 1}, 4}, {{16, 512, 0, 0}, 4},
      {{176, 144, 0, 1}, 2}, {{176, 144, 1, 0}, 2}, {{40, 72, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.w) + "x" + std::to_string(c.shape.h) + " form " +
                 std::to_string(c.shape.fillForm) + " fields " + std::to_string(c.shape.interlaced));
    std::mt19937 rng(static_cast<unsigned>(c.shape.w * 7 + c.shape.h + c.shape.fillForm * 3 + c.shape.interlaced));
    for (int round = 0; round < 4; ++round) {
      Field f(c.shape.w, c.shape.h, kLargestSectionsPoolBytes);
      FormedRandomField(f, c.shape, rng);
      auto extreme = [&]() -> int16_t {
        switch (rng() % 3) {
          case 0: return INT16_MIN;
          case 1: return INT16_MAX;
          default: return static_cast<int16_t>(rng());
        }
      };
      for (BlockMotionRecord& r : f.records()) {
        if (static_cast<int32_t>(rng() % 4) < c.loneShare) r.Mode = 0;
        r.VecX = extreme();
        r.VecY = extreme();
        r.Vec2X = extreme();
        r.Vec2Y = extreme();
      }
      const std::vector<BlockMotionRecord> field = f.records();
      auto code = [&](int32_t threads, Bytes* out) {
        f.records() = field;
        f.inst()->Threads = threads;
        out->assign(1u << 20, 0xEE);
        StoredField memo;
        return StoreMVRemembered(f.inst(), *out, &memo);
      };
      Bytes one, two;
      const int32_t n = code(0, &one);
      ASSERT_GT(n, 0);
      ASSERT_LT(n, kSectionOverflow);
      ASSERT_EQ(code(2, &two), n) << "round " << round;
      EXPECT_EQ(two, one) << "round " << round;
    }
  }
}

TEST(StoreMV, FieldLargerThanTheUsualBuffersStillRoundTrips) {
  // Full-range vectors on every block of a small picture need more bytes
  // than W*H/64 + 5 per section.
  std::mt19937 rng(3);
  Field enc(32, 32);
  for (BlockMotionRecord& r : enc.records()) {
    r.VecX = r.Vec2X = static_cast<int16_t>(rng() % 8192);
    r.VecY = r.Vec2Y = static_cast<int16_t>(rng() % 8192);
  }
  const Bytes data = Store(enc);
  ASSERT_GT(2u * (data[12] | ((data[13] & 0x7F) << 8)), 32u * 32u / 64u + 5u) << "the case needs a long section 18";
  Field dec(32, 32);
  ASSERT_EQ(RestoreMV(dec.inst(), data), static_cast<int32_t>(data.size()));
  for (size_t i = 0; i < enc.records().size(); ++i) {
    EXPECT_EQ(dec.records()[i].VecX, enc.records()[i].VecX);
    EXPECT_EQ(dec.records()[i].VecY, enc.records()[i].VecY);
  }
}

TEST(StoreMV, SectionOverItsWordLimitFailsTheField) {
  std::mt19937 rng(4);
  Field f(1920, 1088);
  for (BlockMotionRecord& r : f.records()) {
    r.VecX = static_cast<int16_t>(rng() % 8192);
    r.VecY = static_cast<int16_t>(rng() % 8192);
    r.Vec2X = static_cast<int16_t>(rng() % 8192);
    r.Vec2Y = static_cast<int16_t>(rng() % 8192);
    r.FieldVectors = 1;
  }
  Bytes out(1u << 20);
  EXPECT_GE(StoreMV(f.inst(), out, 0), kSectionOverflow);
}

TEST(StoreMV, ReturnsItsBuffersToThePool) {
  Field f(64, 64);
  std::mt19937 rng(8);
  RandomField(f, {64, 64, 0, 1}, rng);
  const int32_t before = f.pool_free();
  Store(f);
  EXPECT_EQ(f.pool_free(), before);
}

// A field stored again through the remembering store codes as StoreMV
// codes it: whichever coded part of a record changed since, and whatever
// output it is stored into.
TEST(StoreMV, FieldStoredAgainAfterAChangeCodesAsAFreshStore) {
  using Change = void (*)(BlockMotionRecord&);
  const struct {
    const char* name;
    Change change;
  } changes[] = {
      {"nothing", [](BlockMotionRecord&) {}},
      {"VecX", [](BlockMotionRecord& r) { r.VecX += 3; }},
      {"VecY", [](BlockMotionRecord& r) { r.VecY += 3; }},
      {"Vec2X", [](BlockMotionRecord& r) { r.Vec2X += 3; }},
      {"Vec2Y", [](BlockMotionRecord& r) { r.Vec2Y += 3; }},
      {"Mode", [](BlockMotionRecord& r) { r.Mode = 1; }},
      {"FieldVectors", [](BlockMotionRecord& r) { r.FieldVectors ^= 1; }},
      {"AltRef", [](BlockMotionRecord& r) { r.AltRef ^= 1; }},
  };
  for (const int32_t fillForm : {0, 1}) {
    for (const auto& c : changes) {
      for (const bool otherOutput : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (fillForm ? " fill form" : " ordinary form") +
                     (otherOutput ? ", into another output" : ""));
        // Every record differs from its neighbours, so none is grouped and
        // each is coded on its own.
        Field f(64, 48, 1u << 20);
        f.inst()->Vector8x8Mode = fillForm;
        for (size_t i = 0; i < f.records().size(); ++i) {
          const auto k = static_cast<int16_t>(i);
          f.records()[i] = Rec(static_cast<int16_t>(4096 + k % 37 - 18), static_cast<int16_t>(4096 - k % 29 + 14),
                               static_cast<int16_t>(4096 + k % 23 - 11), static_cast<int16_t>(4096 + k % 19 - 9), 0,
                               static_cast<uint8_t>(k % 5 == 0), 0);
        }
        Bytes first(1u << 16, 0xEE), second(1u << 16, 0xDD);
        StoredField memo;
        const int32_t n1 = StoreMVRemembered(f.inst(), first, &memo);
        ASSERT_GT(n1, 0);
        ASSERT_LT(n1, kSectionOverflow);
        EXPECT_EQ(Bytes(first.begin(), first.begin() + n1), Store(f)) << "the first store is StoreMV's";

        c.change(f.at(7, 1));  // a block with field vectors (its index is a multiple of 5)
        Field fresh(64, 48, 1u << 20);
        fresh.inst()->Vector8x8Mode = fillForm;
        fresh.records() = f.records();
        const Bytes expected = Store(fresh);
        if (std::string(c.name) != "nothing") {
          ASSERT_NE(expected, Bytes(first.begin(), first.begin() + n1)) << "the change must show in the sections";
        }

        Bytes& out = otherOutput ? second : first;
        const int32_t n2 = StoreMVRemembered(f.inst(), out, &memo);
        ASSERT_EQ(n2, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n2), expected);
      }
    }
  }
}

// A trial store that may stop at a byte count: its result reaches that
// count exactly when the whole field's bytes do, a result below it is the
// field's own, and a stopped trial neither writes into the output nor
// takes the remembered field's place, so that field still stands (the
// frame coder stores it again into the same output without coding it).
TEST(StoreMV, TrialStoppedAtAByteCountLeavesTheRememberedField) {
  for (const int32_t fillForm : {0, 1}) {
    Field f(64, 48, 1u << 20);
    f.inst()->Vector8x8Mode = fillForm;
    auto setRecords = [&](int32_t spread) {
      for (size_t i = 0; i < f.records().size(); ++i) {
        const auto k = static_cast<int32_t>(i);
        const auto scattered = static_cast<int32_t>((static_cast<uint32_t>(k) * 2654435761u) >> 8);
        f.records()[i] = Rec(static_cast<int16_t>(4096 + scattered % spread - spread / 2),
                             static_cast<int16_t>(4096 - (scattered >> 10) % spread + spread / 2),
                             static_cast<int16_t>(4096 + k % 23 - 11), static_cast<int16_t>(4096 + k % 19 - 9), 0,
                             static_cast<uint8_t>(k % 5 == 0), 0);
      }
    };
    setRecords(37);
    const std::vector<BlockMotionRecord> small = f.records();
    const Bytes smallSections = Store(f);
    setRecords(1001);
    const std::vector<BlockMotionRecord> large = f.records();
    const Bytes largeSections = Store(f);
    const auto n = static_cast<int64_t>(largeSections.size());
    ASSERT_GT(n, static_cast<int64_t>(smallSections.size()) + 64) << "the second field must be the larger";

    for (const int64_t stopAt : {int64_t{1}, int64_t{40}, n / 2, n - 40, n - 1, n, n + 1, int64_t{INT64_MAX}}) {
      SCOPED_TRACE((fillForm ? "fill form, stop at " : "ordinary form, stop at ") + std::to_string(stopAt));
      Bytes out(1u << 16, 0xEE);
      StoredField memo;
      f.records() = small;
      ASSERT_EQ(StoreMVRemembered(f.inst(), out, &memo), static_cast<int32_t>(smallSections.size()));
      const Bytes before = out;

      f.records() = large;
      const int64_t trial = StoreMVRemembered(f.inst(), out, &memo, stopAt);
      EXPECT_EQ(trial >= stopAt, n >= stopAt) << "trial " << trial << ", field " << n;
      if (trial < stopAt || trial == n) {
        EXPECT_EQ(trial, n);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), largeSections);
      } else {
        EXPECT_EQ(out, before) << "a stopped trial wrote into the output";
        // The field is coded in full when asked again: nothing of the
        // stopped trial was remembered.
        ASSERT_EQ(StoreMVRemembered(f.inst(), out, &memo), n);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), largeSections);
      }
    }
    // A field remembered before a stopped trial is not coded again: its
    // sections are taken as they stand in the output (a byte marked there
    // stays).
    Bytes out(1u << 16, 0xEE);
    StoredField memo;
    f.records() = small;
    ASSERT_EQ(StoreMVRemembered(f.inst(), out, &memo), static_cast<int32_t>(smallSections.size()));
    f.records() = large;
    ASSERT_GE(StoreMVRemembered(f.inst(), out, &memo, n / 2), n / 2);
    f.records() = small;
    out[3] ^= 0x5A;
    const Bytes marked = out;
    EXPECT_EQ(StoreMVRemembered(f.inst(), out, &memo), static_cast<int32_t>(smallSections.size()));
    EXPECT_EQ(out, marked) << "the remembered field was coded again";
  }
}

// ---- Grouping ----

TEST(ClusterMV, FourEqualBlocksBecomeA2x2Group) {
  Field f(16, 16);
  for (BlockMotionRecord& r : f.records()) r.VecX = r.Vec2X = 4100, r.VecY = r.Vec2Y = 4090;
  EXPECT_EQ(ClusterMV(f.inst()), 1);
  EXPECT_EQ(f.at(0, 0).Mode, 1);
  EXPECT_EQ(f.at(0, 0).Vec16X, 4100);
  EXPECT_EQ(f.at(0, 0).Vec16Y, 4090);
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) EXPECT_EQ(f.at(x, y).Mode, 0);

  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) {
    Field g(16, 16);
    for (BlockMotionRecord& r : g.records()) r.VecX = r.Vec2X = 4100, r.VecY = r.Vec2Y = 4090;
    g.at(x, y).Vec2Y = 4091;
    ClusterMV(g.inst());
    for (const BlockMotionRecord& r : g.records()) EXPECT_EQ(r.Mode, 0);
  }
}

TEST(ClusterMV, HeadModesAndClippedGroups) {
  // 64 x 48: the 8x8 group is cut to 8 x 6 blocks (48 > 32) and qualifies;
  // the 4x4 groups of the last block rows are cut to 4 x 2 (8) and do not.
  Field f(64, 48);
  f.at(0, 0).Mode = 2;
  f.at(4, 4).Mode = 0;
  ClusterMV(f.inst());
  EXPECT_EQ(f.at(0, 0).Mode, 3);
  EXPECT_EQ(f.at(0, 0).Vec64X, kZeroVector);
  EXPECT_EQ(f.at(4, 0).Mode, 2);
  EXPECT_EQ(f.at(0, 4).Mode, 1) << "a cut 4x4 group keeps its 2x2 head";
  EXPECT_EQ(f.at(2, 2).Mode, 1);

  // A head at mode 2 keeps it through the 2x2 pass when only its 2x2 agrees.
  Field g(32, 32);
  g.at(0, 0).Mode = 2;
  g.at(3, 3).VecX = 1;
  g.at(3, 3).Vec2X = 1;
  ClusterMV(g.inst());
  EXPECT_EQ(g.at(0, 0).Mode, 2);
  EXPECT_EQ(g.at(2, 2).Mode, 0);

  // In the 8x8-vector form blocks differing only in VecX agree.
  Field h(16, 16);
  h.inst()->Vector8x8Mode = 1;
  h.at(1, 1).VecX = 7;
  ClusterMV(h.inst());
  EXPECT_EQ(h.at(0, 0).Mode, 1);
  h.inst()->Vector8x8Mode = 0;
  h.at(0, 0).Mode = 0;
  ClusterMV(h.inst());
  EXPECT_EQ(h.at(0, 0).Mode, 0);

  // Nothing happens in a picture narrower than a block.
  Field tiny(4, 16);
  EXPECT_EQ(ClusterMV(tiny.inst()), 1);
}

TEST(ClusterMV, OnlyTheComparedFieldsBreakAGroup) {
  // One block of a 2x2 group changed in one field, in its low or its high
  // byte: the vectors, the two-vector flag and the reference break the
  // group (VecX only outside the 8x8-vector form); the other fields of a
  // record do not.
  struct Case {
    const char* field;
    void (*change)(BlockMotionRecord&);
    bool breaks, breaksInFillForm;
  };
  const Case kCases[] = {
      {"VecX low", [](BlockMotionRecord& r) { r.VecX += 1; }, true, false},
      {"VecX high", [](BlockMotionRecord& r) { r.VecX += 0x100; }, true, false},
      {"VecY low", [](BlockMotionRecord& r) { r.VecY += 1; }, true, true},
      {"VecY high", [](BlockMotionRecord& r) { r.VecY -= 0x100; }, true, true},
      {"Vec2X low", [](BlockMotionRecord& r) { r.Vec2X += 1; }, true, true},
      {"Vec2X high", [](BlockMotionRecord& r) { r.Vec2X += 0x100; }, true, true},
      {"Vec2Y low", [](BlockMotionRecord& r) { r.Vec2Y -= 1; }, true, true},
      {"Vec2Y high", [](BlockMotionRecord& r) { r.Vec2Y += 0x100; }, true, true},
      {"FieldVectors", [](BlockMotionRecord& r) { r.FieldVectors = 1; }, true, true},
      {"AltRef", [](BlockMotionRecord& r) { r.AltRef = 1; }, true, true},
      {"Mode", [](BlockMotionRecord& r) { r.Mode = 3; }, false, false},
      {"Covered", [](BlockMotionRecord& r) { r.Covered = 1; }, false, false},
      {"ObmcLuma", [](BlockMotionRecord& r) { r.ObmcLuma = 1; }, false, false},
      {"ObmcChroma", [](BlockMotionRecord& r) { r.ObmcChroma = 1; }, false, false},
      {"Vec16X", [](BlockMotionRecord& r) { r.Vec16X += 2; }, false, false},
      {"Cost", [](BlockMotionRecord& r) { r.Cost += 1000; }, false, false},
  };
  for (const Case& c : kCases) {
    for (const int32_t fillForm : {0, 1}) {
      for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) {
        Field g(16, 16);
        for (BlockMotionRecord& r : g.records()) r.VecX = r.Vec2X = 4100, r.VecY = r.Vec2Y = 4090;
        g.inst()->Vector8x8Mode = fillForm;
        c.change(g.at(x, y));
        ClusterMV(g.inst());
        const bool breaks = fillForm != 0 ? c.breaksInFillForm : c.breaks;
        EXPECT_EQ(g.at(0, 0).Mode, breaks ? 0 : 1) << c.field << ", fill form " << fillForm << ", block " << x << ","
                                                    << y;
      }
    }
  }
}

TEST(ClusterMV, ThreadCountsGroupAsOneThread) {
  // Fields of many agreeing groups, some broken by one block: 77 block rows
  // end in a partial strip and cut 8x8 groups, and a grouping cut at any row
  // that is not a multiple of 8, or a strip left out, leaves heads the one
  // walk would have grouped, or the other way round.
  struct Case {
    int32_t width, height;
    uint32_t seed;
    int32_t breakOneIn;  // one record in this many differs from its area
  } cases[] = {{320, 616, 3, 40}, {320, 616, 4, 400}, {200, 1088, 5, 90}, {64, 136, 6, 1000000}};
  for (const Case& c : cases) {
    std::mt19937 rng(c.seed);
    Field one(c.width, c.height);
    const int32_t cols = one.cols();
    for (int32_t y = 0; y < one.rows(); ++y) {
      for (int32_t x = 0; x < cols; ++x) {
        // Areas of 8x8 blocks share their vectors, shifted by 4 rows in
        // every other column of areas so that some straddle the strips.
        const int32_t area = ((y + ((x / 8) % 2) * 4) / 8) * 64 + x / 8;
        BlockMotionRecord& r = one.at(x, y);
        r.VecX = r.Vec2X = static_cast<int16_t>(4096 + area % 7);
        r.VecY = r.Vec2Y = static_cast<int16_t>(4096 - area % 5);
        if (rng() % static_cast<uint32_t>(c.breakOneIn) == 0) r.Vec2Y = static_cast<int16_t>(r.Vec2Y + 1);
        if (x % 2 == 0 && y % 2 == 0) r.Mode = static_cast<uint8_t>(rng() % 3);
      }
    }
    const std::vector<BlockMotionRecord> before = one.records();
    one.inst()->Threads = 0;
    ClusterMV(one.inst());
    int32_t groups = 0;
    for (const BlockMotionRecord& r : one.records()) groups += r.Mode == 3 ? 1 : 0;
    ASSERT_GT(groups, 0) << "the field makes no 8x8 group to compare";
    // The one-thread walk itself: an aligned 8x8 group heads at mode 3
    // exactly when its blocks inside the picture, more than 32, all agree.
    for (int32_t y = 0; y < one.rows(); y += 8) {
      for (int32_t x = 0; x < cols; x += 8) {
        bool agree = true;
        for (int32_t gy = y; gy < std::min(y + 8, one.rows()); ++gy)
          for (int32_t gx = x; gx < std::min(x + 8, cols); ++gx)
            agree = agree && SameVectors(before[static_cast<size_t>(y * cols + x)],
                                         before[static_cast<size_t>(gy * cols + gx)], false);
        const bool counted = std::min(8, cols - x) * std::min(8, one.rows() - y) > 32;
        EXPECT_EQ(one.at(x, y).Mode == 3, agree && counted)
            << c.width << "x" << c.height << ", group at block " << x << "," << y;
      }
    }
    for (const int32_t threads : {1, 2, 3, 4, 8}) {
      Field many(c.width, c.height);
      many.records() = before;
      many.inst()->Threads = threads;
      ClusterMV(many.inst());
      // The expansion and the grouping in one team, as the two passes one
      // after the other (the expansion's bands follow Threads, and heads
      // off their grid, as here, are cut at the bands): a strip grouped
      // before the bands below it were expanded, or a strip left out,
      // shows in the heads.
      Field serial(c.width, c.height);
      serial.records() = before;
      serial.inst()->Threads = threads;
      MVPrepare(serial.inst(), 1);
      ClusterMV(serial.inst());
      Field both(c.width, c.height);
      both.records() = before;
      both.inst()->Threads = threads;
      MVPrepareAndCluster(both.inst());
      for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(SameBytes(one.records()[i], many.records()[i]))
            << c.width << "x" << c.height << ", " << threads << " threads, record " << i;
        ASSERT_TRUE(SameBytes(serial.records()[i], both.records()[i]))
            << c.width << "x" << c.height << ", " << threads << " threads, expanded and grouped, record " << i;
      }
    }
  }
}

TEST(OptimizeMV, ZeroesGroupsThatAreMostlyIntra) {
  struct Case {
    int intra;
    int expectedResets;
  } cases[] = {{2, 0}, {3, 1}, {4, 1}, {0, 0}};
  for (const Case& c : cases) {
    Field f(16, 16);
    std::vector<BlockDescriptor> luma(4);
    f.inst()->BlockDescY = luma.data();
    for (int i = 0; i < c.intra; ++i) luma[static_cast<size_t>(i)].Intra = 1;
    BlockMotionRecord& h = f.at(0, 0);
    h = Rec(4200, 4000, 4300, 3900, 1, 1, 1);
    h.Vec16X = h.Vec32X = h.Vec64X = 1;
    h.Vec16Y = h.Vec32Y = h.Vec64Y = 2;
    for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) {
      f.at(x, y) = h;
      f.at(x, y).Mode = 0;
    }
    EXPECT_EQ(OptimizeMV(f.inst()), c.expectedResets) << c.intra;
    const bool zeroed = c.expectedResets == 1;
    EXPECT_EQ(h.VecX, zeroed ? 4096 : 4200);
    EXPECT_EQ(h.Vec2Y, zeroed ? 4096 : 3900);
    EXPECT_EQ(h.Vec16X, zeroed ? 4096 : 1);
    EXPECT_EQ(h.Vec64Y, zeroed ? 4096 : 2);
    EXPECT_EQ(h.FieldVectors, zeroed ? 0 : 1);
    EXPECT_EQ(h.AltRef, zeroed ? 0 : 1);
    EXPECT_EQ(f.at(1, 1).VecX, 4200) << "members are not reset";
    for (const BlockMotionRecord& r : f.records()) EXPECT_EQ(r.Covered, 1);
  }
}

TEST(OptimizeMV, LoneBlocksCountOnTheirOwnAndClippedGroupsCountInside) {
  Field f(24, 16);  // 3 x 2 blocks
  std::vector<BlockDescriptor> luma(6);
  f.inst()->BlockDescY = luma.data();
  luma[2].Intra = 1;  // (2, 0)
  f.at(2, 0).Mode = 3;  // cut to 1 x 2: one intra, one inter: kept
  f.at(2, 0).VecX = 5000;
  luma[0].Intra = 1;
  f.at(0, 0).VecX = 5000;  // lone intra block: reset
  f.at(1, 0).VecX = 5000;  // lone inter block: kept
  EXPECT_EQ(OptimizeMV(f.inst()), 1);
  EXPECT_EQ(f.at(0, 0).VecX, 4096);
  EXPECT_EQ(f.at(1, 0).VecX, 5000);
  EXPECT_EQ(f.at(2, 0).VecX, 5000);
}

// ---- Expansion ----

TEST(MVPrepare, BandsFollowThePictureHeightAndThreads) {
  struct Case {
    int32_t h, threads, parallel;
    std::vector<int32_t> bounds;
  } cases[] = {
      {112, 8, 1, {0, 14}},
      {112, 0, 1, {0, 14}},
      {1088, 4, 1, {0, 32, 64, 96, 136}},
      {1088, 8, 1, {0, 32, 64, 96, 136}},
      {1088, 2, 1, {0, 64, 136}},
      {1088, 1, 1, {0, 64, 136}},
      {1088, 0, 1, {0, 136}},
      {1088, 4, 0, {0, 136}},
      {240, 4, 1, {0, 8, 30}},
      {576, 4, 1, {0, 16, 32, 48, 72}},
  };
  for (const Case& c : cases) {
    _CodecInstanceStruct inst{};
    inst.Width = 64;
    inst.Height = c.h;
    inst.Threads = c.threads;
    int32_t bounds[5] = {-1, -1, -1, -1, -1};
    const int32_t n = MVPrepareBands(&inst, c.parallel, bounds);
    EXPECT_EQ(std::vector<int32_t>(bounds, bounds + n + 1), c.bounds) << c.h << " lines, " << c.threads;
  }
}

TEST(MVPrepare, ExpandsHeadsIntoTheirGroups) {
  Field f(56, 24);  // 7 x 3 blocks: groups at the right and bottom are cut
  for (BlockMotionRecord& r : f.records()) r.VecX = r.VecY = 1000, r.Vec2X = r.Vec2Y = 2000;
  BlockMotionRecord& a = f.at(0, 0);
  a.Mode = 1;
  a.Vec16X = 4100;
  a.Vec16Y = 4101;
  a.AltRef = 1;
  BlockMotionRecord& b = f.at(4, 0);
  b.Mode = 2;
  b.Vec32X = 4200;
  b.Vec32Y = 4201;
  b.FieldVectors = 1;
  b.Vec2X = 3333;
  BlockMotionRecord& c = f.at(2, 0);  // lone field block keeps its second vector
  c.FieldVectors = 1;
  BlockMotionRecord& d = f.at(2, 2);  // lone block: second vector = first
  d.VecX = 17;
  MVPreparePart(f.inst(), 0, 3);

  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    const BlockMotionRecord& r = f.at(x, y);
    EXPECT_EQ(r.VecX, 4100);
    EXPECT_EQ(r.VecY, 4101);
    EXPECT_EQ(r.Vec2X, 4100);
    EXPECT_EQ(r.AltRef, 1);
    EXPECT_EQ(r.Mode, x == 0 && y == 0 ? 1 : 0);
  }
  EXPECT_EQ(f.at(0, 2).VecX, 1000);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 4; x < 7; ++x) {
      const BlockMotionRecord& r = f.at(x, y);
      EXPECT_EQ(r.VecX, 4200);
      EXPECT_EQ(r.VecY, 4201);
      EXPECT_EQ(r.Vec2X, 3333);
      EXPECT_EQ(r.Vec2Y, 2000);
      EXPECT_EQ(r.FieldVectors, 1);
    }
  }
  EXPECT_EQ(f.at(2, 0).Vec2X, 2000);
  EXPECT_EQ(f.at(2, 2).Vec2X, 17);
  EXPECT_EQ(f.at(3, 1).Vec2X, 1000);
  for (uint8_t m : f.map()) EXPECT_EQ(m, 1);
}

TEST(MVPrepare, Mode3HeadAtANarrowRightEdge) {
  Field f(80, 64);  // 10 x 8 blocks
  BlockMotionRecord& h = f.at(8, 0);
  h.Mode = 3;
  h.Vec64X = 5000;
  h.Vec64Y = 3000;
  MVPreparePart(f.inst(), 0, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(f.at(x, y).VecX, x >= 8 ? 5000 : 4096) << x << "," << y;
  }
}

TEST(MVPrepare, ParallelBandsGiveTheSerialResult) {
  std::mt19937 rng(11);
  for (const int32_t threads : {1, 2, 4, 8}) {
    Field serial(320, 1088), banded(320, 1088);
    for (size_t i = 0; i < serial.records().size(); ++i) {
      BlockMotionRecord& r = serial.records()[i];
      r.VecX = static_cast<int16_t>(rng() % 8192);
      r.VecY = static_cast<int16_t>(rng() % 8192);
      r.Vec2X = static_cast<int16_t>(rng() % 8192);
      r.Vec2Y = static_cast<int16_t>(rng() % 8192);
      r.Vec16X = static_cast<int16_t>(rng() % 8192);
      r.Vec32X = static_cast<int16_t>(rng() % 8192);
      r.Vec64X = static_cast<int16_t>(rng() % 8192);
      r.FieldVectors = static_cast<uint8_t>(rng() % 2);
    }
    const int32_t cols = serial.cols();
    for (int32_t y = 0; y < serial.rows(); y += 2) {
      for (int32_t x = 0; x < cols; x += 2) {
        const int32_t align = (x % 8 == 0 && y % 8 == 0) ? 3 : (x % 4 == 0 && y % 4 == 0) ? 2 : 1;
        serial.at(x, y).Mode = static_cast<uint8_t>(rng() % (align + 1));
      }
    }
    banded.records() = serial.records();
    serial.inst()->Threads = 0;
    banded.inst()->Threads = threads;
    EXPECT_EQ(MVPrepare(serial.inst(), 1), 0);
    EXPECT_EQ(MVPrepare(banded.inst(), 1), 0);
    for (size_t i = 0; i < serial.records().size(); ++i)
      ASSERT_TRUE(SameBytes(serial.records()[i], banded.records()[i])) << threads << " threads, record " << i;
    EXPECT_EQ(serial.map(), banded.map());
  }
}

#endif  // !ZORL_DECODER_ONLY

}  // namespace
