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
// decodes the stream: the program's link wraps DCTDecompressLoop (every
// frame's residual, whichever way its prediction is built) and
// AC_Init_Decoder, so the sections seen are exactly the decoder's own. The
// replay then decodes only the levels, block after block in the decoder's
// order, and checks them against a plain one-decision-at-a-time decoder,
// which also counts the decisions (outside the timed loops).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/encoder/compress_frame.h"
#include "tests/support/residual_levels_reference.h"
#include "bench/photo_clip.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"
#include "tools/stream_decode.h"

// The wrapped entry points (see CMakeLists.txt: --wrap with their mangled
// names).
extern "C" {
int32_t
__real__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
    _CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width, int32_t height,
    std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V, const ResidualRowPrediction* predict);
void __real__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(AC_CoderState* state, SectionReader* input);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zorl::tools::CodecSession;

constexpr int32_t kW = 1920, kH = 1088, kFrames = 8;

// One binary-coded section as its decoder was started on it.
struct Section {
  Bytes bytes;
  SectionReader reader{};
  SectionReader Fresh() const {
    SectionReader r = reader;
    r.Data = bytes.data();
    return r;
  }
};

// One block's inputs in decoding order.
struct BlockInputs {
  int32_t prediction;
  int32_t intra;
  int32_t base;  // end-of-block context base of its AC levels
  bool dcCoded;  // false for a fill block, whose DC is 0 without decisions
  int16_t want;  // the DC level the decoder found
};

struct FrameRecord {
  int32_t N = 0;
  int16_t classMap[64] = {};
  AcScan scan{};  // the class map as the decoder compiles it once per frame
  Section dc, ac[3];  // ac: Y, U, V
  std::vector<BlockInputs> blocks[3];
};

// Recording state of the wrappers.
struct Recorder {
  bool on = false;
  std::vector<Section> started;
  std::vector<FrameRecord> frames;
};
Recorder recorder;

// Decoding order of a plane's blocks: luma by macroblock (left column top to
// bottom, then the right one), chroma in raster order.
std::vector<std::pair<int32_t, int32_t>> Order(int32_t bpr, int32_t rows, bool luma) {
  std::vector<std::pair<int32_t, int32_t>> o;
  if (luma) {
    for (int32_t my = 0; my < rows / 2; ++my)
      for (int32_t mx = 0; mx < bpr / 2; ++mx)
        for (int32_t k = 0; k < 4; ++k) o.emplace_back(2 * mx + (k >> 1), 2 * my + (k & 1));
  } else {
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < bpr; ++x) o.emplace_back(x, y);
  }
  return o;
}

void Record(_CodecInstanceStruct* inst, std::span<const uint8_t> data) {
  FrameRecord f;
  const std::vector<Section> s = std::move(recorder.started);
  // The replay walks 4:2:0 planes only.
  if (inst->ChromaFormat != kChroma420) return;
  if (ReadQuantzationMatrix(inst, &f.N, data) < 0 || f.N < 2) return;
  std::memcpy(f.classMap, inst->CoefficientClassMap, sizeof(f.classMap));
  CompileAcScan(f.classMap, f.N, &f.scan);
  // The decoder starts the DC section's decoder, then (P and R frames) the
  // intra decisions', then one per plane; byte-coded sections start one
  // each before them.
  const bool intraFrame = inst->FrameType == kFrameI;
  const size_t last = intraFrame ? 4 : 5;
  if (s.size() < last) return;
  f.dc = s[s.size() - last];
  for (int p = 0; p < 3; ++p) f.ac[p] = s[s.size() - 3 + static_cast<size_t>(p)];
  const int32_t W = inst->Width, H = inst->Height, cw = W / 2, ch = H / 2;
  BlockDescriptor* desc[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  for (int p = 0; p < 3; ++p) {
    const int32_t bpr = (p == 0 ? W : cw) / 8, rows = (p == 0 ? H : ch) / 8;
    for (auto [x, y] : Order(bpr, rows, p == 0)) {
      const BlockDescriptor* d = desc[p] + static_cast<ptrdiff_t>(y) * bpr + x;
      if (d->Coded == 0) continue;
      BlockInputs b{};
      b.want = d->DC;
      b.intra = intraFrame ? 1 : d->Intra;
      b.prediction = PredictDC(d, x, y, bpr, intraFrame ? 1 : 2);
      b.dcCoded = true;
      if (!intraFrame && inst->Vector8x8Mode != 0 && inst->MotionRecords != nullptr) {
        const int64_t r = p == 0 ? static_cast<int64_t>(y) * bpr + x
                                 : ((static_cast<int64_t>(y) * H / ch) * bpr + x) * W / cw;
        if (r >= 0 && r < static_cast<int64_t>(W / 8) * (H / 8) && inst->MotionRecords[r].AltRef != 0) {
          b.dcCoded = false;
        }
      }
      b.base = intraFrame ? d->QuantIndex >> 1 : (d->DC < 0 ? -d->DC : d->DC);
      f.blocks[p].push_back(b);
    }
  }
  recorder.frames.push_back(std::move(f));
}

}  // namespace

