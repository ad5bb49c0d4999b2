// The encoder's frame-level interface: one picture from the instance's input
// planes becomes one CodecFrame in its OutputBuffer. Around the frame coders
// it keeps the rate buffer, chooses the frame type and quantiser, judges the
// coded frame (coded again coarser, as an I frame, or replaced by a dropped
// frame) and reconstructs and rotates the pictures as the decoder will.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

// Codes one frame. allowPredicted 0 asks for a key frame. Returns 1 when a
// frame (possibly a dropped one) was written: OutputBuffer [0, LastFrameSize)
// and LastResult = LastFrameSize; 0 when not (LastResult 0).
int32_t CodecCompress(_CodecInstanceStruct* inst, int32_t allowPredicted);
// The rate-buffer step alone.
void CodecPresetBuffer(_CodecInstanceStruct* inst);
// The rate-buffer step, the frame-type choice and the quantiser choice,
// without coding. Returns 0.
int32_t CodecCompressPrepare(_CodecInstanceStruct* inst, int32_t allowPredicted);
// Writes, codes, judges and finishes one frame into output (at least the
// OutputBuffer's size). Returns its bytes, length prefix included; 0 when
// the header cannot be written (the size has no table entry).
int32_t CodecMainLoop(_CodecInstanceStruct* inst, uint8_t* output);
// The refresh step of an R frame, then the frame coder of FrameType into
// sections. Returns the coder's bytes, negative on failure, 0 for types
// without a coder.
int32_t CodecMainCompressFrame(_CodecInstanceStruct* inst, std::span<uint8_t> sections);
// Writes a dropped frame in place of the next one. Returns 1.
int32_t CodecCompressDropFrame(_CodecInstanceStruct* inst);
// Coalesces the pool; 1 when LastResult is non-zero.
int32_t CodecCompressCleanup(_CodecInstanceStruct* inst);
// 1 when the last frame was an I frame.
int32_t CodecWasIFRAME(const _CodecInstanceStruct* inst);
// Nothing to do: the prefilter runs inside the residual coder.
void CodecPrefilter(_CodecInstanceStruct* inst);

// Attempts at coding one frame before it is given up as a dropped frame. The
// ladder itself (quantiser limit, I frame, dropped frame) needs at most five;
// this bounds a frame coder that keeps failing.
constexpr int32_t kMaxCodingAttempts = 8;

// ---- Replaceable steps ----
// The main loop reaches the frame coders through this table, so that tests
// can script what a coder returns. Installing returns the previous table;
// install only while no frame is being coded.
using Compress_IFrame_fn = int32_t (*)(_CodecInstanceStruct* inst, int32_t reserved, std::span<uint8_t> output,
                                       const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* blockMap,
                                       int32_t width, int32_t height, int32_t limit);
using Compress_PFrame_fn = int32_t (*)(_CodecInstanceStruct* inst, std::span<uint8_t> output, uint8_t* refY,
                                       uint8_t* refU, uint8_t* refV, int32_t limit);
struct CodecFrameCoders {
  Compress_IFrame_fn IFrame;
  Compress_PFrame_fn PFrame;
};
CodecFrameCoders CodecSetFrameCoders(CodecFrameCoders coders);
