// The refresh header and the refresh map: the header's reading and
// checking, the map marks during and after a frame, and (full library) the
// encoder's header writer, against hand-worked bytes and map entries.
#include "Lib/decoder/recycle_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#if !defined(ZORL_DECODER_ONLY)
#include "Lib/encoder/recycle_write.h"
#endif

// Its own names, apart from the files compiled in the same unit.
namespace recycle_data_test {

namespace {

using Bytes = std::vector<uint8_t>;

// An instance of W x H with only its refresh state, the map all 3 as after
// initialisation.
struct RefreshState {
  RefreshState(int32_t W, int32_t H) : map(static_cast<size_t>(W / 16) * (H / 16), 3) {
    inst.Width = W;
    inst.Height = H;
    inst.RefreshMap = map.data();
  }
  // Entries [from, to) hold value and every other entry other.
  bool Map(size_t from, size_t to, uint8_t value, uint8_t other) const {
    for (size_t i = 0; i < map.size(); ++i)
      if (map[i] != (i >= from && i < to ? value : other)) return false;
    return true;
  }
  _CodecInstanceStruct inst{};
  Bytes map;
};

// 352 x 288: 22 x 18 = 396 macroblocks.
constexpr int32_t kW = 352, kH = 288, kM = 396;

TEST(RecycleData, RunEndingAtTheMapsEndClosesTheCycle) {
  RefreshState s(kW, kH);
  // E = 0, K = 5.
  EXPECT_EQ(Read_Recycle_Data(&s.inst, Bytes{0x02, 0x80, 0x00, 0x00, 0x05, 0x00}), 6);
  EXPECT_EQ(s.inst.RefreshPos, 0);
  EXPECT_EQ(s.inst.RefreshCoded, 5);
  EXPECT_EQ(s.inst.Vector8x8Mode, 0);
  EXPECT_TRUE(s.Map(391, 396, 1, 3));
  Complete_Recycle_Map(&s.inst);
  EXPECT_TRUE(s.Map(0, 0, 0, 3));
}

TEST(RecycleData, RunInsideTheMapBecomesPartOfTheCycle) {
  RefreshState s(kW, kH);
  s.inst.Vector8x8Mode = 1;
  // E = 10, K = 4: entries 6 to 9.
  EXPECT_EQ(Read_Recycle_Data(&s.inst, Bytes{0x02, 0x80, 0x0A, 0x00, 0x04, 0x00, 0xFF}), 6);
  EXPECT_EQ(s.inst.Vector8x8Mode, 0);
  EXPECT_TRUE(s.Map(6, 10, 1, 3));
  Complete_Recycle_Map(&s.inst);
  EXPECT_TRUE(s.Map(6, 10, 0, 3));
  // The next run, 3-word form (8x8 vectors), E = 0x0102 = 258, K = 0x0100.
  EXPECT_EQ(Read_Recycle_Data(&s.inst, Bytes{0x03, 0x80, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00}), 8);
  EXPECT_EQ(s.inst.Vector8x8Mode, 1);
  EXPECT_EQ(s.inst.RefreshPos, 258);
  EXPECT_EQ(s.inst.RefreshCoded, 256);
  for (size_t i = 0; i < s.map.size(); ++i) {
    const uint8_t want = i >= 2 && i < 258 ? 1 : 3;
    ASSERT_EQ(s.map[i], want) << i;  // the 1s of this frame cover the earlier 0s
  }
  Complete_Recycle_Map(&s.inst);
  EXPECT_TRUE(s.Map(2, 258, 0, 3));
}

TEST(RecycleData, PFrameRepeatsTheLastUpdate) {
  RefreshState fresh(kW, kH);
  fresh.map[7] = 0;
  Complete_Recycle_Map(&fresh.inst);  // never saw an R frame: RefreshPos 0
  EXPECT_TRUE(fresh.Map(0, 0, 0, 3));

  RefreshState s(kW, kH);
  s.inst.RefreshPos = 20;
  s.inst.RefreshCoded = 3;
  Complete_Recycle_Map(&s.inst);
  EXPECT_TRUE(s.Map(17, 20, 0, 3));
  s.inst.RefreshCoded = 0;  // nothing refreshed: nothing changes
  s.map[17] = 1;
  Complete_Recycle_Map(&s.inst);
  EXPECT_EQ(s.map[17], 1);
}

TEST(RecycleData, MalformedHeadersAreRefusedAndChangeNothing) {
  const struct {
    const char* name;
    Bytes header;
  } cases[] = {
      {"first byte 4", {0x04, 0x80, 0x01, 0x00, 0x01, 0x00}},
      {"first byte 1", {0x01, 0x80, 0x01, 0x00, 0x01, 0x00}},
      {"second byte 0x00", {0x02, 0x00, 0x01, 0x00, 0x01, 0x00}},
      {"extra word not 0", {0x03, 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01}},
      {"E equal to M", {0x02, 0x80, kM & 0xFF, kM >> 8, 0x01, 0x00}},
      {"K above M", {0x02, 0x80, 0x00, 0x00, (kM + 1) & 0xFF, (kM + 1) >> 8}},
      {"run before the map", {0x02, 0x80, 0x03, 0x00, 0x04, 0x00}},
      {"cut short", {0x02, 0x80, 0x01, 0x00, 0x01}},
      {"3-word form cut short", {0x03, 0x80, 0x01, 0x00, 0x01, 0x00, 0x00}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshState s(kW, kH);
    s.inst.RefreshPos = 7;
    s.inst.RefreshCoded = 2;
    s.inst.Vector8x8Mode = 1;
    s.map[0] = 0;
    EXPECT_EQ(Read_Recycle_Data(&s.inst, c.header), 0);
    EXPECT_EQ(s.inst.RefreshPos, 7);
    EXPECT_EQ(s.inst.RefreshCoded, 2);
    EXPECT_EQ(s.inst.Vector8x8Mode, 1);
    EXPECT_TRUE(s.Map(0, 1, 0, 3));
  }
  // The largest legal header: E = M - 1, K = M - 1.
  RefreshState s(kW, kH);
  EXPECT_EQ(Read_Recycle_Data(&s.inst, Bytes{0x02, 0x80, (kM - 1) & 0xFF, (kM - 1) >> 8, (kM - 1) & 0xFF,
                                             (kM - 1) >> 8}),
            6);
  EXPECT_TRUE(s.Map(0, kM - 1, 1, 3));
}

#if !defined(ZORL_DECODER_ONLY)
TEST(RecycleData, EncoderWritesTheHeaderOfItsRefreshState) {
  _CodecInstanceStruct inst{};
  inst.RefreshEnd = 0x0123;
  inst.RefreshCoded = 0x45;
  Bytes out(10, 0xAA);
  EXPECT_EQ(Write_Recycle_Data(&inst, out), 6);
  EXPECT_EQ(out, (Bytes{0x02, 0x80, 0x23, 0x01, 0x45, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}));
  inst.Vector8x8Mode = 1;
  EXPECT_EQ(Write_Recycle_Data(&inst, out), 8);
  EXPECT_EQ(out, (Bytes{0x03, 0x80, 0x23, 0x01, 0x45, 0x00, 0x00, 0x00, 0xAA, 0xAA}));
  // Too little room: nothing written.
  Bytes small(7, 0xAA);
  EXPECT_EQ(Write_Recycle_Data(&inst, small), 0);
  EXPECT_EQ(small, Bytes(7, 0xAA));

  // What the encoder writes, the decoder reads back.
  for (int mode : {0, 1}) {
    _CodecInstanceStruct enc{};
    enc.Vector8x8Mode = mode;
    enc.RefreshEnd = 300;
    enc.RefreshCoded = 40;
    Bytes header(8);
    const int32_t n = Write_Recycle_Data(&enc, header);
    RefreshState s(kW, kH);
    EXPECT_EQ(Read_Recycle_Data(&s.inst, std::span<const uint8_t>(header).first(static_cast<size_t>(n))), n);
    EXPECT_EQ(s.inst.Vector8x8Mode, mode);
    EXPECT_TRUE(s.Map(260, 300, 1, 3));
  }
}
#endif

}  // namespace

}  // namespace recycle_data_test