extern "C" {
int32_t
__wrap__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
    _CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width, int32_t height,
    std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V, const ResidualRowPrediction* predict) {
  recorder.started.clear();
  const int32_t r =
      __real__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
          inst, area, count, width, height, data, Y, U, V, predict);
  if (recorder.on && r > 0) Record(inst, data);
  return r;
}
void __wrap__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(AC_CoderState* state, SectionReader* input) {
  if (recorder.on) {
    Section s;
    s.reader = *input;
    s.bytes.assign(input->Data, input->Data + (input->Size > 0 ? input->Size : 0));
    recorder.started.push_back(std::move(s));
  }
  __real__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(state, input);
}
}

namespace {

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

struct Recording {
  std::vector<FrameRecord> frames;
  int64_t dcDecisions = 0, acDecisions = 0;
  std::string error;
};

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

// The source's stream decoded once with the recorder on; every recorded
// block then decoded by the plain decoder, which must agree with the
// decoder's DC levels and with C_Decode_AC3's levels.
Recording RecordSource(const Source& source) {
  Recording rec;
  std::vector<Bytes> stream;
  if (source.file.empty() && !CodeStream(source.kbps, &stream, &rec.error)) return rec;
  recorder.frames.clear();
  recorder.on = true;
  if (source.file.empty()) {
    CodecSession dec(CodecSession::kDecoder, kW, kH, 0);
    if (!dec.ok()) rec.error = "no decoder";
    for (const Bytes& f : stream) {
      if (dec.ok() && CodecDecompressFrame(dec.get(), f, 0, nullptr, nullptr, nullptr, 0, 0) == 0) {
        rec.error = "frame refused";
      }
    }
  } else {
    const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(source.file.c_str(), "rb"), &std::fclose);
    if (in == nullptr) {
      rec.error = "cannot open " + source.file;
    } else {
      zorl::tools::FileSource bytes(in.get());
      zorl::tools::StreamDecodeOptions options;
      options.threads = 1;
      options.log = nullptr;
      if (zorl::tools::DecodeStream(bytes, options, [](int32_t, int32_t) { return true; },
                                    [](const _CodecInstanceStruct*) { return true; }) != zorl::tools::kStreamDecoded) {
        rec.error = "stream not decoded whole: " + source.file;
      }
    }
  }
  recorder.on = false;
  rec.frames = std::move(recorder.frames);
  if (rec.frames.empty() && rec.error.empty()) rec.error = "no 4:2:0 residual recorded";

  for (FrameRecord& f : rec.frames) {
    AC_CoderState dc;
    SectionReader dcIn = f.dc.Fresh();
    AC_Init_Decoder(&dc, &dcIn);
    for (int p = 0; p < 3; ++p) {
      AC_CoderState ref, fast;
      SectionReader refIn = f.ac[p].Fresh(), fastIn = f.ac[p].Fresh();
      AC_Init_Decoder(&ref, &refIn);
      AC_Init_Decoder(&fast, &fastIn);
      for (BlockInputs& b : f.blocks[p]) {
        int16_t level = 0;
        if (b.dcCoded && !zorl::test::ReferenceDcLevel(b.prediction, &dc, b.intra, &level, &rec.dcDecisions)) {
          rec.error = "DC level refused";
        }
        if (level != b.want) rec.error = "DC level differs from the decoder's";
        int16_t want[64] = {}, got[64] = {};
        const int32_t n = zorl::test::ReferenceAcLevels(b.base, f.N, want, &ref, f.classMap, &rec.acDecisions);
        if (C_Decode_AC3(b.base, f.N, got, &fast, f.classMap) != n || std::memcmp(want, got, sizeof(got)) != 0) {
          rec.error = "AC levels differ from the plain decoder's";
        }
      }
    }
  }
  return rec;
}

// One recording per source, made when a benchmark first asks for it.
std::vector<Source> sources;
std::map<size_t, Recording> recordings;

const Recording& RecordingOf(size_t at) {
  auto found = recordings.find(at);
  if (found == recordings.end()) found = recordings.emplace(at, RecordSource(sources[at])).first;
  return found->second;
}

void SetCounters(benchmark::State& state, const Recording& rec, int64_t decisions) {
  state.counters["per_decision"] =
      benchmark::Counter(static_cast<double>(decisions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["decisions_per_frame"] = static_cast<double>(decisions) / static_cast<double>(rec.frames.size());
  state.counters["frames"] = static_cast<double>(rec.frames.size());
}

void BM_DcLevels(benchmark::State& state, size_t source) {
  const Recording& rec = RecordingOf(source);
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
  const Recording& rec = RecordingOf(source);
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
