// Frame-rate, television-standard and size conversions on the way into the
// queue. Every picture buffer here is sized from the picture it receives
// (with spare lines below each plane for the field interpolation), so no
// picture size can overrun one.
#include <algorithm>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"
#include "Receiver/output/video/cadence.h"
#include "Receiver/output/video/conversion_state.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

namespace {

constexpr int kSpareLines = 2;

// A picture without padding between rows: the luma pitch is w and the chroma pitch w / 2. At
// 720x576 a chroma plane is 360x576 for 4:2:2 and 360x288 for 4:2:0.
struct Picture {
  Planes p;
  int w, h, is422;
  int cw() const { return w / 2; }
  int ch() const { return is422 ? h : h / 2; }
};

// Copies a picture into a buffer with spare lines below each plane, the
// spare lines repeating the plane's last two lines.
Picture PaddedCopy(PictureBuffer& buffer, const Planes& in, int w, int h, int is422) {
  Picture out{LayOutPlanes(buffer, w, h, is422 ? h : h / 2, kSpareLines), w, h, is422};
  auto copy = [&](uint8_t* dst, const uint8_t* src, int width, int rows) {
    std::memcpy(dst, src, size_t(width) * rows);
    for (int s = 0; s < kSpareLines; ++s) {
      int from = std::max(0, rows - 2 + (s & 1));
      std::memcpy(dst + size_t(rows + s) * width, src + size_t(from) * width, size_t(width));
    }
  };
  copy(out.p.y, in.y, w, h);
  copy(out.p.u, in.u, w / 2, out.ch());
  copy(out.p.v, in.v, w / 2, out.ch());
  return out;
}

// Lines of the other parity in dst stay as they are, so two calls with different sources can weave
// a frame.
void CopyFieldLines(uint8_t* dst, const uint8_t* src, int width, int rows, int parity) {
  for (int r = parity; r < rows; r += 2) std::memcpy(dst + size_t(r) * width, src + size_t(r) * width, size_t(width));
}

// Places one output field of parity p from input field f into the building
// frame b (and the spare frame s), as the NTSC field writer does.
void PlaceField(int p, int f, int& done, const Picture& in, const Planes& b, const Planes& s) {
  // Equal parities are a plain copy. An even input field shown as odd is interpolated at once,
  // bounded by the input's real odd lines. An odd field shown as even is put off: b gets the
  // input's even lines for now, and done tells the caller that the odd field is waiting in s. In
  // 4:2:0 chroma is left alone here.
  const int w = in.w, h = in.h, cw = in.cw();
  if (p == f) {
    CopyFieldLines(b.y, in.p.y, w, h, p);
    if (in.is422) {
      CopyFieldLines(b.u, in.p.u, cw, h, p);
      CopyFieldLines(b.v, in.p.v, cw, h, p);
    }
  } else if (f == 0) {  // p == 1: odd lines from the even field
    Vertical_Super_Scale_XX_CubicSpline_Clip(b.y + w, in.p.y, w, 2 * w, h / 2, h / 2, h / 4, in.p.y + w);
    if (in.is422) {
      Vertical_Super_Scale_XX_CubicSpline(b.u + cw, in.p.u, cw, 2 * cw, h / 2, h / 2, h / 4);
      Vertical_Super_Scale_XX_CubicSpline(b.v + cw, in.p.v, cw, 2 * cw, h / 2, h / 2, h / 4);
    }
  } else {  // f == 1, p == 0: the odd field waits in the spare frame
    CopyFieldLines(s.y, in.p.y, w, h, 1);
    CopyFieldLines(b.y, in.p.y, w, h, 0);
    if (in.is422) {
      CopyFieldLines(s.u, in.p.u, cw, h, 1);
      CopyFieldLines(s.v, in.p.v, cw, h, 1);
      CopyFieldLines(b.u, in.p.u, cw, h, 0);
      CopyFieldLines(b.v, in.p.v, cw, h, 0);
    }
    done = 1;
  }
}

}  // namespace

