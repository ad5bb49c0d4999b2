// Nanoseconds per binary decision of the residual's entropy decoding on real
// sections: the DC levels (AC3_DecodeDC) and the AC levels of each block
// (C_Decode_AC3, and DecodeAcBlock on the scan the decoder compiles once per
// frame), replayed on the sections of ZOR-L3 streams.
//
// The streams are those named on the command line (--stream=FILE, as
// zorl-enc writes them; any number), or else three coded at the start of the
// run: a slow pan over a photo of Debian's gnome-backgrounds with light
// noise, made by ffmpeg (drawn pictures without it), 1920x1088, an I frame
// and seven predicted frames at 4, 8 and 20 Mbit/s, set up as zorl-enc sets
// up its encoder.
//
// The sections and each block's inputs are recorded while the decoder
// decodes the stream (residual_recording.h), so the sections are exactly the
// decoder's own. The replay then decodes only the levels, block after block
// in the decoder's order; a plain one-decision-at-a-time decoder checked
// them and counted the decisions beforehand, outside the timed loops.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "bench/photo_clip.h"
#include "bench/residual_recording.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"

namespace {

namespace fs = std::filesystem;
using zorl::bench::Bytes;
using zorl::bench::BlockInputs;
using zorl::bench::FrameRecord;
using zorl::bench::ResidualRecording;
using zorl::tools::CodecSession;

constexpr int32_t kW = 1920, kH = 1088, kFrames = 8;

// kFrames pictures of the pan, planar 4:2:0; drawn ones when ffmpeg or the
// photo is missing.
const Bytes& Sequence() {
  static Bytes all;
  if (!all.empty()) return all;
  const size_t frame = static_cast<size_t>(kW) * kH * 3 / 2;
  const std::string filter = "scale=3840:-2,zoompan=z='1.3':x='iw/2-(iw/zoom/2)+on*3':y='ih/2-(ih/zoom/2)+on*1.5':d=1:s=" +
                             std::to_string(kW) + "x" + std::to_string(kH) + ":fps=25,noise=alls=6:allf=t,format=yuv420p";
  zorl::bench::RenderPhotoClip(filter, kFrames, frame * kFrames, all);
  if (all.size() != frame * kFrames) {
    all.resize(frame * kFrames);
    uint32_t seed = 1;
    for (size_t i = 0; i < all.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      all[i] = static_cast<uint8_t>(((i % kW) + (i / kW) * 2 + i / frame * 3 + (seed >> 28)) & 0xFF);
    }
  }
  return all;
}

// The frames of a stream coded here at kbps, as zorl-enc codes them.
bool CodeStream(int32_t kbps, std::vector<Bytes>* stream, std::string* error) {
  ZorlInitCompressorProcessState();
  const Bytes& seq = Sequence();
  const size_t ys = static_cast<size_t>(kW) * kH, frame = ys * 3 / 2;
  CodecSession enc(CodecSession::kEncoder, kW, kH, 0);
  zorl::tools::EncoderOptions options;
  options.kbps = kbps;
  zorl::tools::PictureFormat format;
  format.width = kW;
  format.height = kH;
  if (!enc.ok() || !zorl::tools::ConfigureEncoder(enc.get(), options, format, error)) {
    if (error->empty()) *error = "no encoder";
    return false;
  }
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* src = seq.data() + frame * static_cast<size_t>(i);
    std::memcpy(enc->InputY, src, ys);
    std::memcpy(enc->InputU, src + ys, ys / 4);
    std::memcpy(enc->InputV, src + ys + ys / 4, ys / 4);
    if (CodecCompress(enc.get(), 1) != 1) {
      *error = "frame not coded";
      return false;
    }
    stream->emplace_back(enc->OutputBuffer, enc->OutputBuffer + enc->LastFrameSize);
  }
  return true;
}

// Where a recording's stream comes from: a file, or coded here at kbps.
struct Source {
  std::string file;
  int32_t kbps = 0;
};

// One recording per source, made when a benchmark first asks for it.
std::vector<Source> sources;
std::map<size_t, ResidualRecording> recordings;

