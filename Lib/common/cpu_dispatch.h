// Processor dispatch: points kernel slots at processor forms and derives the
// kernel tables and calibrations that depend on them.
#pragma once

#include <cstdint>

#include "Lib/common/chroma_pair_kernels.h"
#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_slots.h"

// DC coefficient that the installed forward transform gives a flat block of
// 128s; chroma DC is coded relative to it.
extern int32_t chroma_center_dct;

// Half-pel fetch tables, indexed 3 - 2 * (vertical half bit) - (horizontal
// half bit): 0 both half, 1 vertical only, 2 horizontal only, 3 full-pel.
extern GetInter8x8_x_y_fn getBlock8x8[4];
extern GetInter8x4_x_y_fn getBlock8x4[4];
extern GetInter4x4_x_y_fn getBlock4x4[4];
extern GetInter16x16_x_y_fn getBlock16x16[4];
// A macroblock's 8x8 chroma area with one vector (entry 3 is the 8x8 copy,
// which rounds nothing): the same bytes as four getBlock4x4 fetches.
extern GetInter8x8_x_y_fn getChroma8x8[4];
// A block's 4x4 U and V with one vector in one call, same index: the same
// bytes as getBlock4x4 on each plane.
extern ChromaPairFetch_fn getChromaPair4x4[4];
// A block's U and V chroma seams in one call (the same smoothing as
// mFilterVertC / mFilterHorC on each): the SSE2 forms on an SSE2 processor.
using ChromaSeamPair_fn = void (*)(uint8_t* u, uint8_t* v, int32_t pitch);
extern ChromaSeamPair_fn seamVertC_UV;
extern ChromaSeamPair_fn seamHorC_UV;
extern GetInter16x16_x_y_E_fn getErrBlock16x16[4];
extern GetInter16x8_x_y_E_fn getErrBlock16x8[4];
extern GetInter8x8_x_y_E_fn getErrBlock8x8[4];
// The errors of four 8x8 blocks side by side in one pass, same index; null
// where the processor has no form wider than the 8x8 kernels (callers then
// take the blocks one by one through getErrBlock8x8).
extern Row4Error8x8_fn getErrRow8x8[4];
// The summed errors of a 32x32 region's sixteen 8x8 blocks in one pass,
// same index; null where the processor has no such form.
extern Region32Error_fn getErrRegion32[4];
// The 16x16 errors of two predictions of one phase against one block in a
// pass, same index; null where the processor has no such form (callers then
// measure each through getErrBlock16x16).
extern Pair16x16Error_fn getErrPair16x16[4];
// The same for a macroblock's field (getErrBlock16x8's phases).
extern Pair16x8Error_fn getErrPair16x8[4];
// The error of a held 16x16 prediction averaged with one fetched in a
// phase, same index; null where the processor has no such form (callers
// then fetch the prediction and take GetInterpolatedError).
extern Held16x16Error_fn getErrHeld16x16[4];
// The four errors of a diamond's round in a pass (Cross16x16Error_fnt),
// indexed 4 x (left and right points' index as above) + (upper and lower
// points' index); null for the phase pairs without such a form, and all
// null where the processor has none (callers then take the two pairs).
extern Cross16x16Error_fn getErrCross16x16[16];
// The same for a macroblock's field.
extern Cross16x8Error_fn getErrCross16x8[16];
// The held errors of two predictions of one phase in a pass, same index;
// null where the processor has no such form (callers then take the points
// one by one).
extern HeldPair16x16Error_fn getErrHeldPair16x16[4];
// The four held errors of a round of step one in a pass
// (HeldCross16x16Error_fnt), indexed as getErrCross16x16; null where the
// processor has no such form (callers then take the two held pairs).
extern HeldCross16x16Error_fn getErrHeldCross16x16[16];
// The same for 8x8 blocks (getErrBlock8x8's phases).
extern Pair8x8Error_fn getErrPair8x8[4];
// The four errors of an 8x8 diamond's round (Cross8x8Error_fnt), indexed by
// the centre's phase as getErrBlock8x8; null where the processor has no
// such form (callers then measure the points through the pair and single
// kernels).
extern Cross8x8Error_fn getErrCross8x8[4];
// The encoder's NonZeroScanPositions in a processor form, null where the
// processor has none (the portable form runs then).
using NonZeroScan_fn = uint64_t (*)(const int16_t* levels);
extern NonZeroScan_fn nonZeroScanForm;
// Its raster-order twin NonZeroRasterPositions likewise.
extern NonZeroScan_fn nonZeroRasterForm;
// The encoder's QuantDataIntoMap in a processor form, null where the
// processor has none (the portable form runs then).
using QuantDataIntoMap_fn = int32_t (*)(const int16_t* coeffs, int16_t* levels, const uint16_t* steps,
                                        const uint16_t* recips, int16_t* class_map);