int Out_NTSC_Field(int& counter, int field, int& done, int w, int lines, int is422, uint8_t* inY, uint8_t* inU,
                   uint8_t* inV, uint8_t* bY, uint8_t* bU, uint8_t* bV, uint8_t* sY, uint8_t* sU, uint8_t* sV) {
  // The counter moves one field first and its parity then picks the output field, which is also
  // the return value. done is set when a field is left waiting but not cleared here, so clearing
  // it is up to the caller.
  counter += kNtscFieldUnits;
  int p = (counter / kNtscFieldUnits) & 1;
  PlaceField(p, field, done, Picture{Planes{inY, inU, inV}, w, lines, is422}, Planes{bY, bU, bV},
             Planes{sY, sU, sV});
  return p;
}

bool CVideoOutputComponent::CoinForTie() { return TieRandom() < 0x80000000u; }

// ------------------------------------------------------------------ helpers

struct ConversionAccess {
  // Holds references and a borrowed VANC pointer, so an instance must not outlive the conversion
  // call that built it. Every picture sent through Out carries the same VANC words, also when one
  // input gives several outputs.
  CVideoOutputComponent& v;
  ConversionState& c;
  int vc;
  const int* vanc;

  int Is422() const { return v.ColorSpace == 1; }

  void Out(const Planes& p, int w, int h, uint32_t ts) { v.DirectFrameOut(p.y, p.u, p.v, w, h, ts, vc, vanc); }

  // The field split: pictures A and B of the previous input, handed to
  // resample(work picture, 0 for A / 1 for B); then chroma(previous input).
  template <class Resample, class Chroma>
  void FieldSplit(FieldSplitPair& pair, const Planes& in, int w, int h, Resample&& resample, Chroma&& chroma) {
    const int is422 = Is422();
    const int chLines = is422 ? h : h / 2;
    bool reseed = v.FirstConversion || pair.w != w || pair.h != h || pair.is422 != is422;
    // The three buffers rotate without copying. With prev 0, work is 1 and the newest input 2;
    // prev then becomes 2, and the next call works in 0 and stores its input in 1. The pictures
    // handed on therefore come from the input before the newest one.
    int prevIdx = pair.prev, workIdx = (pair.prev + 1) % 3, nextIdx = (pair.prev + 2) % 3;
    Picture next = PaddedCopy(pair.bufs[nextIdx], in, w, h, is422);
    // There is no usable previous picture after a restart or a change of size or chroma format, so
    // the new input also takes that place and is split against itself.
    if (reseed) {
      PaddedCopy(pair.bufs[prevIdx], in, w, h, is422);
      pair.w = w;
      pair.h = h;
      pair.is422 = is422;
      v.FirstConversion = 0;
    }
    // Sizes and spare lines must equal those PaddedCopy used. Then Ensure finds the buffer large
    // enough and the planes fall on the same offsets; a larger request would reallocate and lose
    // the previous picture.
    Planes prev = LayOutPlanes(pair.bufs[prevIdx], w, h, chLines, kSpareLines);
    Planes work = LayOutPlanes(pair.bufs[workIdx], w, h, chLines, kSpareLines);
    // A: the previous input's even field with its odd lines interpolated.
    CopyFieldLines(work.y, prev.y, w, h, 0);
    Vertical_Super_Scale_XX_CubicSpline_Clip3(work.y + w, work.y, w, 2 * w, h / 2, h / 2, h / 4, prev.y + w, work.y);
    resample(work, 0);
    // B: its odd field with the even lines from line 2 interpolated,
    // bounded by the newest input's even lines.
    CopyFieldLines(work.y, prev.y, w, h, 1);
    Vertical_Super_Scale_XX_CubicSpline_Clip3(work.y + 2 * w, work.y + w, w, 2 * w, h / 2, h / 2, h / 4,
                                              next.p.y + 2 * w, work.y + w);
    resample(work, 1);
    chroma(prev);
    pair.prev = nextIdx;
  }

