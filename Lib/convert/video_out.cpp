// The decoder's output step: the decoded picture through the conversion
// slot that the instance's output format code and chroma format choose.
//
// Every write stays inside the destination the caller described: at most
// DestHeight lines (a picture coded at 1088 lines into a 1080-line
// destination gives its top 1080 lines) of at most the pixels one DestPitch
// row holds.
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/pixel_arith.h"
#include "Lib/convert/planar_copy.h"
#include "Lib/decoder/decompress_frame.h"

namespace {

struct PackedChoice {
  YUV420ToYUY2_fn kernel;  // every packed and RGB slot has this type
  int32_t bytesPerPixel;
};

// Null kernel: the code cannot convert this chroma format.
PackedChoice ChoosePacked(int32_t format, int32_t chroma) {
  const bool c420 = chroma == kChroma420;
  const bool c422 = chroma == kChroma422;
  switch (format) {
    case kVideoOutYUY2:
      return {c420 ? YUV420ToYUY2 : c422 ? YUV422ToYUY2 : nullptr, 2};
    case kVideoOutBMP24:
      return {c420 ? YUV420ToBMP24 : c422 ? YUV422ToBMP24 : nullptr, 3};
    case kVideoOutRGB32:
      return {c420 ? YUV420ToRGB32 : nullptr, 4};
    case kVideoOutYUY2Quasi:
      return {c420 ? YUV420ToYUY2_Quasi : c422 ? YUV422ToYUY2 : nullptr, 2};
    case kVideoOutUYVY:
      return {c420 ? YUV420ToUYVY : c422 ? YUV422ToUYVY : nullptr, 2};
    default:
      return {nullptr, 0};
  }
}

}  // namespace

int32_t CodecVideoOut(CodecVideoOutRequest r) {
  _CodecInstanceStruct* inst = r.Instance;
  if (inst == nullptr) return 0;
  // Nothing asked: no output code, or no destination to write.
  if (r.Format == kVideoOutNone || r.Format < 0) return 1;
  if (r.Dest0 == nullptr || r.DestHeight <= 0) return 1;

  const bool repeat = inst->FrameType == kFrameS;
  const uint8_t* Y = repeat ? inst->RefY : inst->CurY;
  const uint8_t* U = repeat ? inst->RefU : inst->CurU;
  const uint8_t* V = repeat ? inst->RefV : inst->CurV;
  const int32_t W = inst->Width;
  const int32_t H = inst->Height;
  const int32_t rows = zorl::convert::Min(r.DestHeight, H);

  if (r.Format == kVideoOutPlanar) {
    if (r.Dest1 == nullptr || r.Dest2 == nullptr || r.DestPitch < 2) return 0;
    if (inst->ChromaFormat == kChroma420) {
      YUV420To420(Y, U, V, r.Dest0, r.Dest1, r.Dest2, W, H, W, r.DestHeight, r.DestPitch);
    } else if (inst->ChromaFormat == kChroma422) {
      // Every luma row has its own chroma row: the 4:2:0 copy would keep
      // only half of them.
      CopyYUV422Planes(Y, U, V, r.Dest0, r.Dest1, r.Dest2, W, H, r.DestHeight, r.DestPitch);
    } else {
      return 0;
    }
    return 1;
  }

  const PackedChoice c = ChoosePacked(r.Format, inst->ChromaFormat);
  if (c.kernel == nullptr || r.DestPitch < 2 * c.bytesPerPixel) return 0;
  const int32_t width = zorl::convert::Min(W, r.DestPitch / c.bytesPerPixel);
  c.kernel(Y, U, V, r.Dest0, W, H, width, rows, r.DestPitch);
  return 1;
}
