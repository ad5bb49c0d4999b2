// The frame decoders: an I frame's residual, or a P or R frame's refresh
// header, vectors, prediction and residual, decoded into the given planes.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

// Decodes the sections of an I frame (data: the bytes after the frame
// header, bounded by the frame's length) into Y, U, V. Returns the bytes of
// data consumed; 0 when the frame is refused (see Lib/decoder/residual_decode.h). The
// reserved word, the block map and the size are not used.
int32_t Decompress_IFrame(_CodecInstanceStruct* inst, int32_t reserved, std::span<const uint8_t> data, uint8_t* Y,
                          uint8_t* U, uint8_t* V, uint8_t* blockMap, int32_t width, int32_t height);
using Decompress_IFrame_fn = decltype(&Decompress_IFrame);

// Decodes the sections of a P frame, or of an R frame when the instance's
// RefreshMode is 1, predicting from refY/U/V into curY/U/V. Returns the bytes
// of data consumed; 0 when the frame is refused.
//
// An R frame starts with the refresh header: a raw section word 0x8002 (or
// 0x8003 with the 8x8-vector mode on), E (the refresh-map entry one past the
// refreshed run, 0 for the map's end), K (the run's length) and, in the
// 3-word form, a zero word. A header that is malformed, names E at or beyond
// the map's M entries, K above M, or a run that would start before the map
// (E != 0 and K > E) refuses the frame before anything is decoded. While the
// frame decodes, its run is marked 1 in the refresh map; after every decoded
// P or R frame the last header's run becomes 0, or the whole map 3 when that
// header's E was 0.
//
// A refused frame leaves the refresh map, RefreshPos, RefreshCoded,
// Vector8x8Mode and (with KeepModels 1) the byte models as they were; only
// curY/U/V may have been written. The prediction steps that are not in the
// build (Lib/decoder/prediction_steps.h, slot ConstrApprNew) refuse every P and R
// frame that needs them.
int32_t Decompress_PFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> data, uint8_t* refY, uint8_t* refU,
                          uint8_t* refV, uint8_t* curY, uint8_t* curU, uint8_t* curV);
using Decompress_PFrame_fn = decltype(&Decompress_PFrame);
