// The residual coding driver of one frame: optional prefiltering of the
// source, the per-block analysis of the three planes (in strips of block
// rows with worker threads), the scene-change decision of predicted frames,
// and coding passes with a rising quantiser until the residual fits the
// rate limits.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

// Result of CodeResidual when the residual cannot be brought under the
// limits and the frame may be dropped; larger than any frame the main loop
// accepts.
constexpr int32_t kResidualOverBudget = 7000000;

// Work a predicted frame runs beside the residual's analysis: the coding of
// its vector sections, which the analysis does not read, and which the
// residual's place in the output waits for. With worker threads, `code`
// runs on one of them while the others analyse the planes; then `place`
// gives the residual's output after the vector sections, or false when the
// vectors cannot be stored (CodeResidual then returns -1 with the instance
// as it found it).
struct ResidualBeside {
  void (*code)(void* context);
  bool (*place)(void* context, std::span<uint8_t>* output);
  void* context;
};

// Codes the residual of the frame whose source planes are srcY/U/V against
// the prediction predY/U/V (all null in an I frame) into output, which lies
// inside the instance's OutputBuffer after the frame header (and the motion
// sections). Returns the residual's bytes, -1 when the frame must be coded
// as an I frame instead (scene change, or a predicted frame that does not
// fit while frames have been dropped for half a second), or
// kResidualOverBudget. `limit` is not used. The quantised levels and block
// descriptors stay in the instance for the local reconstruction. `beside`
// (only with worker threads) replaces output once the analysis is done.
int32_t CodeResidual(_CodecInstanceStruct* inst, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                     const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, std::span<uint8_t> output,
                     int32_t limit, const ResidualBeside* beside = nullptr);

// The activity-based scene-change test of a predicted frame: A0 and A1 the
// mean luma activity of the previous and of this frame, iy, iu, iv the intra
// blocks of each plane, nl and nc the blocks of the luma and of one chroma
// plane. True for a scene change.
bool ResidualSceneChange(int64_t a0, int64_t a1, int64_t iy, int64_t iu, int64_t iv, int64_t nl, int64_t nc);

// Strength of the cross-border prefilter for the instance's Quantizer and
// its last I and P quantisers: 2 .. 300.
int32_t PrefilterStrength(const _CodecInstanceStruct* inst);

// First analysis row of band k of `bands` (1, 2, 4 or 8) over x block rows;
// band k covers the rows up to the first row of band k + 1 (x for the last).
// Always even.
int32_t ResidualBandRow(int32_t bands, int32_t k, int32_t x);
