/*
 * Turns a picture's block levels into the sections of a frame, using bit packers for the flags and
 * nibbles and adaptive binary coders for the DC and AC levels. WriteResidualSections first walks
 * the macroblocks to write their parameters and to fill per-block coded, intra, half-resolution
 * and quantiser arrays. It then walks the blocks plane by plane, predicts each DC from those
 * already written, and codes DC and AC from these arrays. A layout is sized with Resize, filled in
 * by the caller, and then passed to WriteResidualSections, or to WriteIFrame for a whole intra
 * frame.
 */
#include "tests/support/residual_writer.h"

#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>

#include "Lib/common/arith_binary.h"
#include "Lib/common/section_io.h"
#include "tests/support/section_builder.h"

namespace zorl::test {

namespace {

// Buffers of the binary writers below, kept for the next writer of the
// same thread: a frame takes five writers, and mapping and clearing a fresh
// megabyte for each was most of the work of the tests that write many
// frames. The coder stores its bytes one after the other and never reads
// them back, so a buffer is not cleared between writers.
class WriterBuffers {
 public:
  static constexpr size_t kCapacity = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> Take() {
    // Plain new[] leaves the memory uninitialised, whereas make_unique for an array would clear
    // the whole megabyte.
    if (spare_.empty()) return std::unique_ptr<uint8_t[]>(new uint8_t[kCapacity]);
    std::unique_ptr<uint8_t[]> b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void Give(std::unique_ptr<uint8_t[]> b) {
    // At most eight buffers are kept, which covers the five writers of a frame; further ones are
    // freed here.
    if (b && spare_.size() < 8) spare_.push_back(std::move(b));
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

thread_local WriterBuffers writer_buffers;

// A binary coder writing into a byte buffer of its own.
class BinaryWriter {
 public:
  BinaryWriter() : bytes_(writer_buffers.Take()), state_(std::make_unique<AC_CoderState>()) {
    buffer_ = MakeSectionBuffer(std::span<uint8_t>(bytes_.get(), WriterBuffers::kCapacity));
    AC_Init_Coder(state_.get(), &buffer_);
  }
  ~BinaryWriter() { writer_buffers.Give(std::move(bytes_)); }
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;
  void Put(int bit, int context) { AC_Code_Bit(state_.get(), bit, context); }
  std::vector<uint8_t> Finish() {
    AC_Flush_Coder(state_.get());
    if (buffer_.BytePos > buffer_.Size) throw std::logic_error("binary section outgrew its buffer");
    // The bytes are copied out because the buffer itself returns to the pool when the writer is
    // destroyed and may then be overwritten by another one.
    return std::vector<uint8_t>(bytes_.get(), bytes_.get() + buffer_.BytePos);
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  SectionBuffer buffer_;
  std::unique_ptr<AC_CoderState> state_;
};

// Position of the highest set bit: 5 gives 2, 1 gives 0, and 0 gives -1. Both coders below pass at
// least 1.
int FloorLog2(uint32_t v) {
  int k = -1;
  while (v != 0) {
    v >>= 1;
    ++k;
  }
  return k;
}

// DC binarisation: absolute or against the prediction, Elias-gamma style.
void CodeDC(BinaryWriter& w, int32_t a, int32_t p, int32_t c) {
  // v is the number that gets written and d selects its contexts: 1 for an absolute value, 0 or 2
  // for a difference, depending on the sign of the prediction. With a = 1 and p = 10, the distance
  // 9 exceeds 3, so 1 is sent as it is; with a = 5 and p = 2, the difference 3 is sent.
  int32_t v, d;
  if (std::abs(a - p) > 2 * std::abs(a) + 1) {
    w.Put(1, 1023);
    v = a;
    d = 1;
  } else {
    w.Put(0, 1023);
    v = a - p;
    d = p < 0 ? 2 : 0;
  }
  const int32_t X = 4 * c + d;
  // Adding 1 lets v = 0 be coded as a lone 1 bit without a sign. For v = 3, m is 4 and K is 2: the
  // bits are 0 0 1, then the two low bits 0 0 (lowest first), then the sign 0. The top bit of m is
  // implied by K.
  const uint32_t m = static_cast<uint32_t>(std::abs(v)) + 1;
  const int K = FloorLog2(m);
  for (int t = 0; t < K; ++t) w.Put(0, 16 * X + t);
  w.Put(1, 16 * X + K);
  for (int t = 0; t < K; ++t) w.Put((m >> t) & 1, 512 + t);
  if (v != 0) w.Put(v < 0 ? 1 : 0, 1022 - X);
}

// AC binarisation of one block (levels by scan position).
void CodeAC(BinaryWriter& w, int32_t B, int32_t N, const std::array<int16_t, 64>& ac,
            const std::array<int16_t, 64>& cls) {
  if (N <= 1) return;
  const int32_t T = N >= 37 ? 2 : 3;
  // L is the position after the last nonzero level and R counts the zeros since then, leaving out
  // positions of class 0. With N = 4, no classes and levels 0, -3, 0 at positions 1 to 3, the
  // output is 0 (more levels follow), 0 1 (a run of one), 0 1 1 (magnitude 3), 1 (negative), 1 (no
  // more levels).
  int32_t L = 1, R = 0;
  for (int32_t i = 1; i < N; ++i) {
    if (cls[i] == 0) {
      if (ac[i] != 0) throw std::logic_error("level at a position of class 0");
      continue;
    }
    const int32_t v = ac[i];
    if (v == 0) {
      ++R;
      if (i == N - 1) w.Put(1, B + L + 128);
      continue;
    }
    w.Put(0, B + L + 128);
    for (int32_t k = 0; k < R; ++k) w.Put(0, 2 * (L + k) + (k < T ? 1 : 0));
    // At the last position the run can only end here, so its closing 1 is left out.
    if (i != N - 1) w.Put(1, 2 * (L + R) + (R < T ? 1 : 0));
    const uint32_t m = static_cast<uint32_t>(std::abs(v));
    if (cls[i] == 1) {
      if (m != 1) throw std::logic_error("magnitude above 1 at a position of class 1");
    } else {
      // Each 0 is followed at once by one low bit of the magnitude, unlike the DC code, which
      // writes all its zeros first. The closing 1 stands for the top bit, so a magnitude of 1
      // takes a single bit.
      const int K = FloorLog2(m);
      for (int t = 0; t < K; ++t) {
        w.Put(0, 8 * i + 256 + t);
        w.Put((m >> t) & 1, 1000 + t);
      }
      w.Put(1, 8 * i + 256 + K);
    }
    w.Put(v < 0 ? 1 : 0, 1023);
    L = i + 1;
    R = 0;
  }
}

struct PlaneInfo {
  int32_t bpr, rows;
  const std::vector<BlockLevels>* levels;
};

std::vector<uint8_t> Section(const ResidualLayout& s, int32_t id, const std::vector<uint8_t>& payload) {
  const bool byteArray = id == 2 || id == 4 || id == 58;
  return (s.byte_coded && byteArray) ? CodedSection(payload) : RawSection(payload);
}

}  // namespace

// Discards all earlier contents and sizes the arrays from width, height and chroma, which must be
// set first. A 320x240 picture gets 300 macroblocks, 1200 luma blocks, and 300 blocks per chroma
// plane, or 600 when chroma is 1.
void ResidualLayout::Resize() {
  const int32_t mbs = (width / 16) * (height / 16);
  const int32_t cblocks = (width / 16) * (chroma == 1 ? height / 8 : height / 16);
  mb.assign(static_cast<size_t>(mbs), MacroblockParams{});
  y.assign(static_cast<size_t>(mbs) * 4, BlockLevels{});
  u.assign(static_cast<size_t>(cblocks), BlockLevels{});
  v.assign(static_cast<size_t>(cblocks), BlockLevels{});
}

int32_t ReferencePredictDC(const std::vector<int16_t>& dc, const std::vector<uint8_t>& coded,
                           const std::vector<uint8_t>& intra, int32_t bpr, int32_t x, int32_t y, int32_t mode) {
  auto at = [&](int32_t cx, int32_t cy) { return static_cast<size_t>(cy) * bpr + cx; };
  // Divides by 4 and truncates toward zero to a multiple of 4, so 100 gives 24 and -100 gives -24.
  // The sums passed in carry a total weight of 4, which makes the result a truncated mean.
  auto T = [](int32_t v) { return v >= 0 ? (v / 16) * 4 : -((-v / 16) * 4); };
  if (mode == 1) {
    const int32_t left = x > 0 ? dc[at(x - 1, y)] : 0;
    // The first row uses left for both neighbours and the first column uses above for both; the
    // top left block predicts 0. Coded flags are not consulted in this mode.
    const int32_t above = y > 0 ? dc[at(x, y - 1)] : left;
    return T(2 * (above + (x > 0 ? left : above)));
  }
  const uint8_t own = intra[at(x, y)];
  // Looks for the nearest coded block of the same intra kind, first leftwards, then upwards. f and
  // h are the distances; a failed search counts as one step beyond the picture edge.
  int32_t g = 0, f = x + 1;
  bool found = false;
  for (int32_t cx = x - 1; cx >= 0 && !found; --cx) {
    if (coded[at(cx, y)] && intra[at(cx, y)] == own) {
      g = dc[at(cx, y)];
      f = x - cx;
      found = true;
    }
  }
  int32_t l = g, h = y + 1;
  for (int32_t cy = y - 1; cy >= 0; --cy) {
    if (coded[at(x, cy)] && intra[at(x, cy)] == own) {
      l = dc[at(x, cy)];
      h = y - cy;
      break;
    }
  }
  // If only one search succeeds, its value serves as both neighbours; if neither does, the
  // prediction is 0.
  const int32_t m = found ? g : l;
  // A neighbour closer by more than two blocks gets three quarters of the weight. With 80 at
  // distance 1 on the left and 40 at distance 4 above, r = 40 + 240 = 280 and the prediction is
  // 68.
  const int32_t r = (f + 2 < h) ? l + 3 * m : (h + 2 < f) ? m + 3 * l : 2 * m + 2 * l;
  return T(r);
}

std::vector<SectionSpec> WriteResidualSections(const ResidualLayout& s) {
  const bool c422 = s.chroma == 1;
  const int32_t mbw = s.width / 16, mbh = s.height / 16;
  const int32_t bprY = s.width / 8, bprC = s.width / 16;
  const int32_t rowsC = c422 ? s.height / 8 : s.height / 16;
  if (s.n > 0 && (s.mb.size() != static_cast<size_t>(mbw * mbh) || s.y.size() != static_cast<size_t>(bprY * (s.height / 8)) ||
                   s.u.size() != static_cast<size_t>(bprC * rowsC) || s.v.size() != s.u.size())) {
    throw std::logic_error("residual layout does not match the picture size");
  }

  // Section 1.
  std::vector<uint8_t> q1{static_cast<uint8_t>(s.n)};
  if (s.n > 0) {
    q1.push_back(s.dc_step_luma);
    q1.push_back(s.dc_step_chroma);
    q1.push_back(s.dc_step_inter);
    if (s.class_bits) {
      int count = 0;
      // The count covers classes 0 and 1 only, but when it is not zero the bits describe every
      // position from 1 to n - 1: 0 for class 0, 11 for class 1, 10 for the rest.
      for (int k = 1; k < s.n; ++k) count += (s.classes[k] == 0 || s.classes[k] == 1) ? 1 : 0;
      q1.push_back(static_cast<uint8_t>(count));
      if (count > 0) {
        BitPacker bits;
        for (int k = 1; k < s.n; ++k) {
          if (s.classes[k] == 0) {
            bits.PutBit(0);
          } else {
            bits.PutBit(1);
            bits.PutBit(s.classes[k] == 1 ? 1 : 0);
          }
        }
        Append(q1, bits.bytes());
      }
    } else {
      q1.push_back(0);
    }
  }
  std::vector<SectionSpec> out;
  out.push_back({1, RawSection(q1)});
  if (s.n == 0) return out;

  std::array<int16_t, 64> cls;
  // -1 matches neither special class, so CodeAC writes full magnitudes everywhere.
  cls.fill(-1);
  if (s.class_bits) cls = s.classes;

  // Per-block flags as the decoder will hold them.
  const PlaneInfo planes[3] = {{bprY, s.height / 8, &s.y}, {bprC, rowsC, &s.u}, {bprC, rowsC, &s.v}};
  std::vector<uint8_t> coded[3], intra[3];
  std::vector<uint8_t> halfres(s.y.size(), 0), quant[3];
  for (int p = 0; p < 3; ++p) {
    coded[p].assign(planes[p].levels->size(), 0);
    intra[p].assign(planes[p].levels->size(), 0);
    quant[p].assign(planes[p].levels->size(), 0);
  }
  BitPacker nibbles, flags;
  std::vector<uint8_t> pattern;
  BinaryWriter decisions;
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx) {
      const MacroblockParams& m = s.mb[static_cast<size_t>(my * mbw + mx)];
      const size_t tl = static_cast<size_t>(2 * my * bprY + 2 * mx);
      const size_t lum[4] = {tl, tl + 1, tl + bprY, tl + bprY + 1};
      const size_t c0 = static_cast<size_t>((c422 ? 2 * my : my) * bprC + mx);
      // (plane, index) in the order TL, TR, BL, BR, U, V, lower U, lower V.
      std::vector<std::pair<int, size_t>> blocks = {{0, lum[0]}, {0, lum[1]}, {0, lum[2]}, {0, lum[3]},
                                                    {1, c0},     {2, c0}};
      if (c422) {
        blocks.push_back({1, c0 + bprC});
        blocks.push_back({2, c0 + bprC});
      }
      for (auto [p, i] : blocks) quant[p][i] = m.q;
      if (s.intra_frame) {
        nibbles.PutNibble(m.q);
        flags.PutBit(m.halfres ? 1 : 0);
        flags.PutBit(m.order_left);
        flags.PutBit(m.order_right);
        for (auto [p, i] : blocks) {
          coded[p][i] = 1;
          intra[p][i] = 1;
        }
        if (m.halfres) {
          for (size_t i : lum) halfres[i] = 1;
          // Only the top left block of a half-resolution macroblock carries levels in an intra
          // frame, so the second pass must skip the other three.
          coded[0][lum[1]] = coded[0][lum[2]] = coded[0][lum[3]] = 0;
        }
        continue;
      }
      // Pattern bit of each entry of blocks. Top left and V coded give 0x21. Bit 6 means lower U
      // in 4:2:2 and half resolution in 4:2:0, which is why the two cannot be combined.
      static constexpr int kBit[8] = {5, 4, 3, 2, 1, 0, 6, 7};
      uint32_t c = 0;
      for (size_t k = 0; k < blocks.size(); ++k) {
        auto [p, i] = blocks[k];
        const BlockLevels& b = (*planes[p].levels)[i];
        coded[p][i] = b.coded ? 1 : 0;
        intra[p][i] = b.coded && b.intra ? 1 : 0;
        if (b.coded) c |= 1u << kBit[k];
      }
      if (m.halfres) {
        if (c422 || !s.y[lum[0]].coded) throw std::logic_error("half resolution needs 4:2:0 and a coded TL");
        c |= 1u << 6;
        for (size_t i : lum) halfres[i] = 1;
      }
      pattern.push_back(static_cast<uint8_t>(c));
      // 0x3C covers the four luma bits: the order flags are present only if a luma block is coded,
      // and the quantiser only if any block is.
      if (c & 0x3C) {
        flags.PutBit(m.order_left);
        flags.PutBit(m.order_right);
      }
      if (c != 0) {
        nibbles.PutNibble(m.q);
        static constexpr int kBase[3] = {0, 128, 256};
        for (size_t k = 0; k < blocks.size(); ++k) {
          auto [p, i] = blocks[k];
          if (coded[p][i]) decisions.Put(intra[p][i], kBase[p] + m.q);
        }
      }
    }
  }

  // DC of all planes with one coder, AC with one coder per plane; luma blocks
  // by macroblock, left column first.
  BinaryWriter dcWriter;
  BinaryWriter acWriter[3];
  for (int p = 0; p < 3; ++p) {
    const PlaneInfo& pi = planes[p];
    std::vector<int16_t> dcs(pi.levels->size(), 0);
    std::vector<std::pair<int32_t, int32_t>> order;
    if (p == 0) {
      // Both orders visit a block after all those to its left in its row and above it in its
      // column, so the prediction reads only finished DC values.
      for (int32_t my = 0; my < pi.rows / 2; ++my)
        for (int32_t mx = 0; mx < pi.bpr / 2; ++mx)
          for (int k = 0; k < 4; ++k) order.push_back({2 * mx + (k >> 1), 2 * my + (k & 1)});
    } else {
      for (int32_t y = 0; y < pi.rows; ++y)
        for (int32_t x = 0; x < pi.bpr; ++x) order.push_back({x, y});
    }
    for (auto [x, y] : order) {
      const size_t i = static_cast<size_t>(y * pi.bpr + x);
      if (!coded[p][i]) continue;
      const BlockLevels& b = (*pi.levels)[i];
      const int32_t pred = ReferencePredictDC(dcs, coded[p], intra[p], pi.bpr, x, y, s.intra_frame ? 1 : 2);
      bool fill = false;
      if (!s.intra_frame && !s.fill_records.empty()) {
        const int32_t cw = s.width / 2, ch = c422 ? s.height : s.height / 2;
        // Records are indexed by luma block, so a chroma block is mapped to the luma block at its
        // place. In a 320 wide 4:2:0 picture, chroma block (3, 2) gives (4 * 20 + 3) * 2 = 166,
        // which is luma block (6, 4).
        const size_t rec = p == 0 ? i : static_cast<size_t>(((y * s.height / ch) * pi.bpr + x) * s.width / cw);
        fill = s.fill_records[rec] != 0;
      }
      // A filled block has no DC in the stream and counts as 0 for later predictions, but its AC
      // levels are still written.
      const int16_t dc = fill ? 0 : b.dc;
      dcs[i] = dc;
      if (!fill) CodeDC(dcWriter, dc, pred, intra[p][i]);
      // Intra prediction reads neighbours without checking whether they are coded, so the three
      // skipped blocks must hold the DC of the top left one.
      if (p == 0 && halfres[i] && x % 2 == 0 && y % 2 == 0) dcs[i + 1] = dcs[i + pi.bpr] = dcs[i + pi.bpr + 1] = dc;
      const int32_t B = s.intra_frame ? quant[p][i] >> 1 : std::abs(dc);
      CodeAC(acWriter[p], B, s.n, b.ac, cls);
    }
  }

  auto bytesOf = [](const BitPacker& b) { return b.bytes(); };
  if (!s.intra_frame) {
    out.push_back({2, Section(s, 2, pattern)});
    out.push_back({3, RawSection(decisions.Finish())});
  }
  out.push_back({4, Section(s, 4, bytesOf(nibbles))});
  out.push_back({5, RawSection(dcWriter.Finish())});
  out.push_back({58, Section(s, 58, bytesOf(flags))});
  // The AC sections go out in reverse plane order: V, U, then luma.
  out.push_back({7, RawSection(acWriter[2].Finish())});
  out.push_back({8, RawSection(acWriter[1].Finish())});
  out.push_back({9, RawSection(acWriter[0].Finish())});
  return out;
}

BuiltFrame WriteIFrame(const ResidualLayout& layout) {
  if (!layout.intra_frame) throw std::logic_error("WriteIFrame needs an intra layout");
  return BuildFrame(HeaderWord(kCodeI, ResolutionIndexOf(layout.width), ResolutionIndexOf(layout.height)),
                    WriteResidualSections(layout));
}

}  // namespace zorl::test
