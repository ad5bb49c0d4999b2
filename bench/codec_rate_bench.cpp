// Frames per second of the whole encoder (CodecCompress: rate control, frame
// coders, reconstruction) and of the whole decoder (CodecDecompressFrame) on
// natural pictures: a slow zoom into a photo of Debian's gnome-backgrounds
// made by ffmpeg, at 720x576 and 1920x1088, at 2, 8 and 20 Mbit/s, with
// every processor form switched off (features:0) and with the processor's
// forms in force (features:1). The counters also give the rate reached
// (kbps, kbit of 1024 bits) and the decoded PSNR.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/picture_quality.h"
#include "Platform/cpu_features.h"
#include "bench/photo_clip.h"
#include "tools/codec_session.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zorl::tools::CodecSession;

constexpr int kFrames = 8;
constexpr int32_t kSizes[2][2] = {{720, 576}, {1920, 1088}};

// kFrames pictures of w x h, planar 4:2:0, one after another; drawn ones
// when ffmpeg or the photo is missing. Made once per size.
const Bytes& Sequence(int32_t w, int32_t h) {
  static std::map<int64_t, Bytes> made;
  Bytes& all = made[static_cast<int64_t>(w) << 32 | h];
  if (!all.empty()) return all;
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  const std::string filter = "scale=2400:-2,zoompan=z='1+0.003*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=" +
                             std::to_string(w) + "x" + std::to_string(h) + ":fps=25,format=yuv420p";
  zorl::bench::RenderPhotoClip(filter, kFrames, frame * kFrames, all);
  if (all.size() != frame * kFrames) {
    all.resize(frame * kFrames);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>((i * 7 + (i / w) * 3 + i / frame) % 251);
  }
  return all;
}

void UseFeatures(const benchmark::State& state) {
  ZorlInitCompressorProcessState();
  zorl::ResetKernelDispatchForTest(state.range(2) ? zorl::platform::DetectCpuFeatures()
                                                  : *zorl::platform::ParseCpuFeatureList("none"));
}

void SetUpEncoder(_CodecInstanceStruct* e, int32_t kbps) {
  e->Quantizer = 30;
  e->BitRate = kbps;
  e->FrameRate = 25.0f;
  e->KeyInterval = 100;
  e->DropEnable2 = 1;
  e->BufferSeconds = 0.5f;  // as zorl-enc sets it
}

void LoadPicture(_CodecInstanceStruct* e, const uint8_t* src) {
  const size_t ys = static_cast<size_t>(e->Width) * e->Height, cs = ys / 4;
  std::memcpy(e->InputY, src, ys);
  std::memcpy(e->InputU, src + ys, cs);
  std::memcpy(e->InputV, src + ys + cs, cs);
}

void BM_Encode(benchmark::State& state) {
  const int32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const auto kbps = static_cast<int32_t>(state.range(1));
  UseFeatures(state);
  const Bytes& seq = Sequence(w, h);
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  CodecSession enc(CodecSession::kEncoder, w, h, 0);
  if (!enc.ok()) {
    state.SkipWithError("no encoder");
    return;
  }
  SetUpEncoder(enc.get(), kbps);
  int64_t coded = 0, bytes = 0;
  for (auto _ : state) {
    LoadPicture(enc.get(), seq.data() + frame * static_cast<size_t>(coded % kFrames));
    if (CodecCompress(enc.get(), 1) != 1) {
      state.SkipWithError("frame not coded");
      break;
    }
    bytes += enc->LastFrameSize;
    ++coded;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
  if (coded > 0) state.counters["kbps"] = static_cast<double>(bytes) * 8.0 / 1024.0 * 25.0 / static_cast<double>(coded);
}

void BM_Decode(benchmark::State& state) {
  const int32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const auto kbps = static_cast<int32_t>(state.range(1));
  UseFeatures(state);
  const Bytes& seq = Sequence(w, h);
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  // The stream: the sequence coded once, an I frame then predicted frames.
  std::vector<Bytes> stream;
  double psnr = 0.0;
  {
    CodecSession enc(CodecSession::kEncoder, w, h, 0);
    if (!enc.ok()) {
      state.SkipWithError("no encoder");
      return;
    }
    SetUpEncoder(enc.get(), kbps);
    for (int i = 0; i < kFrames; ++i) {
      const uint8_t* src = seq.data() + frame * static_cast<size_t>(i);
      LoadPicture(enc.get(), src);
      if (CodecCompress(enc.get(), 1) != 1) {
        state.SkipWithError("frame not coded");
        return;
      }
      stream.emplace_back(enc->OutputBuffer, enc->OutputBuffer + enc->LastFrameSize);
      const size_t ys = static_cast<size_t>(w) * h;
      psnr += C_PSNRYUV(enc->RefY, src, enc->RefU, src + ys, enc->RefV, src + ys + ys / 4, w, h, 0);
    }
  }
  CodecSession dec(CodecSession::kDecoder, w, h, 0);
  if (!dec.ok()) {
    state.SkipWithError("no decoder");
    return;
  }
  int64_t decoded = 0;
  for (auto _ : state) {
    for (const Bytes& f : stream) {
      if (CodecDecompressFrame(dec.get(), f, 0, nullptr, nullptr, nullptr, 0, 0) == 0) {
        state.SkipWithError("frame refused");
        return;
      }
    }
    decoded += kFrames;
  }
  int64_t bytes = 0;
  for (const Bytes& f : stream) bytes += static_cast<int64_t>(f.size());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.counters["kbps"] = static_cast<double>(bytes) * 8.0 / 1024.0 * 25.0 / kFrames;
  state.counters["psnr"] = psnr / kFrames;
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "kbps", "features"});
  for (int size : {0, 1})
    for (int kbps : {2000, 8000, 20000})
      for (int features : {0, 1}) b->Args({size, kbps, features});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Encode)->Apply(Cases);
BENCHMARK(BM_Decode)->Apply(Cases);

}  // namespace
