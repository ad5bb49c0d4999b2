// Two compressors of different sizes, each halving its natural pictures and
// prefiltering them, coding on two threads at once: each instance owns its
// prefilter plane and tables and every subsampling its line buffers, so
// each gives the stream it gives alone. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/half_size_subsampling.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/scaled_photo.h"

using zorl::test::EncoderInstance;

namespace {

struct Job {
  std::string photo;
  int32_t W, H;      // coded size; the source is twice as wide and high
  int32_t kbit;
  uint32_t options;  // 0x80: prefilter
  std::vector<std::vector<uint8_t>> sources;  // 4:2:0 pictures of 2W x 2H
};

struct Result {
  std::vector<uint8_t> stream;
  int32_t prefilteredFrames = 0;  // frames coded with a quantiser that runs the prefilter
  bool ok = false;
};

void LoadSources(Job* job) {
  const int32_t w = 2 * job->W, h = 2 * job->H;
  const int32_t views[][2] = {{1, 0}, {2, 0}, {2, 8}, {2, 16}};
  for (const auto& v : views) {
    auto p = zorl::test::ScaledPhoto(job->photo, w, h, "yuv420p", v[0], v[1]);
    if (p.empty()) return;
    job->sources.push_back(std::move(p));
  }
}

Result Encode(const Job& job) {
  Result r;
  EncoderInstance enc(job.W, job.H);
  if (!enc.ok()) return r;
  _CodecInstanceStruct* inst = enc.get();
  inst->Quantizer = 30;
  inst->BitRate = job.kbit;
  inst->FrameRate = 25.0f;
  inst->KeyInterval = 3;
  inst->BitsPerPixel = static_cast<float>(25.0 * 24.0 * job.W * job.H / (job.kbit * 1024.0 + 1.0));
  inst->DropEnable2 = 1;
  inst->BufferSeconds = 0.5f;
  inst->Options |= job.options;
  InitSubsampleImageMsk(job.W, job.H);
  const size_t P = static_cast<size_t>(job.W) * job.H;
  for (const auto& src : job.sources) {
    std::memcpy(inst->InputFullY, src.data(), 4 * P);
    std::memcpy(inst->InputFullU, src.data() + 4 * P, P);
    std::memcpy(inst->InputFullV, src.data() + 5 * P, P);
    if (SubsampleImageMsk(inst->InputFullY, inst->InputFullU, inst->InputFullV, inst->InputY, inst->InputU,
                          inst->InputV, 2 * job.W, 2 * job.H) != 1) {
      return r;
    }
    if (CodecCompress(inst, 1) != 1) return r;
    if (inst->LastFrameType != kFrameS && inst->Quantizer > 3) ++r.prefilteredFrames;
    r.stream.insert(r.stream.end(), inst->OutputBuffer, inst->OutputBuffer + inst->LastFrameSize);
  }
  r.ok = true;
  return r;
}

}  // namespace

TEST(InputFiltersThreads, TwoCompressorsGiveTheirStreamsAsAlone) {
  if (!zorl::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing (./test.sh installs it)";
  Job jobs[2] = {{"wood-l.webp", 176, 144, 120, 0x80u, {}}, {"adwaita-l.webp", 320, 240, 300, 0x80u, {}}};
  for (auto& j : jobs) {
    LoadSources(&j);
    if (j.sources.size() != 4) GTEST_SKIP() << "photo " << j.photo << " missing (./test.sh installs it)";
  }

  Result alone[2] = {Encode(jobs[0]), Encode(jobs[1])};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(alone[i].ok) << i;
    EXPECT_GT(alone[i].prefilteredFrames, 0) << i << ": the rate never let the prefilter run";
  }
  // The prefilter takes part: without it the small stream differs.
  Job plain = jobs[0];
  plain.options = 0;
  const Result unfiltered = Encode(plain);
  ASSERT_TRUE(unfiltered.ok);
  EXPECT_NE(unfiltered.stream, alone[0].stream);

  for (int round = 0; round < 2; ++round) {
    Result together[2];
    std::thread a([&] { together[0] = Encode(jobs[0]); });
    std::thread b([&] { together[1] = Encode(jobs[1]); });
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(together[i].ok) << i;
      EXPECT_EQ(together[i].stream, alone[i].stream) << "compressor " << i << ", round " << round;
    }
  }
}
