#include "Lib/common/quad_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::BitPacker;
using zorl::test::GuardBuffer;
using zorl::test::SectionTestPool;
using Bytes = std::vector<uint8_t>;

class QuadTree : public ::testing::Test {
 protected:
  QuadTree() : pool_(8 << 20), models_(kByteModelAreaBytes, 0), dec_models_(kByteModelAreaBytes, 0) {
    inst_.Pool = pool_.pool();
  }

  // Encodes a w x h map (element stride step) and returns the stored form.
  Bytes Encode(const Bytes& map, int w, int h, int step = 1, int mode = 0, int32_t* result = nullptr) {
    Bytes out(static_cast<size_t>(QuadTreeStoredBound(w, h)), 0xEE);
    const int32_t n = QuadTreeEncode(&inst_, map.data(), w, h, step, out.data(), 6, models_.data(), mode);
    if (result) *result = n;
    if (n <= 0 || n > static_cast<int32_t>(out.size())) return {};
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // Decodes a stored form held in a buffer that ends at an inaccessible page.
  int32_t Decode(const Bytes& stored, Bytes* map, int w, int h, int step = 1, int mode = 0) {
    GuardBuffer guarded(stored.size());
    if (!stored.empty()) std::memcpy(guarded.data(), stored.data(), stored.size());
    return QuadTreeDecode(&inst_, map->data(), w, h, step, guarded.data(), static_cast<int32_t>(stored.size()), 6,
                          dec_models_.data(), mode);
  }

  SectionTestPool pool_;
  _CodecInstanceStruct inst_{};
  Bytes models_, dec_models_;
};

Bytes RandomMap(std::mt19937& rng, int w, int h, int step, int density_percent) {
  Bytes map(static_cast<size_t>(w) * h * step, 0x77);  // gaps between elements hold junk
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      map[(static_cast<size_t>(y) * w + x) * step] = static_cast<int>(rng() % 100) < density_percent ? 1 : 0;
  return map;
}

TEST_F(QuadTree, StoredFormsOfSmallMaps) {
  auto raw = [](std::initializer_list<int> bits) {
    BitPacker p;
    for (int b : bits) p.PutBit(static_cast<uint32_t>(b));
    return zorl::test::RawSection(p.bytes());
  };
  const struct {
    const char* name;
    int w, h;
    Bytes map;
    Bytes stored;
  } cases[] = {
      // Each quadrant of a 2x2 map is one element: four element bits.
      {"2x2 diagonal", 2, 2, {1, 0, 0, 1}, raw({1, 0, 0, 1})},
      // Four empty 4x4 quadrants: four 0 bits, one byte padded to two.
      {"8x8 empty", 8, 8, Bytes(64, 0), {0x01, 0x80, 0x00, 0x00}},
      // Height 1: quadrants 0 and 1 are empty, 2 and 3 send their elements.
      {"3x1", 3, 1, {1, 0, 1}, raw({1, 0, 1})},
      {"1x1", 1, 1, {1}, raw({1})},
      // A 4x4 map with only its bottom-right element set: quadrants 0-2
      // empty, quadrant 3 occupied and then its four elements.
      {"4x4 corner", 4, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, raw({0, 0, 0, 1, 0, 0, 0, 1})},
      // 3x3: quadrant 0 is 1x1, quadrant 1 is 2x1, quadrant 2 is 1x2 and
      // quadrant 3 (2x2) takes an occupancy bit.
      {"3x3", 3, 3, {1, 0, 1, 0, 1, 1, 1, 0, 0}, raw({1, 0, 1, 0, 1, 1, 1, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.map, c.w, c.h), c.stored) << c.name;
    Bytes back(c.map.size(), 0xEE);
    EXPECT_EQ(Decode(c.stored, &back, c.w, c.h), static_cast<int32_t>(c.stored.size())) << c.name;
    EXPECT_EQ(back, c.map) << c.name;
  }
}

TEST_F(QuadTree, NonZeroElementsCountAsOne) {
  const Bytes ones{1, 0, 0, 1, 1, 1, 0, 1, 1};
  const Bytes wide{2, 0, 0, 255, 1, 9, 0, 128, 1};
  EXPECT_EQ(Encode(wide, 3, 3), Encode(ones, 3, 3));
}

TEST_F(QuadTree, EverySizeRoundTrips) {
  const int32_t free_before = pool_.free_total();
  std::mt19937 rng(8);
  for (int h = 1; h <= 33; ++h) {
    for (int w = 1; w <= 33; ++w) {
      const int step = 1 + (w + h) % 3;
      for (int density : {0, 3, 50, 100}) {
        const Bytes map = RandomMap(rng, w, h, step, density);
        int32_t n = 0;
        const Bytes stored = Encode(map, w, h, step, 0, &n);
        ASSERT_FALSE(stored.empty()) << w << "x" << h << " result " << n;
        ASSERT_LE(n, QuadTreeStoredBound(w, h));
        Bytes back(map.size(), 0xEE);
        for (size_t i = 0; i < back.size(); ++i)
          if (i % static_cast<size_t>(step)) back[i] = 0x77;  // gaps must stay untouched
        ASSERT_EQ(Decode(stored, &back, w, h, step), n) << w << "x" << h;
        ASSERT_EQ(back, map) << w << "x" << h << " step " << step << " density " << density;
      }
    }
  }
  GarbidgeCollector(pool_.pool());
  EXPECT_EQ(pool_.free_total(), free_before);
}

TEST_F(QuadTree, LargeMapsAndPersistentModels) {
  // Block maps of real picture sizes, sparse enough to be byte-coded; with
  // model mode 1 the decoder follows the encoder over several maps.
  const struct {
    int w, h;
  } sizes[] = {{90, 72}, {240, 136}, {1000, 1}, {1, 777}, {257, 129}};
  for (int mode : {0, 1, 2}) {
    std::fill(models_.begin(), models_.end(), 0);
    std::fill(dec_models_.begin(), dec_models_.end(), 0);
    std::mt19937 rng(static_cast<uint32_t>(mode) + 40);
    int coded = 0;
    for (int round = 0; round < 3; ++round) {
      for (const auto& s : sizes) {
        const Bytes map = RandomMap(rng, s.w, s.h, 1, 4);
        int32_t n = 0;
        const Bytes stored = Encode(map, s.w, s.h, 1, mode, &n);
        ASSERT_FALSE(stored.empty()) << n;
        if ((stored[1] & 0x80) == 0) ++coded;
        Bytes back(map.size(), 0xEE);
        ASSERT_EQ(Decode(stored, &back, s.w, s.h, 1, mode), n);
        ASSERT_EQ(back, map) << s.w << "x" << s.h << " mode " << mode;
      }
    }
    EXPECT_GT(coded, 0) << "mode " << mode;
  }
}

TEST_F(QuadTree, TooManyBitsForOneSection) {
  // A full 800x700 map needs far more than 0x7FFF words of bits.
  const int w = 800, h = 700;
  const Bytes map(static_cast<size_t>(w) * h, 1);
  Bytes out(static_cast<size_t>(QuadTreeStoredBound(w, h)), 0xEE);
  const int32_t free_before = pool_.free_total();
  EXPECT_EQ(QuadTreeEncode(&inst_, map.data(), w, h, 1, out.data(), 6, models_.data(), 1), kSectionOverflow);
  EXPECT_EQ(out, Bytes(out.size(), 0xEE));
  EXPECT_EQ(models_, Bytes(kByteModelAreaBytes, 0));
  GarbidgeCollector(pool_.pool());
  EXPECT_EQ(pool_.free_total(), free_before);
}

TEST_F(QuadTree, DamagedStoredFormsFailAndStillFillTheMap) {
  std::mt19937 rng(12);
  const int w = 64, h = 48;
  const Bytes map = RandomMap(rng, w, h, 1, 30);
  const Bytes good = Encode(map, w, h);
  ASSERT_FALSE(good.empty());
  std::vector<Bytes> inputs;
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 4) inputs.emplace_back(good.begin(), good.begin() + cut);
  inputs.push_back(Bytes(good.size(), 0));
  for (int i = 0; i < 40; ++i) {
    Bytes r(1 + rng() % 200);
    for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
    inputs.push_back(r);
  }
  const int32_t free_before = pool_.free_total();
  for (const Bytes& in : inputs) {
    Bytes back(map.size(), 0xEE);
    const int32_t r = Decode(in, &back, w, h);
    for (uint8_t v : back) ASSERT_TRUE(v == 0 || v == 1);
    if (in.size() < good.size() && std::equal(in.begin(), in.end(), good.begin())) {
      EXPECT_EQ(r, -1) << in.size();
    }
    if (r >= 0) {
      EXPECT_LE(r, static_cast<int32_t>(in.size()));
    }
  }
  GarbidgeCollector(pool_.pool());
  EXPECT_EQ(pool_.free_total(), free_before);
}

}  // namespace
