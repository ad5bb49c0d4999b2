// Quantisation: the process-wide step tables, the quantiser of one block of
// transform coefficients, dequantisation, the frame's coefficient class map
// and its section (the quantisation header, section id 1), and the step
// choice of the band quantiser.
//
// Steps are held in eighths of a coefficient unit: a level l at a position
// with step s stands for (l * s + 3) >> 3. Steps reach 42240, so the step and
// reciprocal tables are unsigned 16-bit. AC levels of the encoder are
// sign-magnitude words (bit 15 the sign, bits 0..14 the magnitude); the DC
// level at position 0 is two's complement.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct _CodecInstanceStruct;
struct BlockDescriptor;

// ---- Constant tables ----

// Step scale of each quantiser index (also the deblocking strength scale).
extern const int32_t t_QS[16];
// Weights in raster order.
extern const int16_t intra_quant[64];
extern const int16_t intra_chroma[64];
extern const int16_t inter_quant[64];
extern const int16_t inter_quantEx[64];
extern const int16_t quant_8[64];  // weights of quantiser index 0
// ZigZag[r]: scan position of raster position r (the JPEG zig-zag scan).
extern const int16_t ZigZag[64];

// ---- Tables derived from the constant ones ----
// They are computed when the program is built, so they are complete before
// any code runs and never written afterwards.

// iZigZag[k]: raster position of scan position k.
extern const int32_t (&iZigZag)[64];
// IDIV_DQ[i] = max(i, 1); IDIV_Q[i] = 65536 / max(i, 1), the reciprocal of a
// DC step.
extern const int32_t (&IDIV_DQ)[64];
extern const int32_t (&IDIV_Q)[64];
// Step matrices [quantiser index][raster position] for luma intra, chroma
// intra and inter blocks, and their reciprocals 65536 / step.
extern const uint16_t (&LQM)[16][64];
extern const uint16_t (&CQM)[16][64];
extern const uint16_t (&IQM)[16][64];
extern const uint16_t (&LDQM)[16][64];
extern const uint16_t (&CDQM)[16][64];
extern const uint16_t (&IDQM)[16][64];

// Kept as the tables' entry point for instance initialisation and the
// processor dispatch: the tables above are already complete (see above), so
// this only hands out IDQM.
const uint16_t* MakeQuantMatrixes();

// One level of the table rule: steps[k] = max(2, scale * weights[k]) and
// reciprocals[k] = 65536 / steps[k]. scale * weights[k] must fit 16 bits.
void MakeSingleQuantMatrix(int32_t scale, const int16_t* weights, uint16_t* reciprocals, uint16_t* steps);

// ---- Block kernels ----

// Portable kernel of slot QuantData: quantises positions 1..63 of coeffs
// into levels (position 0 is not written). Returns 1 when some level is
// non-zero, else 0.
int32_t C_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips);
// Clears the 64 levels, then quantises scan positions 1..10 only, writing
// level k at entry k (scan order). Returns 1 when some level is non-zero.
int32_t C_QuantDataShort(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips);
// Portable kernel of slot ApplyZeroMap: classMap[i] |= levels[i], 64 entries.
void C_ApplyZeroMap(const int16_t* levels, int16_t* classMap);

// DC quantiser: sign(value) * ((|value| * IDIV_Q[step] + 0x7fff) >> 16).
// Meant for steps 1..63; other steps use 65536 / max(step, 1) alike.
int32_t DivRoundClipI(int32_t value, int32_t step);
int32_t DivRoundClip(int32_t value, int32_t step);

// Always 0.
int32_t GetFinalError();

// ---- Frame-level pieces without an instance ----

// DC steps of a frame: [0] intra luma, [1] intra chroma, [2] inter.
struct QuantDcSteps {
  uint16_t intra_luma;
  uint16_t intra_chroma;
  uint16_t inter;
};
QuantDcSteps OptimalDcSteps(int32_t quantizer, int32_t frame_type);