const ResidualRecording& RecordingOf(size_t at) {
  auto found = recordings.find(at);
  if (found != recordings.end()) return found->second;
  const Source& source = sources[at];
  ResidualRecording rec;
  if (!source.file.empty()) {
    rec = zorl::bench::RecordStreamFile(source.file);
  } else {
    std::vector<Bytes> stream;
    if (CodeStream(source.kbps, &stream, &rec.error)) rec = zorl::bench::RecordFrames(kW, kH, stream);
  }
  return recordings.emplace(at, std::move(rec)).first->second;
}

void SetCounters(benchmark::State& state, const ResidualRecording& rec, int64_t decisions) {
  state.counters["per_decision"] =
      benchmark::Counter(static_cast<double>(decisions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["decisions_per_frame"] = static_cast<double>(decisions) / static_cast<double>(rec.frames.size());
  state.counters["frames"] = static_cast<double>(rec.frames.size());
}

void BM_DcLevels(benchmark::State& state, size_t source) {
  const ResidualRecording& rec = RecordingOf(source);
  if (!rec.error.empty()) {
    state.SkipWithError(rec.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const FrameRecord& f : rec.frames) {
      AC_CoderState dc;
      SectionReader in = f.dc.Fresh();
      AC_Init_Decoder(&dc, &in);
      for (int p = 0; p < 3; ++p) {
        for (const BlockInputs& b : f.blocks[p]) {
          int16_t level = 0;
          if (b.dcCoded) AC3_DecodeDC(b.prediction, &dc, b.intra, &level);
          benchmark::DoNotOptimize(level);
        }
      }
    }
  }
  SetCounters(state, rec, rec.dcDecisions);
}

// The AC levels of every block: on the frame's compiled scan as the decoder
// walks it (compiled true), or through C_Decode_AC3, which compiles the
// class map for each block.
template <bool compiled>
void BM_AcLevels(benchmark::State& state, size_t source) {
  const ResidualRecording& rec = RecordingOf(source);
  if (!rec.error.empty()) {
    state.SkipWithError(rec.error.c_str());
    return;
  }
  alignas(16) int16_t block[64];
  for (auto _ : state) {
    for (const FrameRecord& f : rec.frames) {
      for (int p = 0; p < 3; ++p) {
        AC_CoderState ac;
        SectionReader in = f.ac[p].Fresh();
        AC_Init_Decoder(&ac, &in);
        for (const BlockInputs& b : f.blocks[p]) {
          std::memset(block, 0, sizeof(block));
          if constexpr (compiled) {
            benchmark::DoNotOptimize(DecodeAcBlock(b.base, f.scan, block, &ac));
          } else {
            benchmark::DoNotOptimize(C_Decode_AC3(b.base, f.N, block, &ac, f.classMap));
          }
        }
      }
    }
  }
  SetCounters(state, rec, rec.acDecisions);
}

}  // namespace

// bench_residual_levels [--stream=FILE]... [benchmark options]
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg.rfind("--stream=", 0) == 0) {
      sources.push_back(Source{arg.substr(9), 0});
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::vector<std::string> names;
  if (sources.empty()) {
    for (int32_t kbps : {4000, 8000, 20000}) {
      sources.push_back(Source{"", kbps});
      names.push_back("kbps:" + std::to_string(kbps));
    }
  } else {
    for (const Source& s : sources) names.push_back(fs::path(s.file).filename().string());
  }
  struct Kind {
    const char* name;
    void (*run)(benchmark::State&, size_t);
  };
  for (const Kind& kind : {Kind{"BM_DcLevels", &BM_DcLevels}, Kind{"BM_AcLevels", &BM_AcLevels<true>},
                           Kind{"BM_AcLevelsPerBlockScan", &BM_AcLevels<false>}}) {
    for (size_t i = 0; i < sources.size(); ++i) {
      benchmark::RegisterBenchmark((std::string(kind.name) + "/" + names[i]).c_str(), kind.run, i)
          ->Unit(benchmark::kMillisecond);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
