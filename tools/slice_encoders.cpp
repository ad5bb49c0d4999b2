#include "tools/slice_encoders.h"

#include "Lib/common/codec_instance.h"
#include "Lib/decoder/decompress_frame.h"

namespace zorl::tools {

int32_t SliceLayout::codedHeight() const {
  int32_t h = 0;
  for (int32_t b : heights) h += b;
  return h;
}

const std::vector<SliceLayout>& PlayableSliceLayouts() {
  // Bands of 16-line multiples; HD pictures of 2 or 4 bands add up to 736 or
  // 768 (shown as 720) and 1088 (shown as 1080); eight bands of 4096x2160 end
  // with the rest of the picture.
  static const std::vector<SliceLayout> layouts = {
      {1280, 720, {368, 368}},
      {1280, 720, {192, 192, 192, 192}},
      {1920, 1080, {544, 544}},
      {1920, 1080, {272, 272, 272, 272}},
      {4096, 2160, {272, 272, 272, 272, 272, 272, 272, 256}},
  };
  return layouts;
}

bool FindSliceLayout(int32_t W, int32_t H, int32_t slices, SliceLayout* layout, std::string* error) {
  std::string allowed;
  for (const SliceLayout& l : PlayableSliceLayouts()) {
    if (l.width == W && (l.height == H || l.codedHeight() == H) && static_cast<int32_t>(l.heights.size()) == slices) {
      *layout = l;
      return true;
    }
    if (!allowed.empty()) allowed += ", ";
    allowed += std::to_string(l.width) + "x" + std::to_string(l.height) + " in " + std::to_string(l.heights.size());
  }
  *error = std::to_string(W) + "x" + std::to_string(H) + " in " + std::to_string(slices) +
           " slices is not a layout the receiver plays; allowed: " + allowed + " slices";
  return false;
}

SliceEncoders::SliceEncoders(const SliceLayout& layout, int32_t chroma) {
  for (int32_t h : layout.heights) {
    sessions_.push_back(std::make_unique<CodecSession>(CodecSession::kEncoder, layout.width, h, chroma));
    if (!sessions_.back()->ok()) return;
  }
  // Linked as the decoders link the slices of one picture: 0 with 1, and
  // with four or more slices one chain top to bottom (a third slice of
  // three stands alone).
  const size_t n = sessions_.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (i > 0 && n < 4) break;
    at(i)->NextSlice = at(i + 1);
    at(i + 1)->PrevSlice = at(i);
  }
}

bool SliceEncoders::ok() const {
  for (const auto& s : sessions_) {
    if (!s->ok()) return false;
  }
  return !sessions_.empty();
}

void SliceEncoders::Rotate() {
  for (size_t i = 0; i < count(); ++i) CodecSwapFramesDecoder(at(i));
}

}  // namespace zorl::tools