// Scan length of a class map: 1 + the highest index with a non-zero entry,
// 0 when all 64 entries are 0.
int32_t ScanLength(const int16_t* class_map);

// Quantiser step (units of 1/8192 of a t_QS scale) for a block activity,
// weight and base; quantiser index of such a step.
int32_t QuantStepForActivity(int32_t activity, int32_t weight, int32_t base);
int32_t QuantIndexForStep(int32_t step, int32_t quantizer, int32_t frame_type);

// QuantIndexForStep for a run of steps: *nearest holds the nearest scale's
// index of the step before (-1 for none) and gets this step's. The distances
// to the scales fall, then rise with the index (at most one tie, at the
// bottom), so an index strictly nearer than the one below and no farther
// than the one above is the nearest; neighbouring macroblocks mostly share
// it, and only a miss searches all sixteen.
int32_t QuantIndexForStepFrom(int32_t step, int32_t quantizer, int32_t frame_type, int32_t* nearest);

// The quantisation header payload: at most 5 bytes of header, 16 bytes of
// class bits and one byte of padding.
constexpr int32_t kQuantHeaderMaxPayload = 22;

// Builds the payload for scan length n (0..64) from the DC steps and the
// class map in scan order, reducing entries 1..n-1 of the map to classes
// (0, 1, -1) in place. Returns the payload length (even), or -1 when n is out
// of range.
int32_t BuildQuantHeaderPayload(int32_t n, const QuantDcSteps& dc, int16_t* class_map,
                                uint8_t (&payload)[kQuantHeaderMaxPayload]);

// Reads a payload: sets *n, the DC steps (when n > 0) and entries 1..63 of
// the class map (-1 where no class bit says otherwise). Returns false, and
// leaves every output untouched, when the payload is too short for what it
// announces or n is above 64.
bool ParseQuantHeaderPayload(std::span<const uint8_t> payload, int32_t* n, QuantDcSteps* dc, int16_t* class_map);

// ---- Instance operations ----

// Dequantises one block of the decoder: levels in scan order, two's
// complement; count is the block's coefficient count. The output is cleared
// first and stays cleared for a count above 64. An index above 15 has no AC
// steps: only the DC is restored then.
void DequantizeBlock(_CodecInstanceStruct* inst, int32_t count, const int16_t* levels, int16_t* output,
                     int32_t quant_index, int32_t plane, int32_t intra);

// The same dequantisation for the transforms that take a count of rows
// (Lib/common/inverse_by_rows.h). Returns that count: 0 when no AC
// coefficient is non-zero, else one more than the highest row holding one.
// Writes output[0], rows 0 to count - 1 of output whole, and zeros in any
// other row that a scan position below the block's coefficient count falls
// in; leaves the other entries alone. Consumes the levels: every level it reads (levels[0]
// to levels[count - 1], or all 64 for a count above 64) is zero on return, so
// a block that starts cleared is cleared again for the next block without a
// pass over all 64 entries.
int32_t DequantizeBlockRows(_CodecInstanceStruct* inst, int32_t count, int16_t* levels, int16_t* output,
                            int32_t quant_index, int32_t plane, int32_t intra);

// For each coefficient count 0 to 64, the rows that scan positions 0 to
// count - 1 fall in (at least 1): the rows a block of that count can hold a
// coefficient in.
const std::array<uint8_t, 65>& RowsReachedByCount();

// Reads section 1 at the start of section (its word first). Sets *n, the
// class map and the three DC steps of the instance. Returns the bytes the
// section occupies, or -1 for a damaged section (cut short, a payload too
// short for what it announces, a scan length above 64); N, the class map
// and the DC steps are then left as they were. A coded payload longer than
// our encoder writes is decoded into a block of the instance's pool.
int32_t ReadQuantzationMatrix(_CodecInstanceStruct* inst, int32_t* n, std::span<const uint8_t> section);

// Scan length of the instance's class map.
int32_t CountLumaLen(_CodecInstanceStruct* inst);
