// zorl-enc's linked slice encoders: every band's stream, decoded by library
// decoders linked as the HD decompressor and the receiver link theirs and
// rotated after the whole picture, gives exactly the encoders'
// reconstruction, for I, P and R frames whose vectors cross the borders.
// Bands coded alone (unlinked) do not: that was how sliced streams were made.
#include "tools/slice_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "tests/support/decoder_instance.h"

namespace {

using zorl::test::DecoderInstance;
using zorl::tools::SliceEncoders;
using zorl::tools::SliceLayout;

// Texture that pans diagonally, so vectors point across band borders.
void DrawPicture(std::vector<uint8_t>* y, std::vector<uint8_t>* u, std::vector<uint8_t>* v, int32_t W, int32_t H,
                 int32_t chroma, int i) {
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const int32_t x = c + 3 * i, yy = r + 5 * i;
      (*y)[size_t(r) * W + c] = uint8_t(128 + 60 * (((x / 7) ^ (yy / 5)) & 1) + ((x * yy) & 15) - 30 * ((yy / 23) & 1));
    }
  const int32_t CH = chroma == 1 ? H : H / 2;
  for (int32_t r = 0; r < CH; ++r)
    for (int32_t c = 0; c < W / 2; ++c) {
      (*u)[size_t(r) * (W / 2) + c] = uint8_t(100 + (((c + i) / 3 + r / 4 + 2 * i) & 31));
      (*v)[size_t(r) * (W / 2) + c] = uint8_t(140 + (((r + 2 * i) / 3 + c / 5) & 31));
    }
}

struct Case {
  const char* name;
  int32_t chroma;
  std::vector<int32_t> heights;
  bool refresh;
};

// Codes `frames` pictures with the bands linked or not, decodes them with
// linked decoders, and returns per picture whether every band's decoded
// picture equals its encoder's reconstruction.
std::vector<bool> CodeAndDecode(const Case& k, int frames, bool linked, std::string* types) {
  const int32_t W = 352;
  SliceLayout layout{W, 0, k.heights};
  layout.height = layout.codedHeight();
  const int32_t H = layout.height, CH = k.chroma == 1 ? H : H / 2;
  SliceEncoders enc(layout, k.chroma);
  EXPECT_TRUE(enc.ok());
  if (!enc.ok()) return {};
  const size_t n = enc.count();
  if (!linked) {
    for (size_t i = 0; i < n; ++i) enc.at(i)->NextSlice = enc.at(i)->PrevSlice = nullptr;
  }
  std::vector<std::unique_ptr<DecoderInstance>> dec;
  for (size_t i = 0; i < n; ++i) {
    _CodecInstanceStruct* e = enc.at(i);
    e->BitRate = 6000 * e->Height / H;
    e->FrameRate = 25.0f;
    e->Quantizer = 30;
    e->BufferSeconds = 1.0f;
    e->DropEnable2 = 0;
    e->KeyInterval = 4;
    e->RefreshMode = k.refresh ? 1 : 0;
    e->Vector8x8Mode = k.refresh ? 1 : 0;
    dec.push_back(std::make_unique<DecoderInstance>(W, k.heights[i], k.chroma));
    EXPECT_TRUE(dec.back()->ok());
  }
  // The decoders link as the HD decompressor and the receiver do.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (i > 0 && n < 4) break;
    (*dec[i])->NextSlice = dec[i + 1]->get();
    (*dec[i + 1])->PrevSlice = dec[i]->get();
  }
  std::vector<uint8_t> y(size_t(W) * H), u(size_t(W / 2) * CH), v(u.size());
  std::vector<bool> equal;
  for (int f = 0; f < frames; ++f) {
    DrawPicture(&y, &u, &v, W, H, k.chroma, f);
    int32_t top = 0;
    for (size_t i = 0; i < n; ++i) {
      _CodecInstanceStruct* e = enc.at(i);
      const int32_t h = k.heights[i], ctop = k.chroma == 1 ? top : top / 2, ch = k.chroma == 1 ? h : h / 2;
      std::copy_n(y.begin() + ptrdiff_t(top) * W, size_t(W) * h, e->InputY);
      std::copy_n(u.begin() + ptrdiff_t(ctop) * (W / 2), size_t(W / 2) * ch, e->InputU);
      std::copy_n(v.begin() + ptrdiff_t(ctop) * (W / 2), size_t(W / 2) * ch, e->InputV);
      EXPECT_EQ(CodecCompress(e, 1), 1);
      if (i == 0) *types += e->LastFrameType == kFrameI ? 'I' : e->LastFrameType == kFrameR ? 'R' : 'P';
      (*dec[i])->VideoOutFormat = -1;
      EXPECT_GT(CodecDecompressFrame(dec[i]->get(), std::span<const uint8_t>(e->OutputBuffer, size_t(e->LastFrameSize)),
                                     0, nullptr, nullptr, nullptr, 0, 0),
                0);
      top += h;
    }
    // Unlinked encoders rotated on their own, each after its band.
    if (linked) enc.Rotate();
    for (size_t i = 0; i < n; ++i) CodecSwapFramesDecoder(dec[i]->get());
    bool same = true;
    for (size_t i = 0; i < n; ++i) {
      _CodecInstanceStruct* e = enc.at(i);
      _CodecInstanceStruct* d = dec[i]->get();
      const size_t ls = size_t(W) * k.heights[i], cs = size_t(W / 2) * (k.chroma == 1 ? k.heights[i] : k.heights[i] / 2);
      same = same && std::memcmp(e->RefY, d->RefY, ls) == 0 && std::memcmp(e->RefU, d->RefU, cs) == 0 &&
             std::memcmp(e->RefV, d->RefV, cs) == 0;
    }
    equal.push_back(same);
  }
  return equal;
}

