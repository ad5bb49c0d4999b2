// Nanoseconds per binary decision of the residual's entropy decoding on real
// sections: the DC levels (AC3_DecodeDC) and the AC levels of each block
// (C_Decode_AC3), replayed on the sections of a 1920x1088 stream coded at
// the start of the run (a slow pan over a photo of Debian's
// gnome-backgrounds with light noise, made by ffmpeg; an I frame and seven
// predicted frames) at 4, 8 and 20 Mbit/s.
//
// The sections and each block's inputs are recorded while the decoder
// decodes the stream: the program's link wraps DecodeResidual and
// AC_Init_Decoder, so the sections seen are exactly the decoder's own. The
// replay then decodes only the levels, block after block in the decoder's
// order, and checks them against a plain one-decision-at-a-time decoder,
// which also counts the decisions.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// The wrapped entry points (see CMakeLists.txt: --wrap with their mangled
// names).
extern "C" {
int32_t __real__Z14DecodeResidualP20_CodecInstanceStructPhS1_S1_St4spanIKhLm18446744073709551615EE(
    _CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data);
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
int32_t __wrap__Z14DecodeResidualP20_CodecInstanceStructPhS1_S1_St4spanIKhLm18446744073709551615EE(
    _CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data) {
  recorder.started.clear();
  const int32_t r =
      __real__Z14DecodeResidualP20_CodecInstanceStructPhS1_S1_St4spanIKhLm18446744073709551615EE(inst, Y, U, V, data);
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

// The stream at kbps, decoded once with the recorder on; every recorded
// block then decoded by the plain decoder, which must agree with the
// decoder's DC levels and with C_Decode_AC3's levels.
const Recording& RecordingAt(int32_t kbps) {
  static std::map<int32_t, Recording> made;
  auto found = made.find(kbps);
  if (found != made.end()) return found->second;
  Recording& rec = made[kbps];
  ZorlInitCompressorProcessState();
  const Bytes& seq = Sequence();
  const size_t ys = static_cast<size_t>(kW) * kH, frame = ys * 3 / 2;
  std::vector<Bytes> stream;
  {
    CodecSession enc(CodecSession::kEncoder, kW, kH, 0);
    if (!enc.ok()) {
      rec.error = "no encoder";
      return rec;
    }
    enc->Quantizer = 30;
    enc->BitRate = kbps;
    enc->FrameRate = 25.0f;
    enc->KeyInterval = 100;
    enc->DropEnable2 = 1;
    enc->BufferSeconds = 0.5f;
    for (int i = 0; i < kFrames; ++i) {
      const uint8_t* src = seq.data() + frame * static_cast<size_t>(i);
      std::memcpy(enc->InputY, src, ys);
      std::memcpy(enc->InputU, src + ys, ys / 4);
      std::memcpy(enc->InputV, src + ys + ys / 4, ys / 4);
      if (CodecCompress(enc.get(), 1) != 1) {
        rec.error = "frame not coded";
        return rec;
      }
      stream.emplace_back(enc->OutputBuffer, enc->OutputBuffer + enc->LastFrameSize);
    }
  }
  CodecSession dec(CodecSession::kDecoder, kW, kH, 0);
  if (!dec.ok()) {
    rec.error = "no decoder";
    return rec;
  }
  recorder.frames.clear();
  recorder.on = true;
  for (const Bytes& f : stream) {
    if (CodecDecompressFrame(dec.get(), f, 0, nullptr, nullptr, nullptr, 0, 0) == 0) rec.error = "frame refused";
  }
  recorder.on = false;
  rec.frames = std::move(recorder.frames);
  if (rec.frames.empty()) rec.error = "no residual recorded";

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

void BM_DcLevels(benchmark::State& state) {
  const Recording& rec = RecordingAt(static_cast<int32_t>(state.range(0)));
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
  state.counters["per_decision"] = benchmark::Counter(
      static_cast<double>(rec.dcDecisions) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["decisions_per_frame"] = static_cast<double>(rec.dcDecisions) / static_cast<double>(rec.frames.size());
}

void BM_AcLevels(benchmark::State& state) {
  const Recording& rec = RecordingAt(static_cast<int32_t>(state.range(0)));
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
          benchmark::DoNotOptimize(DecodeAcBlock(b.base, f.scan, block, &ac));
        }
      }
    }
  }
  state.counters["per_decision"] = benchmark::Counter(
      static_cast<double>(rec.acDecisions) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["decisions_per_frame"] = static_cast<double>(rec.acDecisions) / static_cast<double>(rec.frames.size());
}

void Rates(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kbps"});
  for (int kbps : {4000, 8000, 20000}) b->Args({kbps});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DcLevels)->Apply(Rates);
BENCHMARK(BM_AcLevels)->Apply(Rates);

}  // namespace
