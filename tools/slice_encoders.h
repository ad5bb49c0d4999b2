// zorl-enc --slices: one encoder instance per horizontal band of the
// picture, linked to its neighbours as the decoders link theirs, so P-frame
// vectors that cross a band border predict from the neighbour band's
// reference lines exactly as the decoders will. The instances rotate their
// frames together once every band of a picture is coded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/codec_session.h"

struct _CodecInstanceStruct;

namespace zorl::tools {

struct SliceLayout {
  int32_t width = 0;
  int32_t height = 0;             // the picture height the receiver shows
  std::vector<int32_t> heights;   // coded height of each band, top first
  int32_t codedHeight() const;
};

// The layouts transport-decoder plays without restarting for ever: its
// slice settings normalise to the same picture height that the frames'
// slice headers add up to.
const std::vector<SliceLayout>& PlayableSliceLayouts();

// The playable layout of a W x H source (H the picture or the coded height)
// in `slices` bands; false with *error naming the layout and the allowed
// ones when there is none.
bool FindSliceLayout(int32_t W, int32_t H, int32_t slices, SliceLayout* layout, std::string* error);

class SliceEncoders {
 public:
  // Any band heights (tests use other layouts than zorl-enc's).
  SliceEncoders(const SliceLayout& layout, int32_t chroma);
  bool ok() const;
  size_t count() const { return sessions_.size(); }
  _CodecInstanceStruct* at(size_t i) { return sessions_[i]->get(); }
  // After every band of a picture is coded: the frames of all bands rotate.
  void Rotate();

 private:
  std::vector<std::unique_ptr<CodecSession>> sessions_;
};

}  // namespace zorl::tools