const Case kCases[] = {
    {"2 slices 4:2:0", 0, {144, 144}, false},
    {"3 slices 4:2:0", 0, {96, 96, 96}, false},
    {"4 slices 4:2:0", 0, {64, 80, 64, 80}, false},
    {"2 slices 4:2:2", 1, {144, 144}, false},
    {"4 slices 4:2:2", 1, {64, 80, 64, 80}, false},
    {"2 slices 4:2:0, R frames", 0, {144, 144}, true},
    {"4 slices 4:2:2, R frames", 1, {64, 80, 64, 80}, true},
};

TEST(SliceEncoders, LinkedDecodersRebuildTheLinkedEncodersPictureExactly) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    std::string types;
    const std::vector<bool> equal = CodeAndDecode(k, 6, true, &types);
    for (size_t f = 0; f < equal.size(); ++f) EXPECT_TRUE(equal[f]) << "picture " << f << " (" << types[f] << ")";
    // Key frames every fourth picture, the others predicted or refreshed.
    EXPECT_EQ(types, k.refresh ? "RRRRRR" : "IPPPIP");
  }
}

TEST(SliceEncoders, BandsCodedAloneDifferFromTheLinkedDecodersPicture) {
  // What one zorl-enc run per band gave: each band's encoder predicted
  // from its own edge lines across the border, the decoders from the
  // neighbour's lines.
  for (const Case& k : {kCases[0], kCases[4]}) {
    SCOPED_TRACE(k.name);
    std::string types;
    const std::vector<bool> equal = CodeAndDecode(k, 4, false, &types);
    ASSERT_EQ(equal.size(), 4u);
    EXPECT_FALSE(equal[0] && equal[1] && equal[2] && equal[3]);
  }
}

TEST(SliceLayouts, ZorlEncTakesOnlyTheLayoutsTheReceiverPlays) {
  struct Want {
    int32_t W, H, slices;
    bool ok;
  };
  const Want wants[] = {{1920, 1080, 2, true}, {1920, 1088, 4, true}, {1280, 720, 4, true}, {4096, 2160, 8, true},
                        {768, 576, 2, false},  {768, 576, 4, false},  {1920, 1080, 8, false}, {3840, 2160, 4, false}};
  for (const Want& w : wants) {
    SliceLayout layout;
    std::string error;
    const bool ok = zorl::tools::FindSliceLayout(w.W, w.H, w.slices, &layout, &error);
    EXPECT_EQ(ok, w.ok) << w.W << "x" << w.H << " in " << w.slices;
    if (ok) {
      EXPECT_EQ(int32_t(layout.heights.size()), w.slices);
      EXPECT_GE(layout.codedHeight(), w.H);
      for (int32_t h : layout.heights) EXPECT_EQ(h % 16, 0);
    } else {
      EXPECT_NE(error.find(std::to_string(w.W) + "x" + std::to_string(w.H) + " in " + std::to_string(w.slices)),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("1920x1080 in 2"), std::string::npos) << error;
    }
  }
}

}  // namespace
