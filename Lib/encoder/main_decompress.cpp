#include "Lib/encoder/main_decompress.h"

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/local_reconstruction.h"

namespace {

CodecReconstruct_fn g_reconstruct = &FastDCTReconstruct;

}  // namespace

CodecReconstruct_fn CodecSetReconstruct(CodecReconstruct_fn reconstruct) {
  const CodecReconstruct_fn previous = g_reconstruct;
  // The pointer serves all instances and is called without a null test; keep the returned value to
  // restore it.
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
