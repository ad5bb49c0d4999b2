#include "Lib/encoder/main_decompress.h"

#include <cstdio>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"

namespace {

// Until the encoder's local reconstruction exists, the encoder's reference
// cannot be rebuilt: say so rather than keep a stale picture silently.
int32_t ReconstructUnavailable(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) {
  std::fputs("codec: FastDCTReconstruct is not available in this build\n", stderr);
  return 0;
}
CodecReconstruct_fn g_reconstruct = &ReconstructUnavailable;

}  // namespace

CodecReconstruct_fn CodecSetReconstruct(CodecReconstruct_fn reconstruct) {
  const CodecReconstruct_fn previous = g_reconstruct;
  g_reconstruct = reconstruct;
  return previous;
}

int32_t CodecMainDecompressFrame(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return 0;
  switch (inst->FrameType) {
    case kFrameI:
      g_reconstruct(inst, inst->CurY, inst->CurU, inst->CurV);
      CodecResetAC(inst);
      break;
    case kFrameP:
    case kFrameR:
      g_reconstruct(inst, inst->CurY, inst->CurU, inst->CurV);
      break;
    default:
      break;
  }
  return 0;
}
