// The receiver's own resolution table and its closest-entry look-up, in the
// receiver's configuration of the codec: the look-up rows, the header
// indices that differ from the library's table, and the memory sizing that
// refuses what the look-up cannot code.
#include <gtest/gtest.h>

#include <array>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"

namespace {

TEST(ReceiverResolutions, ClosestQualifyingEntry) {
  struct Row {
    int32_t request, value;
  } rows[] = {{-5, 16},     {0, 16},      {1, 16},      {16, 16},     {17, 32},     {600, 640},
              {1080, 1088}, {1366, 1440}, {1920, 1920}, {1921, 2048}, {2049, 2704}, {2704, 2704},
              {2705, 3840}, {3000, 3840}, {3841, 4096}, {4096, 4096}, {4097, -1},   {4520, -1},
              {1 << 30, -1}};
  for (const Row& row : rows) {
    EXPECT_EQ(FindZOR_Resolution(row.request), row.value) << row.request;
    // The two-argument forms the codec's own code calls agree on both axes.
    EXPECT_EQ(FindZOR_Resolution(row.request, 0), row.value) << row.request;
    EXPECT_EQ(FindZOR_Resolution(row.request, 1), row.value) << row.request;
  }
  // Never a value that is not a multiple of 16, never 4520, never below the
  // request.
  for (int32_t request = -20; request <= 5000; ++request) {
    const int32_t v = FindZOR_Resolution(request);
    if (v < 0) {
      ASSERT_GT(request, 4096);
      continue;
    }
    ASSERT_EQ(v % 16, 0) << request;
    ASSERT_GE(v, request);
    ASSERT_NE(v, 4520);
  }
}

TEST(ReceiverResolutions, HeaderIndicesNameTheReceiversEntries) {
  // Indices 56-61 and 63 hold the receiver's own values.
  const std::array<std::pair<int, int32_t>, 7> own{
      {{56, 1366}, {57, 1524}, {58, 2048}, {59, 2704}, {60, 2540}, {61, 3840}, {63, 4520}}};
  for (const auto& [index, value] : own) {
    EXPECT_EQ(ZORL3_Resolutions[index], value);
    // A header naming the index for both sizes reads back the receiver's value.
    const uint32_t word = 1u << 14 | static_cast<uint32_t>(index) << 8 | static_cast<uint32_t>(index) << 2;
    const std::array<uint8_t, 3> header{0xD7, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    int32_t type = 0, width = 0, height = 0, flag = -1;
    ASSERT_EQ(CodecReadHeader(header, &type, &width, &height, &flag), 3);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(width, value);
    EXPECT_EQ(height, value);
    EXPECT_EQ(flag, 0);
  }
  EXPECT_EQ(ZORL3_Resolutions[62], 4096);
  // Every index, even one whose value the look-up never returns, is written
  // from its value and read back.
  for (int index = 0; index < 64; ++index) {
    const int32_t value = ZORL3_Resolutions[index];
    std::array<uint8_t, 3> header{};
    ASSERT_EQ(CodecSaveHeader(header, 5, value, ZORL3_Resolutions[63 - index], 1), 3) << index;
    const uint32_t word = header[1] | header[2] << 8;
    EXPECT_EQ((word >> 8) & 63, static_cast<uint32_t>(index));
    EXPECT_EQ((word >> 2) & 63, static_cast<uint32_t>(63 - index));
    int32_t type = 0, width = 0, height = 0, flag = 0;
    ASSERT_EQ(CodecReadHeader(header, &type, &width, &height, &flag), 3);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(width, value);
    EXPECT_EQ(height, ZORL3_Resolutions[63 - index]);
    EXPECT_EQ(flag, 1);
  }
  // A size that is no entry writes only the marker.
  std::array<uint8_t, 3> header{0, 0x11, 0x22};
  EXPECT_EQ(CodecSaveHeader(header, 1, 1080, 720, 0), 0);
  EXPECT_EQ(header, (std::array<uint8_t, 3>{0xD7, 0x11, 0x22}));
}

TEST(ReceiverResolutions, MemorySizingRefusesWhatTheTableCannotCode) {
  EXPECT_GT(CodecGetDecompressorMemory(4096, 4096, 0), 0);
  EXPECT_GT(CodecGetCommonMemory(4096, 2160, 1), 0);
  for (const auto& [w, h] : {std::pair{4097, 2160}, std::pair{3840, 4097}, std::pair{4520, 4520}}) {
    EXPECT_EQ(CodecGetDecompressorMemory(w, h, 0), 0) << w << "x" << h;
    EXPECT_EQ(CodecGetCommonMemory(w, h, 0), 0) << w << "x" << h;
  }
  // 1080 lines are sized as 1088 (the chroma terms keep the given size).
  EXPECT_LE(CodecGetDecompressorMemory(1920, 1080, 0), CodecGetDecompressorMemory(1920, 1088, 0));
}

}  // namespace
