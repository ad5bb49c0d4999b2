// A hand-built instance for the prediction builders: references A and B,
// a destination picture, motion records, refresh map and block descriptors,
// without a codec pool. Every plane carries the padder's border lines above
// and below, so vectors inside the border read defined bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Lib/common/reference_borders.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"

namespace zorl::test {

// One plane of width x lines with kBorderLines lines above and below.
class BorderedPlane {
 public:
  // Zero-fills the lines and both borders in one buffer; there is no border at the left or right.
  BorderedPlane(int width, int lines)
      : width_(width), lines_(lines), bytes_(static_cast<size_t>(width) * (lines + 2 * kBorderLines), 0) {}
  uint8_t* origin() { return bytes_.data() + static_cast<size_t>(kBorderLines) * width_; }
  // y may run from -kBorderLines to lines_ + kBorderLines - 1. With no side border, x = -1 lands
  // on the last byte of the line above, and nothing checks either index.
  uint8_t& at(int x, int y) { return origin()[static_cast<intptr_t>(y) * width_ + x]; }
  int width() const { return width_; }
  int lines() const { return lines_; }
  // Sets every byte, border lines included, to f(x, y).
  void Fill(const std::function<int(int, int)>& f) {
    for (int y = -kBorderLines; y < lines_ + kBorderLines; ++y)
      for (int x = 0; x < width_; ++x) at(x, y) = static_cast<uint8_t>(f(x, y));
  }
  // Copies the picture lines alone, so comparing two results ignores whatever the border lines
  // hold.
  std::vector<uint8_t> Picture() const {
    const uint8_t* p = bytes_.data() + static_cast<size_t>(kBorderLines) * width_;
    return std::vector<uint8_t>(p, p + static_cast<size_t>(width_) * lines_);
  }

 private:
  int width_, lines_;
  std::vector<uint8_t> bytes_;
};

// Held by pointer because a BorderedPlane has no default constructor and its size is known only
// inside the PredictionPicture constructor.
struct PlaneSet {
  std::unique_ptr<BorderedPlane> y, u, v;
};

// Owns all the storage that the instance's raw pointers aim into, so the instance must not outlive
// this object. References A and B become the instance's Ref and Prev planes; the destination is
// not attached to the instance, and a test reaches it through dest().
class PredictionPicture {
 public:
  PredictionPicture(int W, int H, int chroma) : W_(W), H_(H) {
    // Any chroma value other than kChroma420 gets full-height chroma planes.
    const int chromaLines = chroma == kChroma420 ? H / 2 : H;
    for (PlaneSet* s : {&refA_, &refB_, &dest_}) {
      s->y = std::make_unique<BorderedPlane>(W, H);
      s->u = std::make_unique<BorderedPlane>(W / 2, chromaLines);
      s->v = std::make_unique<BorderedPlane>(W / 2, chromaLines);
    }
    inst_ = std::make_unique<_CodecInstanceStruct>();
    inst_->Width = W;
    inst_->Height = H;
    inst_->ChromaFormat = chroma;
    inst_->InterlacedCoding = 1;
    inst_->RefY = refA_.y->origin();
    inst_->RefU = refA_.u->origin();
    inst_->RefV = refA_.v->origin();
    inst_->PrevY = refB_.y->origin();
    inst_->PrevU = refB_.u->origin();
    inst_->PrevV = refB_.v->origin();
    inst_->PredSourceY = inst_->RefY;
    inst_->PredSourceU = inst_->RefU;
    inst_->PredSourceV = inst_->RefV;
    records_.assign(static_cast<size_t>(W / 8) * (H / 8), BlockMotionRecord{});
    // Components are biased: PredictFrameModel turns a stored 0 into a shift of -2048 samples, so
    // a zeroed record would not mean "no motion" and the vectors are set explicitly.
    for (BlockMotionRecord& r : records_) SetVectors(r, kZeroVector, kZeroVector, kZeroVector, kZeroVector);
    inst_->MotionRecords = records_.data();
    // With one state everywhere, neighbouring macroblocks agree and the refresh state alone
    // forbids no seam until a test changes an entry through Map().
    map_.assign(static_cast<size_t>(W / 16) * (H / 16), 3);
    inst_->RefreshMap = map_.data();
    descY_.assign(static_cast<size_t>(W / 8) * (H / 8), BlockDescriptor{});
    // One descriptor per 8x8 chroma block: a 64x32 picture has 4 x 2 = 8 per plane in 4:2:0 and 4
    // x 4 = 16 with full-height chroma.
    descU_.assign(static_cast<size_t>(W / 16) * (chromaLines / 8), BlockDescriptor{});
    descV_ = descU_;
    inst_->BlockDescY = descY_.data();
    inst_->BlockDescU = descU_.data();
    inst_->BlockDescV = descV_.data();
    // Work blocks of the overlapped-block pass and the encoder decisions.
    work_.assign(64 * (kObmcBlockCount + kResultBlockCount + kCompareBlockCount) + 16, 0);
    // Skips to the next 16-byte boundary, using the 16 spare bytes. An address 8 past a boundary
    // moves on by 8; the outer remainder turns 16 into 0 for one already aligned.
    uint8_t* w = work_.data() + ((16 - reinterpret_cast<uintptr_t>(work_.data()) % 16) % 16);
    // Each step hands out the current position and moves w on by 64, so the three loops carve
    // consecutive blocks that do not overlap.
    for (auto& b : inst_->ObmcBlocks) b = (w += 64) - 64;
    for (auto& b : inst_->ResultBlocks) b = (w += 64) - 64;
    for (auto& b : inst_->CompareBlocks) b = (w += 64) - 64;
  }

  static void SetVectors(BlockMotionRecord& r, int x1, int y1, int x2, int y2) {
    r.VecX = static_cast<int16_t>(x1);
    r.VecY = static_cast<int16_t>(y1);
    r.Vec2X = static_cast<int16_t>(x2);
    r.Vec2Y = static_cast<int16_t>(y2);
  }

  _CodecInstanceStruct* inst() { return inst_.get(); }
  int W() const { return W_; }
  int H() const { return H_; }
  PlaneSet& refA() { return refA_; }
  PlaneSet& refB() { return refB_; }
  PlaneSet& dest() { return dest_; }
  BlockMotionRecord& Rec(int bx, int by) { return records_[static_cast<size_t>(by) * (W_ / 8) + bx]; }
  // Change entries in place only: growing the vector can reallocate it and leave the instance's
  // MotionRecords pointing at freed memory.
  std::vector<BlockMotionRecord>& records() { return records_; }
  // Refresh-map entry of macroblock (mx, my); the map is column-major.
  uint8_t& Map(int mx, int my) { return map_[static_cast<size_t>(mx) * (H_ / 16) + my]; }
  BlockDescriptor& DescY(int bx, int by) { return descY_[static_cast<size_t>(by) * (W_ / 8) + bx]; }
  BlockDescriptor& DescU(int bx, int by) { return descU_[static_cast<size_t>(by) * (W_ / 16) + bx]; }
  BlockDescriptor& DescV(int bx, int by) { return descV_[static_cast<size_t>(by) * (W_ / 16) + bx]; }

 private:
  int W_, H_;
  PlaneSet refA_, refB_, dest_;
  std::unique_ptr<_CodecInstanceStruct> inst_;
  std::vector<BlockMotionRecord> records_;
  std::vector<uint8_t> map_;
  std::vector<BlockDescriptor> descY_, descU_, descV_;
  std::vector<uint8_t> work_;
};

}  // namespace zorl::test
