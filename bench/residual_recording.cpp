// The recorder behind residual_recording.h.
#include "bench/residual_recording.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/decompress_frame.h"
#include "tests/support/residual_levels_reference.h"
#include "tools/codec_session.h"
#include "tools/stream_decode.h"

// The wrapped entry points (see CMakeLists.txt: --wrap with their mangled
// names).
extern "C" {
// The linker binds __real_X to the wrapped function X, here a mangled name, and extern "C" keeps
// that name from being mangled again. A changed parameter list changes the mangled name, so these
// names and the --wrap options must follow it. The long number is the span's dynamic extent as a
// 64-bit size_t.
int32_t
__real__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
    _CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width, int32_t height,
    std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V, const ResidualRowPrediction* predict);
void __real__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(AC_CoderState* state, SectionReader* input);
}

namespace zorl::bench {
namespace {

// Recording state of the wrappers.
struct Recorder {
  // Set while a stream is being decoded for recording and cleared before Replay, whose own
  // AC_Init_Decoder calls would otherwise be copied too.
  bool on = false;
  // Sections in the order their decoders were started, emptied at the start of each
  // DCTDecompressLoop call. Nothing here is locked, and Record relies on this order.
  std::vector<Section> started;
  std::vector<FrameRecord> frames;
};
Recorder recorder;

// Decoding order of a plane's blocks: luma by macroblock (left column top to
// bottom, then the right one), chroma in raster order.
std::vector<std::pair<int32_t, int32_t>> Order(int32_t bpr, int32_t rows, bool luma) {
  // For the macroblock at mx = 1, my = 0 the luma order is (2,0), (2,1), (3,0), (3,1). An odd last
  // column or row of luma blocks would be left out by the halving.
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

// Turns the frame just decoded into a FrameRecord. It has to run after the real loop, because it
// reads the finished DC values from the block descriptors. An early return drops the frame without
// an error; Replay complains only if no frame is left.
void Record(_CodecInstanceStruct* inst, std::span<const uint8_t> data) {
  FrameRecord f;
  const std::vector<Section> s = std::move(recorder.started);
  f.intraFrame = inst->FrameType == kFrameI;
  // The replay walks 4:2:0 planes only.
  if (inst->ChromaFormat != kChroma420) return;
  if (ReadQuantzationMatrix(inst, &f.N, data) < 0 || f.N < 2) return;
  // The frame keeps its own copy because the replay runs after the whole stream has been decoded.
  std::memcpy(f.classMap, inst->CoefficientClassMap, sizeof(f.classMap));
  CompileAcScan(f.classMap, f.N, &f.scan);
  // The decoder starts the DC section's decoder, then (P and R frames) the
  // intra decisions', then one per plane; byte-coded sections start one
  // each before them.
  const bool intraFrame = f.intraFrame;
  // Counting from the end skips the byte-coded sections in front. With 7 starts in a P frame, the
  // DC section is s[2], the intra decisions s[3] and the planes s[4] to s[6].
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
      // An uncoded block has no levels in the sections; listing it would shift the replay of those
      // after it.
      if (d->Coded == 0) continue;
      BlockInputs b{};
      b.want = d->DC;
      b.intra = intraFrame ? 1 : d->Intra;
      b.prediction = PredictDC(d, x, y, bpr, intraFrame ? 1 : 2);
      b.dcCoded = true;
      // Such a block reads no DC level, so Replay leaves its level at 0 and expects the decoder's
      // DC to be 0 as well.
      if (!intraFrame && inst->Vector8x8Mode != 0 && inst->MotionRecords != nullptr) {
        // Chroma positions are scaled to the luma grid of 8x8 records. At 1920x1088, chroma block
        // (5, 3) gives row 6, then (6 * 120 + 5) * 2 = 1450, which is column 10 of row 6 at 240
        // records a row.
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

// The levels of a section's blocks, decoded in the decoder's order with the
// decoder's inputs, take the section to within the binary decoder's
// look-ahead of its end; blocks or inputs recorded wrong stop elsewhere or
// read past it.
bool UsedUp(const SectionReader& r) {
  // With a Size of 100, a BytePos of 98 passes and 97 fails.
  return !SectionReadOverrun(&r) && r.Size - r.BytePos <= 2;
}

// The frames after the recorder has seen them: each block replayed by the
// plain decoder.
void Replay(ResidualRecording& rec) {
  // Checks the recording and counts its decisions. One DC decoder runs on through all three
  // planes, while the AC levels start afresh per plane. A mismatch does not stop the replay, so a
  // later error replaces an earlier one.
  if (rec.frames.empty() && rec.error.empty()) rec.error = "no 4:2:0 residual recorded";
  for (FrameRecord& f : rec.frames) {
    AC_CoderState dc;
    SectionReader dcIn = f.dc.Fresh();
    AC_Init_Decoder(&dc, &dcIn);
    for (int p = 0; p < 3; ++p) {
      AC_CoderState ref, fast;
      // Two readers on the same section let the plain decoder and C_Decode_AC3 advance separately
      // and be compared block by block.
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
      if (!UsedUp(refIn)) rec.error = "AC levels end away from their section's end";
    }
    if (!UsedUp(dcIn)) rec.error = "DC levels end away from their section's end";
  }
}

}  // namespace
}  // namespace zorl::bench

using zorl::bench::recorder;

extern "C" {
int32_t
__wrap__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
    _CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width, int32_t height,
    std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V, const ResidualRowPrediction* predict) {
  // Drops starts left from an earlier call, so that Record sees this frame's alone.
  recorder.started.clear();
  const int32_t r =
      __real__Z17DCTDecompressLoopP20_CodecInstanceStructP15BlockDescriptoriiiSt4spanIKhLm18446744073709551615EEPhS6_S6_PK21ResidualRowPrediction(
          inst, area, count, width, height, data, Y, U, V, predict);
  if (recorder.on && r > 0) zorl::bench::Record(inst, data);
  return r;
}
void __wrap__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(AC_CoderState* state, SectionReader* input) {
  if (recorder.on) {
    zorl::bench::Section s;
    s.reader = *input;
    // Copied before the real call, while the reader still stands where the decoder begins. The
    // bytes are copied too, so the replay does not depend on the input buffer; a negative Size
    // counts as empty.
    s.bytes.assign(input->Data, input->Data + (input->Size > 0 ? input->Size : 0));
    recorder.started.push_back(std::move(s));
  }
  __real__Z15AC_Init_DecoderP13AC_CoderStateP13SectionReader(state, input);
}
}


namespace zorl::bench {

ResidualRecording RecordFrames(int32_t W, int32_t H, const std::vector<Bytes>& frames) {
  ResidualRecording rec;
  ZorlInitCommonProcessState();
  zorl::tools::CodecSession dec(zorl::tools::CodecSession::kDecoder, W, H, 0);
  if (!dec.ok()) {
    rec.error = "no decoder";
    return rec;
  }
  // The recorder is shared by all recordings, so frames of an earlier one must go first.
  recorder.frames.clear();
  recorder.on = true;
  for (const Bytes& f : frames) {
    // A refused frame does not end the loop, but the error stays set and marks the recording as
    // unusable to the benchmarks.
    if (CodecDecompressFrame(dec.get(), f, 0, nullptr, nullptr, nullptr, 0, 0) == 0) rec.error = "frame refused";
  }
  recorder.on = false;
  rec.frames = std::move(recorder.frames);
  Replay(rec);
  return rec;
}

ResidualRecording RecordStreamFile(const std::string& path) {
  ResidualRecording rec;
  // The deleter closes the file on every return and is not called for a null pointer.
  const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (in == nullptr) {
    rec.error = "cannot open " + path;
    return rec;
  }
  zorl::tools::FileSource bytes(in.get());
  zorl::tools::StreamDecodeOptions options;
  // One thread, since the recorder has no lock and needs the sections in decoding order.
  options.threads = 1;
  options.log = nullptr;
  recorder.frames.clear();
  recorder.on = true;
  if (zorl::tools::DecodeStream(bytes, options, [](int32_t, int32_t) { return true; },
                                [](const _CodecInstanceStruct*) { return true; }) != zorl::tools::kStreamDecoded) {
    // Frames recorded up to the failure are still replayed below, which may replace this message
    // with a later one.
    rec.error = "stream not decoded whole: " + path;
  }
  recorder.on = false;
  rec.frames = std::move(recorder.frames);
  Replay(rec);
  return rec;
}

}  // namespace zorl::bench
