// The decoder's frame-level interface and the predecoder.
#include "Lib/decoder/decompress_frame.h"

#include <cstdio>
#include <cstring>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"

namespace {

// Turns one compressed frame into a picture in the instance's planes and passes it to the output
// step. An optional earlier pass expands the arithmetic-coded sections into a raw copy, leaving a
// flag and the copy's address in the instance; the next CodecDecompressFrame recognises the copy
// by both and clears them. Frames are not copied from plane to plane: the current, reference and
// spare pointers trade roles, and that must follow output, which still looks for the new picture
// in the current planes.
constexpr int32_t kStart = kFramePrefixSize + kFrameHeaderSize;

CodecFrameDecoders g_decoders = {&Decompress_IFrame, &Decompress_PFrame};

bool IsDecodedType(int32_t type) { return type == kFrameI || type == kFrameP || type == kFrameR; }

void RotateFrames(_CodecInstanceStruct* inst) {
  uint8_t* const ref[3] = {inst->RefY, inst->RefU, inst->RefV};
  inst->RefY = inst->CurY;
  inst->RefU = inst->CurU;
  inst->RefV = inst->CurV;
  inst->CurY = inst->SpareY;
  inst->CurU = inst->SpareU;
  inst->CurV = inst->SpareV;
  inst->SpareY = ref[0];
  inst->SpareU = ref[1];
  inst->SpareV = ref[2];
  // After an I frame nothing older is related to the picture; otherwise the
  // picture before the reference is the one just retired.
  const bool intra = inst->FrameType == kFrameI;
  inst->PrevY = intra ? inst->RefY : inst->SpareY;
  inst->PrevU = intra ? inst->RefU : inst->SpareU;
  inst->PrevV = intra ? inst->RefV : inst->SpareV;
}

// Marks a frame as refused: nothing was decoded, nothing may rotate.
int32_t Refuse(_CodecInstanceStruct* inst) {
  inst->FrameType = 0;
  inst->Predecoded = 0;
  inst->PredecodedCopy = nullptr;
  return 0;
}

}  // namespace

// The table is shared by all instances; the returned one lets a caller put the former decoders
// back.
CodecFrameDecoders CodecSetFrameDecoders(CodecFrameDecoders decoders) {
  const CodecFrameDecoders previous = g_decoders;
  g_decoders = decoders;
  return previous;
}

// Returns the bytes consumed from the start of the frame, prefix and header included, or 0 when
// refused. An S frame gives exactly kStart.
int32_t CodecDecompressFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> frame, int32_t reserved,
                             uint8_t* dest0, uint8_t* dest1, uint8_t* dest2, int32_t destPitch, int32_t destHeight) {
  if (inst == nullptr) return 0;
  CodecVideoOutWaitComplete(inst);
  inst->HeaderFlag = 1;

  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t flag = 0;
  // The size test must come first: subspan needs an offset inside the span.
  if (frame.size() < static_cast<size_t>(kStart) ||
      CodecReadHeader(frame.subspan(kFramePrefixSize), &type, &width, &height, &flag) == 0) {
    return Refuse(inst);
  }
  // The planes are sized for the instance's picture: a frame of another size
  // cannot be decoded into them.
  if (width != inst->Width || height != inst->Height) return Refuse(inst);
  // The flag belongs to the copy the predecoder made: the original frame,
  // or any other, keeps its ordinary prefix and its coded sections.
  const bool predecoded = inst->Predecoded != 0 && frame.data() == inst->PredecodedCopy;
  // What follows the prefix; a predecoded frame's prefix counts itself too.
  int64_t body = GetLE_INT(frame.data());
  if (predecoded) body -= kFramePrefixSize;
  // Bytes after the announced body are tolerated but cut off from the sections. The arithmetic is
  // 64-bit, so a huge prefix cannot wrap past the test.
  if (body < kFrameHeaderSize || body > static_cast<int64_t>(frame.size()) - kFramePrefixSize) return Refuse(inst);
  const std::span<const uint8_t> sections = frame.subspan(kStart, static_cast<size_t>(body - kFrameHeaderSize));

  inst->FrameType = type;
  inst->HeaderFlag = flag;
  int32_t used = 0;
  switch (type) {
    case kFrameI:
      inst->RefreshMode = 0;
      if (!predecoded) CodecResetAC(inst);
      used = g_decoders.IFrame(inst, 0, sections, inst->CurY, inst->CurU, inst->CurV, inst->BlockMap, inst->Width,
                               inst->Height);
      CodecResetAC(inst);
      break;
    case kFrameP:
    case kFrameR:
      inst->RefreshMode = type == kFrameR ? 1 : 0;
      used = g_decoders.PFrame(inst, sections, inst->RefY, inst->RefU, inst->RefV, inst->CurY, inst->CurU,
                               inst->CurV);
      break;
    default:  // S: nothing to decode, the reference is shown again
      break;
  }
  // Refusing here precedes output and rotation, so the current planes may be partly written while
  // the reference pointers stay in place.
  if (type != kFrameS && (used <= 0 || static_cast<size_t>(used) > sections.size())) return Refuse(inst);

  // The result is ignored: a destination that cannot be converted to does not fail the decoded
  // frame.
  CodecVideoOut(CodecVideoOutRequest{inst, dest0, dest1, dest2, destPitch, destHeight, inst->VideoOutFormat});
  if (inst->NextSlice == nullptr && inst->PrevSlice == nullptr) CodecSwapFramesDecoder(inst);

  inst->Predecoded = 0;
  inst->PredecodedCopy = nullptr;
  if (inst->Pool != nullptr) GarbidgeCollector(inst->Pool);
  inst->FrameCount += 1.0;
  return kStart + used;
}

