// The state of one video output component's conversions: picture buffers
// sized from the pictures they receive, the cadence counters, the field
// flags and the 720-line pairing. Each component owns its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Receiver/output/scale_up/kernel_scale_up.h"
#include "Receiver/output/scale_up/ratio_scale_up.h"
#include "Receiver/output/video/cadence.h"

namespace zorl::receiver {

class CVideoOutputComponent;

// A 64-byte aligned byte buffer that grows to what is asked of it.
class PictureBuffer {
 public:
  // Returns a buffer of at least bytes; true in *grown when it was
  // (re)allocated, its content then being the byte 128.
  uint8_t* Ensure(size_t bytes, bool* grown = nullptr);
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void Fill(uint8_t value) {
    if (data_) std::memset(data_.get(), value, size_);
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// Plane pointers of a planar picture.
struct Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};

// Lays a planar picture of w x lines (chroma w/2 x chromaLines) into a
// buffer, each plane followed by spareLines lines; returns the planes.
Planes LayOutPlanes(PictureBuffer& buffer, int w, int lines, int chromaLines, int spareLines);

// The two buffers (plus the copy of the newest input) that a field split
// works on, with the geometry they were seeded for.
struct FieldSplitPair {
  PictureBuffer bufs[3];
  int prev = 0;  // the previous input; prev + 1 the work picture, prev + 2 the newest input (mod 3)
  int w = 0, h = 0, is422 = -1;
  void Fill(uint8_t value) {
    for (auto& b : bufs) b.Fill(value);
  }
};

struct ConversionState {
  PictureBuffer scaled, scaled1, newFrame, oldFrame, field0, inputCopy;

  FieldSplitPair splitPalNtsc, splitNtscPal, splitPal720, splitNtsc720, splitSd720, splitSd1080;

  CadenceCounters palNtscSmall = kFrameCadenceStart;
  CadenceCounters palNtsc720Same = kFrameCadenceStart;
  CadenceCounters palNtsc720To1080 = kFieldCadence720Start;
  CadenceCounters palNtscFields = kPalNtscFieldsStart;
  CadenceCounters ntscPalSmall = kFrameCadenceStart;
  CadenceCounters ntscPal720Same = kFrameCadenceStart;
  CadenceCounters ntscPal720To1080 = kFieldCadence720Start;
  CadenceCounters ntscPalFields = kNtscPalFieldsStart;

  uint32_t prevPalTime = 0;   // previous timestamp, PAL->NTSC gap fill
  uint32_t prevNtscTime = 0;  // NTSC->PAL
  int upFieldPal = 0;
  int upFieldNtsc = 0;
  int ntscPal1080Skipped = 0;
  int ntscPalFieldSkipped = 0;

  // 720-line pairing into 1080-line frames.
  int myNField = 0;
  uint32_t myTime = 0;
  uint32_t prevPairTime = 0;
  int field0W = 0, field0H = 0;

  // The scale-ups' tables, side bars and merge history: this output's own.
  output::KernelScaler kernelScaler;
  output::RatioScaler ratioScaler;

  // Init: the picture buffers refilled with 128; counters are kept.
  void Reset(CVideoOutputComponent& video);
};

}  // namespace zorl::receiver