  // Rebuild to n lines, both fields into one frame (rebuilding, 1080 lines).
  Picture RebuildFrame(FieldSplitPair& pair, const Planes& in, int w, int h, int lines) {
    const int is422 = Is422();
    Picture out{LayOutPlanes(c.scaled, w, lines, is422 ? lines : lines / 2, kSpareLines), w, lines, is422};
    FieldSplit(
        pair, in, w, h,
        [&](const Planes& work, int which) {
          // A fills the even output lines and B the odd ones, at a destination pitch of two lines.
          // The last argument is h / 2 for B: from 576 to 1080 lines that is 288 against 540 rows,
          // or 0.533, the same as 576 / 1080, one output line measured in source lines.
          Vertical_Super_Scale_XX_CubicSpline2(out.p.y + (which ? w : 0), work.y, w, 2 * w, w, lines / 2, h,
                                               which ? h / 2 : 0);
        },
        [&](const Planes& prev) {
          if (is422) {
            // A row of w bytes is two chroma lines side by side in memory, one even and one odd.
            // Scaling such pairs, h / 2 of them to lines / 2, keeps the chroma of the two fields
            // apart.
            Vertical_Super_Scale_XX_CubicSpline2(out.p.u, prev.u, w, w, w, lines / 2, h / 2, 0);
            Vertical_Super_Scale_XX_CubicSpline2(out.p.v, prev.v, w, w, w, lines / 2, h / 2, 0);
          } else {
            Vertical_Super_Scale_XX_CubicSpline(out.p.u, prev.u, w / 2, w / 2, lines / 2, h / 2, 0);
            Vertical_Super_Scale_XX_CubicSpline(out.p.v, prev.v, w / 2, w / 2, lines / 2, h / 2, 0);
          }
        });
    return out;
  }

  // Rebuild to n lines as two pictures (A in scaled, B in scaled1).
  void RebuildTwo(FieldSplitPair& pair, const Planes& in, int w, int h, int lines, Picture& a, Picture& b) {
    const int is422 = Is422();
    const int cl = is422 ? lines : lines / 2;
    // The two pictures need separate buffers because both are complete before the caller sends the
    // first. They stay valid until the next rebuild writes to scaled or scaled1.
    a = Picture{LayOutPlanes(c.scaled, w, lines, cl, kSpareLines), w, lines, is422};
    b = Picture{LayOutPlanes(c.scaled1, w, lines, cl, kSpareLines), w, lines, is422};
    FieldSplit(
        pair, in, w, h,
        [&](const Planes& work, int which) {
          Vertical_Super_Scale_XX_CubicSpline2((which ? b : a).p.y, work.y, w, w, w, lines, h, 0);
        },
        [&](const Planes& prev) {
          const int cw = w / 2;
          if (is422) {
            for (auto [dst, src] : {std::pair{a.p.u, prev.u}, std::pair{a.p.v, prev.v}})
              Vertical_Super_Scale_XX_CubicSpline2(dst, src, cw, cw, w, lines, h / 2, 0);
            for (auto [dst, src] : {std::pair{b.p.u, prev.u}, std::pair{b.p.v, prev.v}}) {
              std::memcpy(dst, src + cw, size_t(cw));
              Vertical_Super_Scale_XX_CubicSpline2(dst + cw, src + cw, cw, cw, w, lines, h / 2, h / 4);
            }
          } else {
            for (auto* pic : {&a, &b}) {
              Vertical_Super_Scale_XX_CubicSpline(pic->p.u, prev.u, cw, cw, lines / 2, h / 2, 0);
              Vertical_Super_Scale_XX_CubicSpline(pic->p.v, prev.v, cw, cw, lines / 2, h / 2, 0);
            }
          }
        });
  }

