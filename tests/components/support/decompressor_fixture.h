// The decompressor bundles loaded into a test program that links the full
// codec: streams are made with the library's encoder and decoded by the
// library as the reference (the bundles themselves are driven as
// decompressor_session.h drives them).
#pragma once

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "tests/components/support/decompressor_session.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"

namespace zorl::test {

// A picture that moves: a gradient and a bright square that travel with i.
inline void DrawPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t W, int32_t H, int32_t chroma, int i) {
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const bool square = r >= 40 + 3 * i && r < 120 + 3 * i && c >= 60 + 5 * i && c < 180 + 5 * i;
      y[r * W + c] = square ? 220 : uint8_t((c * 3 + r * 2 + 7 * i) & 0xFF);
    }
  const int32_t CH = chroma == 1 ? H : H / 2;
  for (int32_t r = 0; r < CH; ++r)
    for (int32_t c = 0; c < W / 2; ++c) {
      u[r * (W / 2) + c] = uint8_t(100 + ((c + i) & 31));
      v[r * (W / 2) + c] = uint8_t(140 + ((r + 2 * i) & 31));
    }
}

// Frames coded by the library's encoder at the coded size of w x h. `types`
// spells each frame: 'I' a key frame, 'P' a predicted one, 'S' a dropped
// one; refresh = true codes every predicted frame as an R frame.
inline std::vector<Frame> MakeStream(int32_t w, int32_t h, int32_t chroma, const std::string& types,
                                     bool refresh = false) {
  EncoderInstance e(w, h, chroma);
  EXPECT_TRUE(e.ok());
  if (!e.ok()) return {};
  e->BitRate = 20000;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  e->BufferSeconds = 1.0f;
  e->DropEnable2 = 0;
  e->RefreshMode = refresh ? 1 : 0;
  std::vector<Frame> out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 'S') {
      EXPECT_EQ(CodecCompressDropFrame(e.get()), 1);
    } else {
      DrawPicture(e->InputY, e->InputU, e->InputV, e->Width, e->Height, chroma, int(i));
      EXPECT_EQ(CodecCompress(e.get(), types[i] == 'I' ? 0 : 1), 1);
    }
    out.emplace_back(e->OutputBuffer, e->OutputBuffer + e->LastFrameSize);
  }
  return out;
}

// The library's own pictures of the frames (full configuration), each into
// a marker-filled destination like the component's.
inline std::vector<std::vector<uint8_t>> LibraryPictures(const std::vector<Frame>& frames, int32_t W, int32_t H,
                                                         int32_t imageHeight, int32_t chroma, OSType pixelFormat) {
  DecoderInstance d(W, H, chroma);
  EXPECT_TRUE(d.ok());
  d->VideoOutFormat = FormatCodeOf(pixelFormat);
  std::vector<std::vector<uint8_t>> pictures;
  Destination dest(W * BytesPerPixelOf(pixelFormat), H);
  for (const Frame& f : frames) {
    EXPECT_GT(CodecDecompressFrame(d.get(), f, 0, dest.bytes.data(), nullptr, nullptr, dest.rowBytes, imageHeight), 0);
    pictures.push_back(dest.Picture());
  }
  return pictures;
}

}  // namespace zorl::test
