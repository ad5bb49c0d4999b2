// The recorder behind the residual levels bench: it must see the residual of
// every frame, whichever way the decoder builds the frame's prediction, and
// its replay must agree with the decoder's levels; otherwise the bench
// would time another stream than the one it names.
#include "bench/residual_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/encoder/compress_frame.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"

namespace {

using zorl::bench::Bytes;

constexpr int32_t kW = 352, kH = 288, kFrames = 4;

// A textured picture moving right and down a few samples a frame, with
// noise, so that every predicted frame carries levels.
void DrawFrame(int index, uint8_t* y, uint8_t* u, uint8_t* v, uint32_t* seed) {
  for (int32_t r = 0; r < kH; ++r) {
    for (int32_t c = 0; c < kW; ++c) {
      *seed = *seed * 1103515245u + 12345u;
      const int32_t x = c - 3 * index, yy = r - 2 * index;
      y[r * kW + c] = static_cast<uint8_t>(((x * x + yy * 7) / 5 + ((x ^ yy) & 31) + (*seed >> 28)) & 0xFF);
    }
  }
  for (int32_t i = 0; i < kW * kH / 4; ++i) {
    u[i] = static_cast<uint8_t>(128 + (i + index) % 23);
    v[i] = static_cast<uint8_t>(128 - (i / 7 + index) % 19);
  }
}

std::vector<Bytes> CodeClip(bool refresh, std::string* error) {
  ZorlInitCompressorProcessState();
  std::vector<Bytes> frames;
  zorl::tools::CodecSession enc(zorl::tools::CodecSession::kEncoder, kW, kH, 0);
  zorl::tools::EncoderOptions options;
  options.kbps = 3000;
  options.refresh = refresh;
  zorl::tools::PictureFormat format;
  format.width = kW;
  format.height = kH;
  if (!enc.ok() || !zorl::tools::ConfigureEncoder(enc.get(), options, format, error)) return frames;
  uint32_t seed = 7;
  for (int i = 0; i < kFrames; ++i) {
    DrawFrame(i, enc->InputY, enc->InputU, enc->InputV, &seed);
    if (CodecCompress(enc.get(), 1) != 1) {
      *error = "frame " + std::to_string(i) + " not coded";
      return frames;
    }
    frames.emplace_back(enc->OutputBuffer, enc->OutputBuffer + enc->LastFrameSize);
  }
  return frames;
}

struct Setup {
  const char* name;
  bool refresh;  // the refresh mode's 8x8 vectors: the prediction is built whole, fill blocks take no DC
  bool firstIntra;  // the first frame is an I frame (the refresh mode codes none)
};

class ResidualRecordingTest : public ::testing::TestWithParam<Setup> {};

TEST_P(ResidualRecordingTest, EveryFrameRecordedAndReplayedAsDecoded) {
  std::string error;
  const std::vector<Bytes> stream = CodeClip(GetParam().refresh, &error);
  ASSERT_EQ(stream.size(), static_cast<size_t>(kFrames)) << error;
  const zorl::bench::ResidualRecording rec = zorl::bench::RecordFrames(kW, kH, stream);
  EXPECT_EQ(rec.error, "");
  ASSERT_EQ(rec.frames.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    const zorl::bench::FrameRecord& f = rec.frames[i];
    EXPECT_EQ(f.intraFrame, i == 0 && GetParam().firstIntra) << "frame " << i;
    EXPECT_FALSE(f.blocks[0].empty()) << "frame " << i;
    EXPECT_FALSE(f.ac[0].bytes.empty()) << "frame " << i;
  }
  EXPECT_GT(rec.dcDecisions, 0);
  EXPECT_GT(rec.acDecisions, 0);
}

INSTANTIATE_TEST_SUITE_P(Predictions, ResidualRecordingTest,
                         ::testing::Values(Setup{"by_rows", false, true},
                                           Setup{"refresh_8x8_vectors", true, false}),
                         [](const ::testing::TestParamInfo<Setup>& info) { return std::string(info.param.name); });

}  // namespace