  // The same-height field cadences on a picture of h lines.
  void SameHeightFields(bool palToNtsc, const Planes& inPlanes, int w, int h, uint32_t ts) {
    const int is422 = Is422();
    const int cw = w / 2, cl = is422 ? h : h / 2;
    Picture in = PaddedCopy(c.inputCopy, inPlanes, w, h, is422);
    bool grown = false;
    // The size must match what LayOutPlanes asks for below. If it were smaller, the buffer would
    // be reallocated there, after grown was read, and the waiting-field flag would survive its
    // lost frame.
    c.newFrame.Ensure(size_t(w) * (h + kSpareLines) + 2 * size_t(cw) * (cl + kSpareLines) + 64, &grown);
    c.oldFrame.Ensure(size_t(w) * (h + kSpareLines) + 2 * size_t(cw) * (cl + kSpareLines) + 64);
    Planes b = LayOutPlanes(c.newFrame, w, h, cl, kSpareLines);
    Planes s = LayOutPlanes(c.oldFrame, w, h, cl, kSpareLines);
    int& up = palToNtsc ? c.upFieldPal : c.upFieldNtsc;
    if (grown) up = 0;  // a new size: nothing waits in the spare frame
    if (up) {
      std::memcpy(b.y, s.y + w, size_t(w));
      Vertical_Super_Scale_XX_CubicSpline_Clip(b.y + 2 * w, s.y + w, w, 2 * w, h / 2, h / 2, h / 4, in.p.y + 2 * w);
      if (is422) {
        std::memcpy(b.u, s.u + cw, size_t(cw));
        std::memcpy(b.v, s.v + cw, size_t(cw));
        Vertical_Super_Scale_XX_CubicSpline(b.u + 2 * cw, s.u + cw, cw, 2 * cw, h / 2, h / 2, h / 4);
        Vertical_Super_Scale_XX_CubicSpline(b.v + 2 * cw, s.v + cw, cw, 2 * cw, h / 2, h / 2, h / 4);
      }
      up = 0;
    }
    Planes outPlanes{b.y, is422 ? b.u : in.p.u, is422 ? b.v : in.p.v};
    // A frame leaves when its odd field is placed; an even field just fills b, which keeps its
    // content between calls. The even and odd lines of one output frame can thus come from
    // different inputs.
    auto place = [&](int p, int f) {
      PlaceField(p, f, up, in, b, s);
      if (p == 1) Out(outPlanes, w, h, ts);
    };
    int nextOdd;
    if (palToNtsc) {
      CadenceCounters& k = c.palNtscFields;
      AdvanceLeading(k.pal, k.ntsc, kPalFrameUnits);
      for (int f = 0; f < 2; ++f) {
        k.ntsc += kNtscFieldUnits;
        place((k.ntsc / kNtscFieldUnits) & 1, f);
        int next = k.ntsc + kNtscFieldUnits, target = k.pal + kPalFieldUnits * f;
        // An input field is used a second time when the next output field falls no more than 1498
        // units after the target. At 1499 the coin decides, and at 1500 the field is used once.
        bool second = next <= target + 1498 || (next == target + 1499 && v.CoinForTie());
        // With the odd field still waiting, a second placement would send b before its even lines
        // are interpolated. The counter is not advanced either, so that output field remains for
        // the next call.
        if (f == 1 && up) second = false;
        if (second) {
          k.ntsc += kNtscFieldUnits;
          place((k.ntsc / kNtscFieldUnits) & 1, f);
        }
      }
      nextOdd = ((k.ntsc + kNtscFieldUnits) / kNtscFieldUnits) & 1;
    } else {
      CadenceCounters& k = c.ntscPalFields;
      AdvanceLeading(k.ntsc, k.pal, kNtscFrameUnits);
      for (int f = 0; f < 2; ++f) {
        bool due = k.pal + kPalFieldUnits <= k.ntsc + kNtscFieldUnits * f + 1250;
        // A field that is not yet due is skipped, but the one after it is placed whatever the
        // counters say. The flag lives in the conversion state, so a skip on the second field
        // carries over to the next input.
        if (due || c.ntscPalFieldSkipped) {
          k.pal += kPalFieldUnits;
          place((k.pal / kPalFieldUnits) & 1, f);
          c.ntscPalFieldSkipped = 0;
        } else {
          c.ntscPalFieldSkipped = 1;
        }
      }
      nextOdd = ((k.pal + kPalFieldUnits) / kPalFieldUnits) & 1;
    }
    if (nextOdd) {
      // The next output field is odd, so the frame in b has just its even field so far; this
      // input's odd lines fill the rest meanwhile.
      CopyFieldLines(b.y, in.p.y, w, h, 1);
      if (is422) {
        CopyFieldLines(b.u, in.p.u, cw, h, 1);
        CopyFieldLines(b.v, in.p.v, cw, h, 1);
      }
    }
  }