extern QuantDataIntoMap_fn quantDataIntoMapForm;
// The error of a macroblock (pitch 16) against a prediction read in place,
// once their rounded mean difference is taken out of the block
// (C_DcAdjustedError16x16), in a processor form; null where the processor
// has none (the caller then adjusts a copy through the slots).
using DcAdjustedError16x16_fn = int32_t (*)(const uint8_t* cur, const uint8_t* ref, int32_t refPitch);
extern DcAdjustedError16x16_fn dcAdjustedError16x16;
// An inter block's samples and residual fetched with its activity and
// energy in one pass (C_SamplesAndResidual8x8), in a processor form; null
// where the processor has none (the caller then takes the four kernels in
// turn through the slots).
using SamplesAndResidual8x8_fn = int32_t (*)(const uint8_t* src, const uint8_t* pred, int32_t pitch,
                                             int16_t* samples, int16_t* residual, int32_t* energy);
extern SamplesAndResidual8x8_fn samplesAndResidual8x8;
// The frame-or-field measures of a luma block pair in one pass
// (C_FieldLineEnergies), in a processor form; null where the processor has
// none (the caller then takes the differences and their energies through
// the slots).
using FieldLineEnergies_fn = void (*)(const int16_t* upper, const int16_t* lower, int32_t* two_apart,
                                      int32_t* adjacent);
extern FieldLineEnergies_fn fieldLineEnergies;

// Installs the processor forms this build uses for the processor's features,
// calibrates chroma_center_dct and rebuilds the quantisation tables. The
// final slot set is computed once per process; later calls change nothing,
// so instances may be initialised from several threads.
void CodecInitCPUDependentPointers();

// Process-wide set-up that every instance initialisation performs: the
// dispatch, the clamp and rounding tables and the 8x8, 8x4 and 4x4 fetch
// tables. Done once; safe to call concurrently.
void ZorlInitCommonProcessState();
// The compressor's share: Class2048 and the 16x16, 16x8 and 8x8 matching
// tables. Done once; safe to call concurrently.
void ZorlInitCompressorProcessState();

// Set by the PowerPC build's component Open from the processor attributes;
// the selection would install the AltiVec forms when it is non-zero. None
// exists on this machine, so it selects nothing. 0 at load.
extern int32_t hasAltivec;

namespace zorl {

// Test hook: forgets the installed set, puts every slot back to its portable
// kernel and dispatches again for the given feature mask. Not thread-safe.
void ResetKernelDispatchForTest(unsigned feature_mask);

// One processor form the dispatch knows: its slot, its name, whether it is
// written yet (a form that is not is never installed: its slot keeps what it
// held) and whether the decoder-only builds install it.
struct ProcessorForm {
  const char* slot;
  const char* name;
  bool written;
  bool in_decoder;
};
// Every processor form, in the order of the kernel catalogue.
const ProcessorForm* ProcessorForms(int* count);

// True in the builds that install the decoder-only group.
constexpr bool kDecoderOnlyDispatch =
#if defined(ZORL_DECODER_ONLY)
    true;
#else
    false;
#endif

// True in the PowerPC build: no processor query, every slot keeps its
// portable kernel whatever the features.
constexpr bool kPortableOnlyDispatch =
#if defined(ZORL_CONFIG_DECODER_PPC)
    true;
#else
    false;
#endif

}  // namespace zorl
