// Synthetic scenes for the motion search tests: a textured picture defined at
// every integer position, so that a shifted copy (by whole or half pels, as
// the half-pel kernels interpolate) is exact, and a compressor instance
// whose reference and source pictures the test sets.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/common/motion_record.h"
#include "tests/support/encoder_instance.h"

namespace zorl::test {

// A texture with features of several sizes, defined everywhere.
inline int32_t Texture(int32_t x, int32_t y, uint32_t seed = 1) {
  const double s = static_cast<double>(seed);
  const double v = 128.0 + 38.0 * std::sin(0.19 * x + 0.05 * y + s) + 28.0 * std::sin(0.07 * x - 0.23 * y + 2.0 * s) +
                   22.0 * std::sin(0.31 * x + 0.29 * y + 3.0 * s);
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  const int32_t noise = static_cast<int32_t>(h % 13) - 6;
  return std::clamp(static_cast<int32_t>(std::lround(v)) + noise, 0, 255);
}

// Noise of amplitude +-a, defined everywhere.
inline int32_t Grain(int32_t x, int32_t y, int32_t a, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x + 7919) * 0x27D4EB2Fu ^ static_cast<uint32_t>(y + 104729) * 0x165667B1u ^
               seed * 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return static_cast<int32_t>(h % static_cast<uint32_t>(2 * a + 1)) - a;
}

using PictureFn = std::function<int32_t(int32_t x, int32_t y)>;

// What a vector (vx, vy) predicts at (x, y) from picture f, with the half-pel
// rule of the 16x16 kernels: the addressed pixel is the position rounded
// up, a half-pel component averages it with its left or upper neighbour.
inline int32_t Predicted(const PictureFn& f, int32_t x, int32_t y, int32_t vx, int32_t vy) {
  const int32_t dx = vx - 4096, dy = vy - 4096;
  const int32_t qx = x + ((dx + 1) >> 1), qy = y + ((dy + 1) >> 1);
  const int32_t hx = dx & 1, hy = dy & 1;
  const auto avg = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
  if (hx && hy) return avg(avg(f(qx - 1, qy - 1), f(qx, qy - 1)), avg(f(qx - 1, qy), f(qx, qy)));
  if (hy) return avg(f(qx, qy - 1), f(qx, qy));
  if (hx) return avg(f(qx - 1, qy), f(qx, qy));
  return f(qx, qy);
}

// A compressor instance with a first reference, a second reference and a
// source picture of the test's choosing, ready for the motion search.
class MotionScene {
 public:
  MotionScene(int32_t w, int32_t h, int32_t threads = 0, int32_t chroma = 0) : enc_(w, h, chroma), w_(w), h_(h) {
    if (!enc_.ok()) return;
    enc_->Threads = threads;
    enc_->BitRate = 8000;
    enc_->FrameRate = 25.0f;
    enc_->Quantizer = 30;  // T = 10 at this rate and size
    enc_->InterlacedCoding = 1;
    enc_->MotionOption = 0;
    enc_->PredictionBuilt = 0;
    const int32_t cs = (chroma == 1 ? h : h / 2) * (w / 2);
    for (uint8_t* p : {enc_->RefU, enc_->RefV, enc_->PrevU, enc_->PrevV, enc_->InputU, enc_->InputV}) {
      std::memset(p, 128, static_cast<size_t>(cs));
    }
  }
  bool ok() { return enc_.ok(); }
  _CodecInstanceStruct* inst() { return enc_.get(); }
  int32_t w() const { return w_; }
  int32_t h() const { return h_; }

  void Set(const PictureFn& first, const PictureFn& second, const PictureFn& source) {
    Fill(enc_->RefY, first);
    Fill(enc_->PrevY, second);
    Fill(enc_->InputY, source);
  }

  // Resets the records' per-frame flags, fills the margins and searches.
  void Search(int32_t (*search)(_CodecInstanceStruct*)) {
    _CodecInstanceStruct* e = enc_.get();
    ResetMotionTable(e);
    ConstructAppraximationInit(e, e->RefY, e->RefU, e->RefV, e->InputY, e->InputU, e->InputV);
    search(e);
  }

  BlockMotionRecord& Head(int32_t c, int32_t r) {
    return enc_->MotionRecords[static_cast<size_t>(2 * r) * (w_ / 8) + 2 * c];
  }
  BlockMotionRecord& Block(int32_t bx, int32_t by) {
    return enc_->MotionRecords[static_cast<size_t>(by) * (w_ / 8) + bx];
  }

 private:
  void Fill(uint8_t* plane, const PictureFn& f) {
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) plane[y * w_ + x] = static_cast<uint8_t>(std::clamp(f(x, y), 0, 255));
  }

  EncoderInstance enc_;
  int32_t w_, h_;
};

}  // namespace zorl::test