  // 720-line input to a 1080-line output, field by field.
  void Fields720To1080(bool palToNtsc, const Planes& in, int w, uint32_t ts) {
    const int is422 = Is422();
    const int cw = w / 2;
    int parities[2];
    int n = palToNtsc ? PalToNtscFieldParities(c.palNtsc720To1080, [this] { return v.CoinForTie(); }, parities)
                      : NtscToPalFieldParities(c.ntscPal720To1080, c.ntscPal1080Skipped, parities);
    // The buffer is kept between calls, so an even field made from one input can be completed by
    // an odd field from the next. In 4:2:0 the chroma is written with the odd field, just before
    // the frame goes out.
    Planes b = LayOutPlanes(c.newFrame, w, 1080, is422 ? 1080 : 540, kSpareLines);
    for (int i = 0; i < n; ++i) {
      if (parities[i] == 0) {
        Vertical_Super_Scale_XX_CubicSpline2(b.y, in.y, w, 2 * w, w, 540, 720, 0);
        if (is422) {
          Vertical_Super_Scale_XX_CubicSpline2(b.u, in.u, cw, w, cw, 540, 720, 0);
          Vertical_Super_Scale_XX_CubicSpline2(b.v, in.v, cw, w, cw, 540, 720, 0);
        }
      } else {
        Vertical_Super_Scale_XX_CubicSpline2(b.y + w, in.y, w, 2 * w, w, 540, 720, 360);
        if (is422) {
          Vertical_Super_Scale_XX_CubicSpline2(b.u + cw, in.u, cw, w, cw, 540, 720, 360);
          Vertical_Super_Scale_XX_CubicSpline2(b.v + cw, in.v, cw, w, cw, 540, 720, 360);
        } else {
          Vertical_Super_Scale_XX_CubicSpline(b.u, in.u, cw, cw, 540, 360, 0);
          Vertical_Super_Scale_XX_CubicSpline(b.v, in.v, cw, cw, 540, 360, 0);
        }
        Out(b, w, 1080, ts);
      }
    }
  }

  void PalNtscFrames(CadenceCounters& k, const Planes& in, int w, int h, uint32_t ts) {
    // Whole pictures are repeated or left out as the cadence decides, and repeats share one
    // timestamp.
    int outputs = PalToNtscFrameOutputs(k);
    for (int i = 0; i < outputs; ++i) Out(in, w, h, ts);
  }
  void NtscPalFrames(CadenceCounters& k, const Planes& in, int w, int h, uint32_t ts) {
    if (NtscToPalFrameKept(k)) Out(in, w, h, ts);
  }
};

// ---------------------------------------------------------- PAL <-> NTSC

