// Decoding a single (unsliced) picture on the decoder thread, with the
// line filter of skipped frames, the 4:2:2 output layout and the field
// inversion.
#include <algorithm>
#include <cstring>
#include <span>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/standby_picture.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

namespace {

// Pictures of at most this many lines are not interlaced: no line filter
// decision, no field inversion.
constexpr int kProgressiveMaxLines = 288;
// The skipped-frame line filter runs on pictures of at least this height.
constexpr int kLineFilterMinLines = 480;
constexpr int kLineFilterThreshold = 10;

void CopyPlane(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (dst != src) std::memcpy(dst, src, bytes);
}

// Chroma of w/2 x rows into w/2 x 2*rows, every line twice.
void DoubleChromaLines(uint8_t* dst, const uint8_t* src, int cw, int rows) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + size_t(2 * r) * cw, src + size_t(r) * cw, size_t(cw));
    std::memcpy(dst + size_t(2 * r + 1) * cw, src + size_t(r) * cw, size_t(cw));
  }
}

}  // namespace

void FilterSkippedFrameLuma(const uint8_t* src, uint8_t* dst, int w, int h) {
  std::memcpy(dst, src, size_t(w) * size_t(h));
  if (h < 2) return;
  for (int y = 0; y < h; y += 2) {
    // Line 0 has no line above it and the last even line of an odd height
    // none below: such a line takes its only neighbour.
    const uint8_t* above = src + size_t(y > 0 ? y - 1 : y + 1) * w;
    const uint8_t* below = src + size_t(y + 1 < h ? y + 1 : y - 1) * w;
    uint8_t* line = dst + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      const int mean = (above[x] + below[x] + 1) >> 1;
      if (std::abs(int(line[x]) - mean) > kLineFilterThreshold) line[x] = uint8_t(mean);
    }
  }
}

void ExchangeFieldLines(uint8_t* Y, uint8_t* U, uint8_t* V, uint8_t* prev, int w, int h, int parity) {
  const size_t luma = size_t(w) * size_t(h);
  const int cw = w / 2;
  uint8_t* prevU = prev + luma;
  uint8_t* prevV = prevU + luma / 2;
  for (int y = parity; y < h; y += 2) {
    std::swap_ranges(Y + size_t(y) * w, Y + size_t(y) * w + w, prev + size_t(y) * w);
    std::swap_ranges(U + size_t(y) * cw, U + size_t(y) * cw + cw, prevU + size_t(y) * cw);
    std::swap_ranges(V + size_t(y) * cw, V + size_t(y) * cw + cw, prevV + size_t(y) * cw);
  }
}

void DecodeSinglePicture(PassPicture& pic) {
  _CodecInstanceStruct* inst = pCI;
  if (inst == nullptr) return;  // the output step ends the run
  CodecSetZeroFlags(inst);
  const std::span<const uint8_t> area(Temp.slices[0], kSliceAreaBytes);
  int32_t type = 0, hw = 0, hh = 0, flag = 0;
  const int32_t bytes = std::clamp<int32_t>(Temp.videoBytes, 0, kSliceAreaBytes);
  if (bytes > 4 && CodecReadHeader(area.subspan(4, size_t(bytes) - 4), &type, &hw, &hh, &flag) && hw == inst->Width &&
      hh == inst->Height) {
    if (CodecDecompressFrame(inst, area.first(size_t(bytes)), 0, nullptr, nullptr, nullptr, inst->Width,
                             inst->Height) == 0) {
      StdOutPrintErr("Frame refused by the decoder; the previous picture is shown\n");
    }
  }
  // After a decode the picture is the reference; a skipped or refused frame
  // leaves the previous one there.
  const int w = inst->Width, h = inst->Height;
  const size_t luma = size_t(w) * size_t(h);
  const bool stream422 = ColorSpace != 0;
  uint8_t* T = IntelVideoBufferT;
  pic.width = w;
  pic.height = h;
  pic.Y = inst->RefY;
  pic.U = inst->RefU;
  pic.V = inst->RefV;
  if (T == nullptr) return;

  bool lumaInT = false;
  if (inst->FrameType == kFrameS && h >= kLineFilterMinLines) {
    FilterSkippedFrameLuma(inst->RefY, T, w, h);
    pic.Y = T;
    lumaInT = true;
  }
  uint8_t* TU = T + luma;
  uint8_t* TV = TU + luma / 2;
  const int cw = w / 2;
  if (h <= kProgressiveMaxLines) {
    if (!stream422) {
      if (!lumaInT) CopyPlane(T, inst->RefY, luma);
      DoubleChromaLines(TU, inst->RefU, cw, h / 2);
      DoubleChromaLines(TV, inst->RefV, cw, h / 2);
      pic.Y = T, pic.U = TU, pic.V = TV;
    }
    return;
  }
  if (InvertFields == 0 && stream422) return;
  // The filtered luma is kept; only an unfiltered one is copied.
  if (!lumaInT) CopyPlane(T, inst->RefY, luma);
  if (stream422) {
    CopyPlane(TU, inst->RefU, luma / 2);
    CopyPlane(TV, inst->RefV, luma / 2);
  } else {
    DoubleChromaLines(TU, inst->RefU, cw, h / 2);
    DoubleChromaLines(TV, inst->RefV, cw, h / 2);
  }
  pic.Y = T, pic.U = TU, pic.V = TV;
  if (InvertFields != 0 && IntelVideoBufferP != nullptr) ExchangeFieldLines(T, TU, TV, IntelVideoBufferP, w, h, InvertFields & 1);
}

}  // namespace zorl::receiver