// Goes by the type of the last frame and keeps no record of having run, so a second call for the
// same frame rotates again.
void CodecSwapFramesDecoder(_CodecInstanceStruct* inst) {
  if (inst != nullptr && IsDecodedType(inst->FrameType)) RotateFrames(inst);
}

void CodecMainPostfilter(_CodecInstanceStruct* inst) { CodecSwapFramesDecoder(inst); }

// Returns the filled part of Output, or an empty span on failure. Only the address is remembered,
// so the buffer must stay in place and unchanged until the frame is decoded.
std::span<uint8_t> Codec_PredecodeFrameMem(CodecPredecodeRequest request) {
  _CodecInstanceStruct* inst = request.Instance;
  const std::span<const uint8_t> in = request.Frame;
  const std::span<uint8_t> out = request.Output;
  if (inst == nullptr || in.size() < static_cast<size_t>(kStart) || out.size() < static_cast<size_t>(kStart)) return {};
  int32_t type = 0;
  if (CodecReadHeader(in.subspan(kFramePrefixSize), &type, nullptr, nullptr, nullptr) == 0) return {};
  const uint32_t L = GetLE_INT(in.data());
  if (L < static_cast<uint32_t>(kFrameHeaderSize) || L > in.size() - kFramePrefixSize) return {};
  std::memcpy(out.data(), in.data(), kStart);

  int32_t limit = 0;
  const int32_t* order = CodecSectionSequence(type, &limit);
  if (type == kFrameI) CodecResetAC(inst);

  const size_t end = kFramePrefixSize + static_cast<size_t>(L);
  size_t ip = kStart;
  size_t op = kStart;
  // Running out of input ends the walk normally, so a frame may carry fewer sections than the
  // sequence lists.
  for (int32_t next = 1; next < limit && ip < end; ++next) {
    const int32_t id = order[next];
    if (end - ip < static_cast<size_t>(kSectionWordSize)) return {};
    const uint16_t word = GetLE_WORD(in.data() + ip);
    const size_t n = static_cast<size_t>(SectionPayloadBytes(word));
    if (SectionIsRaw(word)) {
      // The word-size test above keeps this subtraction from wrapping.
      if (n > end - ip - kSectionWordSize || kSectionWordSize + n > out.size() - op) return {};
      std::memcpy(out.data() + op, in.data() + ip, kSectionWordSize + n);
      ip += kSectionWordSize + n;
    } else {
      // The byte decoder may store a few bytes beyond the payload.
      if (inst->ByteModels == nullptr || kSectionWordSize + n + kDecodedPayloadSlack > out.size() - op) return {};
      // The word gives the expanded size, while the return value counts coded input, word
      // included. With n = 100 and used = 40, input advances 40 bytes and output 100 plus the
      // word.
      const int32_t used = ArithmDecode(in.data() + ip, static_cast<int32_t>(end - ip), out.data() + op + kSectionWordSize,
                                        ByteModelOf(inst->ByteModels, id), inst->KeepModels);
      if (used < kSectionWordSize || static_cast<size_t>(used) > end - ip) return {};
      PutLE_WORD(out.data() + op, word | kSectionRawFlag);
      ip += static_cast<size_t>(used);
    }
    // Must be read before op moves on; n > 0 keeps an empty payload from being inspected.
    const bool endsFrame = id == kSectionQuantHeader && n > 0 && out[op + kSectionWordSize] == 0;
    op += kSectionWordSize + n;
    // A quantisation header starting with 0: no residual sections follow.
    if (endsFrame) next += type == kFrameI ? 6 : 8;
  }

  inst->Predecoded = 1;
  inst->PredecodedCopy = out.data();
  if (type == kFrameI) CodecResetAC(inst);
  // op counts the prefix as well, hence the subtraction in CodecDecompressFrame.
  StoreSize(out.data(), static_cast<uint32_t>(op));
  return out.first(op);
}

// The result lies in WorkBuffer, which must hold kWorkBufferSize bytes, and lasts until that
// buffer is written again.
std::span<uint8_t> Codec_PredecodeFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> frame) {
  if (inst == nullptr || inst->WorkBuffer == nullptr) return {};
  return Codec_PredecodeFrameMem(
      CodecPredecodeRequest{inst, frame, std::span<uint8_t>(inst->WorkBuffer, static_cast<size_t>(kWorkBufferSize))});
}

void CodecVideoOutWaitComplete(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return;
  if (inst->OutputDone == 0) HT_WaitComplete(inst);
  inst->OutputDone = 1;
}

void ART_Z(uint8_t* base, int32_t pitch, int32_t, int32_t offset, int32_t width, int32_t rows, int32_t,
           uint8_t value) {
  if (base == nullptr || width <= 0) return;
  uint8_t* row = base + offset;
  for (int32_t r = 0; r < rows; ++r, row += pitch) std::memset(row, value, static_cast<size_t>(width));
}

// Covers width / 2 samples for every luma row, without gaps: 720 x 480 sets 172800 bytes in each
// plane, which must be that large.
void ART_FRAME(int32_t, uint8_t* u, uint8_t* v, int32_t width, int32_t, int32_t height) {
  if (width <= 1 || height <= 0) return;
  const size_t n = static_cast<size_t>(width / 2) * static_cast<size_t>(height);
  if (u != nullptr) std::memset(u, 128, n);
  if (v != nullptr) std::memset(v, 128, n);
}

void CodecPrintFrameStats() {}