int CVideoOutputComponent::PAL_To_NTSC(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                       int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  const uint32_t period = h == 720 ? 20 : 40;
  const uint32_t gap = timestamp - c.prevPalTime;
  // Missing pictures are filled by recursion, oldest first. With a 40 ms period, a previous time
  // of 1000 and a new one of 1120, the calls nest to 1080 and 1040, then send 1040, 1080 and 1120.
  // A timestamp that runs backwards wraps to a huge gap and fills nothing. prevPalTime is updated
  // after the recursion, which still needs the old value.
  if (gap <= 400 && gap > (3 * period) / 2) PAL_To_NTSC(Y, U, V, w, h, timestamp - period, vancCount, vanc);
  c.prevPalTime = timestamp;

  ConversionAccess a{*this, c, vancCount, vanc};
  Planes in{Y, U, V};
  if (iH == 720) return PAL_To_NTSC_720(Y, U, V, w, h, timestamp, vancCount, vanc);
  if (h <= 288 || h == 540 || h == 544) {
    a.PalNtscFrames(c.palNtscSmall, in, w, h, timestamp);
  } else if (h == 720 && iH == 1080) {
    a.Fields720To1080(true, in, w, timestamp);
  } else if (h == iH) {
    a.SameHeightFields(true, in, w, h, timestamp);
  } else {
    // Other heights are first rebuilt to the output height, so the field cadence works on lines of
    // the final raster. The result lies in scaled and is copied to inputCopy before any field is
    // placed.
    auto rebuilt = a.RebuildFrame(c.splitPalNtsc, in, w, h, iH);
    a.SameHeightFields(true, rebuilt.p, w, iH, timestamp);
  }
  return 0;
}

int CVideoOutputComponent::NTSC_To_PAL(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                       int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  const uint32_t period = h == 720 ? 16 : 33;
  const uint32_t gap = timestamp - c.prevNtscTime;
  // The limits here are 49 ms for a 33 ms period and 24 ms for the 16 ms period of 720 lines, so a
  // gap of 66 ms adds one picture.
  if (gap <= 400 && gap > (3 * period) / 2) NTSC_To_PAL(Y, U, V, w, h, timestamp - period, vancCount, vanc);
  c.prevNtscTime = timestamp;

  ConversionAccess a{*this, c, vancCount, vanc};
  Planes in{Y, U, V};
  if (iH == 720) return NTSC_To_PAL_720(Y, U, V, w, h, timestamp, vancCount, vanc);
  if (h <= 240 || h == 540 || h == 544) {
    a.NtscPalFrames(c.ntscPalSmall, in, w, h, timestamp);
  } else if (h == 720 && iH == 1080) {
    a.Fields720To1080(false, in, w, timestamp);
  } else if (h == iH) {
    a.SameHeightFields(false, in, w, h, timestamp);
  } else {
    auto rebuilt = a.RebuildFrame(c.splitNtscPal, in, w, h, iH);
    a.SameHeightFields(false, rebuilt.p, w, iH, timestamp);
  }
  return 0;
}

int CVideoOutputComponent::PAL_To_NTSC_720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                           int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  ConversionAccess a{*this, c, vancCount, vanc};
  Planes in{Y, U, V};
  if (h == iH) {
    a.PalNtscFrames(c.palNtsc720Same, in, w, h, timestamp);
  } else if (h <= 288) {
    a.PalNtscFrames(c.palNtscSmall, in, w, h, timestamp);
    a.PalNtscFrames(c.palNtscSmall, in, w, h, timestamp + 20);
  } else {
    Picture pa{}, pb{};
    a.RebuildTwo(c.splitPal720, in, w, h, iH, pa, pb);
    // The rebuilt pictures already have iH lines, so the recursive calls end in the first branch
    // and do not rebuild again; pb is still intact when its turn comes. The two are 20 ms apart,
    // half of a 40 ms frame.
    PAL_To_NTSC_720(pa.p.y, pa.p.u, pa.p.v, w, iH, timestamp, vancCount, vanc);
    PAL_To_NTSC_720(pb.p.y, pb.p.u, pb.p.v, w, iH, timestamp + 20, vancCount, vanc);
  }
  return 0;
}

int CVideoOutputComponent::NTSC_To_PAL_720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                           int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  ConversionAccess a{*this, c, vancCount, vanc};
  Planes in{Y, U, V};
  if (h == iH) {
    a.NtscPalFrames(c.ntscPal720Same, in, w, h, timestamp);
  } else if (h == 240) {
    a.NtscPalFrames(c.ntscPalSmall, in, w, h, timestamp);
    a.NtscPalFrames(c.ntscPalSmall, in, w, h, timestamp + 17);
  } else {
    Picture pa{}, pb{};
    a.RebuildTwo(c.splitNtsc720, in, w, h, iH, pa, pb);
    // As in the other direction, the nested calls go straight to the frame cadence, here with 17
    // ms between the two halves of a frame of about 33 ms.
    NTSC_To_PAL_720(pa.p.y, pa.p.u, pa.p.v, w, iH, timestamp, vancCount, vanc);
    NTSC_To_PAL_720(pb.p.y, pb.p.u, pb.p.v, w, iH, timestamp + 17, vancCount, vanc);
  }
  return 0;
}

// ------------------------------------------------------ SD to HD, 720p pairs

int CVideoOutputComponent::SD_To_HD720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                       int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  ConversionAccess a{*this, c, vancCount, vanc};
  if (h <= 288) {
    DirectFrameOut(Y, U, V, w, h, timestamp, vancCount, vanc);
    DirectFrameOut(Y, U, V, w, h, timestamp + 18, vancCount, vanc);
    return 0;
  }
  Picture pa{}, pb{};
  // Lines are brought to iH here, while the width stays w and is left to the slot step in
  // DirectFrameOut.
  a.RebuildTwo(c.splitSd720, Planes{Y, U, V}, w, h, iH, pa, pb);
  a.Out(pa.p, w, iH, timestamp);
  a.Out(pb.p, w, iH, timestamp + 18);
  return 0;
}

int CVideoOutputComponent::SD_To_HD1080(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                        int vancCount, const int* vanc) {
  // Half-height pictures narrower than 1920 are logged and dropped, yet the return value is 0 as
  // on success.
  if (h == 540 && w < 1920) {
    StdOutPrint("SD_To_HD1080: error in HALF HD %d x %d resolution\n", w, h);
    return 0;
  }
  if (h <= 288) return DirectFrameOut(Y, U, V, w, h, timestamp, vancCount, vanc);
  ConversionState& c = *Conv;
  ConversionAccess a{*this, c, vancCount, vanc};
  Picture out = a.RebuildFrame(c.splitSd1080, Planes{Y, U, V}, w, h, iH);
  a.Out(out.p, w, iH, timestamp);
  return 0;
}

int CVideoOutputComponent::HD720_To_HD1080(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp,
                                           int vancCount, const int* vanc) {
  ConversionState& c = *Conv;
  // A rate of zero or less gives period 0 and turns gap filling off. At 50 fps the period is 20
  // ms, and a gap above 30 and up to 400 ms is filled. Each filled picture also takes its turn in
  // the pairing.
  const int period = InputFps > 0 ? int(1000 / InputFps) : 0;
  const uint32_t gap = timestamp - c.prevPairTime;
  if (period > 0 && gap <= 400 && gap > uint32_t((3 * period) / 2))
    HD720_To_HD1080(Y, U, V, w, h, timestamp - uint32_t(period), vancCount, vanc);
  c.prevPairTime = timestamp;
  if (c.myNField == 0) {
    c.myNField = 1;
    const int is422 = ColorSpace == 1;
    // PutPictureInSlot finds the held planes by the same offsets. At 1280x720 luma takes 921600
    // bytes, and each chroma plane 460800 in 4:2:2 or 230400 in 4:2:0.
    const size_t luma = size_t(w) * h, chroma = is422 ? luma / 2 : luma / 4;
    uint8_t* f0 = c.field0.Ensure(luma + 2 * chroma + 64);
    std::memcpy(f0, Y, luma);
    if (U != nullptr && V != nullptr) {
      std::memcpy(f0 + luma, U, chroma);
      std::memcpy(f0 + luma + chroma, V, chroma);
    }
    c.field0W = w;
    c.field0H = h;
    c.myTime = timestamp;
    return 0;
  }
  // Cleared before the call, because PutPictureInSlot sets it back to 1 when this picture comes
  // too late and is held as the first of a new pair; clearing it afterwards would lose that.
  c.myNField = 0;
  return DirectFrameOut(Y, U, V, w, h, timestamp, vancCount, vanc);
}

}  // namespace zorl::receiver
