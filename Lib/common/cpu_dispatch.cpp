/*
 * Chooses the kernel behind each slot from the processor's features and fills the function tables
 * that prediction and motion search call through. Control runs from the feature mask through the
 * install steps into the slots, then to the chroma DC calibration and the quantiser matrices, and
 * only then to the tables. The tables hold copies of slot values, so they have to be filled after
 * the slots are settled and again whenever the slots change. Once-flags make each stage run a
 * single time per process, and the compressor's setup runs the common setup first. The test entry
 * repeats the dispatch for a mask of its choice.
 */
#include "Lib/common/cpu_dispatch.h"

#include <iterator>
#include <mutex>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_placeholder.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/common/prediction_edge.h"
#include "Lib/common/quant.h"
#include "Lib/x86/block_errors_avx2.h"
#include "Lib/x86/chroma_halfpel_sse2.h"
#include "Lib/x86/chroma_pair_sse2.h"
#include "Lib/x86/dc_adjusted_error_avx2.h"
#include "Lib/x86/field_line_energies_avx2.h"
#include "Lib/x86/motion16_avx2.h"
#include "Lib/x86/prediction_edge_sse2.h"
#include "Lib/x86/quant_avx2.h"
#include "Lib/x86/raster_positions_avx2.h"
#include "Lib/x86/region_errors_avx2.h"
#include "Lib/x86/sample_residual_fetch_avx2.h"
#include "Platform/cpu_features.h"

// The start value is the DC of a flat block of 128 under an orthonormal 8x8 DCT: 64 * 128 / 8 =
// 1024. CalibrateChromaCenter replaces it with what the installed transform gives.
int32_t chroma_center_dct = 1024;
int32_t hasAltivec = 0;

// The four-entry tables share one index: 0 interpolates in x and y, 1 in y, 2 in x, and 3 copies.
// Bit 0 set therefore means a whole position in x, and bit 1 set a whole position in y.
GetInter8x8_x_y_fn getBlock8x8[4];
GetInter8x4_x_y_fn getBlock8x4[4];
GetInter4x4_x_y_fn getBlock4x4[4];
GetInter16x16_x_y_fn getBlock16x16[4];
GetInter8x8_x_y_fn getChroma8x8[4];
ChromaPairFetch_fn getChromaPair4x4[4];
// These two start at the portable forms and can be called before any setup, unlike the tables
// around them, which are null until filled.
ChromaSeamPair_fn seamVertC_UV = C_mFilterVertC_UV;
ChromaSeamPair_fn seamHorC_UV = C_mFilterHorC_UV;
GetInter16x16_x_y_E_fn getErrBlock16x16[4];
GetInter16x8_x_y_E_fn getErrBlock16x8[4];
GetInter8x8_x_y_E_fn getErrBlock8x8[4];
// The tables from here to getErrHeldCross16x16 have AVX2 forms only and hold null on other
// processors, so a caller has to test an entry and keep another path.
Row4Error8x8_fn getErrRow8x8[4];
Region32Error_fn getErrRegion32[4];
Pair16x16Error_fn getErrPair16x16[4];
Pair16x8Error_fn getErrPair16x8[4];
Pair8x8Error_fn getErrPair8x8[4];
Cross8x8Error_fn getErrCross8x8[4];
// Indexed by two phases as 4 * first + second, each phase numbered as in the four-entry tables.
// Only some pairs have a form; the other entries stay null.
Cross16x16Error_fn getErrCross16x16[16];
Cross16x8Error_fn getErrCross16x8[16];
Held16x16Error_fn getErrHeld16x16[4];
HeldPair16x16Error_fn getErrHeldPair16x16[4];
HeldCross16x16Error_fn getErrHeldCross16x16[16];
NonZeroScan_fn nonZeroScanForm = nullptr;
NonZeroScan_fn nonZeroRasterForm = nullptr;
QuantDataIntoMap_fn quantDataIntoMapForm = nullptr;
DcAdjustedError16x16_fn dcAdjustedError16x16 = nullptr;
SamplesAndResidual8x8_fn samplesAndResidual8x8 = nullptr;
FieldLineEnergies_fn fieldLineEnergies = nullptr;

namespace zorl {
namespace {

using platform::kCpuSSE;
using platform::kCpuSSE2;
using platform::kCpuSSE3;
using platform::kCpuAVX2;

// Per processor form: its pointer (or its named placeholder) and whether the
// decoder-only builds install it.
#define ZORL_X86_READY(slot, kernel) (&kernel)
// The kernel's name is a template argument, so each pending form is its own instantiation with the
// slot's signature and can be looked up by address.
#define ZORL_X86_PENDING(slot, kernel) (&zorl::PlaceholderKernel<slot##_fnt>::template Call<#kernel>)
// First pass over the kernel list: each entry yields a function that returns the form and a
// constant that says whether decoder-only builds take it. The install table below builds both
// names from the kernel's name, so a kernel has to be in this list before a step can use it.
#define ZORL_X86_KERNEL(state, slot, kernel, group)                                         \
  AnyKernel kernel##_form() { return AsAnyKernel(ZORL_X86_##state(slot, kernel)); } \
  constexpr bool kernel##_in_decoder = ZORL_GROUP_IS_DECODER_##group;
#define ZORL_GROUP_IS_DECODER_DECODER true
#define ZORL_GROUP_IS_DECODER_ENCODER false
#include "Lib/x86/kernels_x86.def"
#undef ZORL_X86_KERNEL

// Second pass over the same list, now producing table rows, so the reported forms cannot drift
// from the ones the install steps use.
#define ZORL_X86_KERNEL(state, slot, kernel, group) \
  {#slot, #kernel, ZORL_FORM_WRITTEN_##state, ZORL_GROUP_IS_DECODER_##group},
#define ZORL_FORM_WRITTEN_READY true
#define ZORL_FORM_WRITTEN_PENDING false
const ProcessorForm kProcessorForms[] = {
#include "Lib/x86/kernels_x86.def"
};
#undef ZORL_X86_KERNEL

struct InstallStep {
  int step;
  int slot;
  AnyKernel (*form)();
  bool in_decoder;
};

// Order matters within a step: rows are applied from top to bottom, so when two name the same
// slot, the later one stands.
const InstallStep kInstallSteps[] = {
#define ZORL_INSTALL(step, slot, kernel) {step, kSlot_##slot, &kernel##_form, kernel##_in_decoder},
#include "Lib/x86/install_steps.def"
#undef ZORL_INSTALL
};

// A function that FindKernel does not know counts as a real kernel, not as a placeholder.
bool IsPlaceholder(AnyKernel fn) {
  const KernelInfo* info = FindKernel(fn);
  return info != nullptr && info->placeholder;
}

// Writes into the caller's array, not the live slots. A later step overwrites an earlier one: if
// steps 2 and 5 both name a slot, it ends with the form of step 5, unless that form is a
// placeholder, in which case the form of step 2 remains.
void ApplyStep(AnyKernel* slots, int step, bool decoder_only) {
  for (const InstallStep& s : kInstallSteps) {
    if (s.step != step) continue;
    if (decoder_only && !s.in_decoder) continue;
    // A form that is not written yet is never installed: the slot keeps the
    // kernel it holds, so every build runs on any x86-64 processor.
    const AnyKernel form = s.form();
    if (IsPlaceholder(form)) continue;
    slots[s.slot] = form;
  }
}

// Writes only the slots whose value changes, so a repeated dispatch on the
// same processor stores nothing.
void InstallForMask(unsigned mask) {
  // The PowerPC build's scalar forms compute what the portable kernels do,
  // and it has no AltiVec form here: nothing to install.
  if (kPortableOnlyDispatch) return;
  // A mask that names AVX2 on a processor without it (a test's or an
  // override's) must not install forms that stop on an illegal instruction.
  if (!(platform::DetectCpuFeatures() & kCpuAVX2)) mask &= ~kCpuAVX2;
  // The choice is made on a copy that starts from the current values. A slot that no step names
  // keeps its kernel, and a slot that several steps name is stored once, with the final form.
  AnyKernel slots[kKernelSlotCount];
  for (int i = 0; i < kKernelSlotCount; ++i) slots[i] = KernelSlotValue(i);

  if (mask & kCpuSSE) ApplyStep(slots, 1, kDecoderOnlyDispatch);
  if (kDecoderOnlyDispatch) {
    // One SSE2 group in place of steps 2 to 4; SSE3 installs nothing here.
    if (mask & kCpuSSE2) {
      ApplyStep(slots, 2, true);
      ApplyStep(slots, 4, true);
    }
  } else {
    // Step 4 needs only SSE2 but runs after the SSE3 step, so its forms win where both fill a
    // slot. Moving it next to step 2 would change that.
    if (mask & kCpuSSE2) ApplyStep(slots, 2, false);
    if (mask & kCpuSSE3) ApplyStep(slots, 3, false);
    if (mask & kCpuSSE2) ApplyStep(slots, 4, false);
    // Only forms of the full build so far: the decoder-only builds skip it.
    if (mask & kCpuAVX2) ApplyStep(slots, 5, false);
  }

  for (int i = 0; i < kKernelSlotCount; ++i) {
    if (KernelSlotValue(i) != slots[i]) SetKernelSlot(i, slots[i]);
  }
}

// The chroma DC reference follows whatever forward transform is installed.
// While the transform itself is still a placeholder the default stands.
void CalibrateChromaCenter() {
  if (IsPlaceholder(AsAnyKernel(FDCT))) return;
  alignas(16) int16_t flat[64];
  alignas(16) int16_t coeffs[64];
  // A flat block has only a DC term, so coeffs[0] is the level that the installed transform gives
  // to mid-grey chroma, in that transform's own scale.
  for (int16_t& v : flat) v = 128;
  FDCT(flat, coeffs);
  chroma_center_dct = coeffs[0];
  if (!IsPlaceholder(AsAnyKernel(IDCT))) {
    alignas(16) int16_t back[64];
    IDCT(coeffs, back);
  }
}

// Installation comes first because the calibration calls the FDCT slot. With a mask of 0 no
// processor form is installed, but the calibration and the matrices are still made.
void Dispatch(unsigned mask) {
  InstallForMask(mask);
  CalibrateChromaCenter();
  MakeQuantMatrixes();
}

// Copies the slot values as they are now; a slot changed afterwards does not reach these tables
// until they are filled again.
void FillCommonTables() {
  getBlock8x8[0] = GetInter8x8_x_y;
  getBlock8x8[1] = GetInter8x8_y;
  getBlock8x8[2] = GetInter8x8_x;
  getBlock8x8[3] = Copy8x8NA;
  getBlock8x4[0] = GetInter8x4_x_y;
  getBlock8x4[1] = GetInter8x4_y;
  getBlock8x4[2] = GetInter8x4_x;
  getBlock8x4[3] = Copy8x4NA;
  getBlock4x4[0] = GetInter4x4_x_y;
  getBlock4x4[1] = GetInter4x4_y;
  getBlock4x4[2] = GetInter4x4_x;
  getBlock4x4[3] = Copy4x4NA;
  // The whole-macroblock prediction's tables: its luma fetches are the 16x16
  // slots, its chroma the 8x8 chroma forms of the processor the slots were
  // chosen for.
  getBlock16x16[0] = GetInter16x16_x_y;
  getBlock16x16[1] = GetInter16x16_y;
  getBlock16x16[2] = GetInter16x16_x;
  getBlock16x16[3] = Copy16x16NA;
  // The chroma forms have no slots here and are picked directly from the feature mask.
  // ResetKernelDispatchForTest therefore sets the override before it refills the tables.
  const bool sse2 = !kPortableOnlyDispatch && (platform::CpuFeatures() & kCpuSSE2);
  getChroma8x8[0] = sse2 ? SSE2_GetInterChroma8x8_x_y : C_GetInterChroma8x8_x_y;
  getChroma8x8[1] = sse2 ? SSE2_GetInterChroma8x8_y : C_GetInterChroma8x8_y;
  getChroma8x8[2] = sse2 ? SSE2_GetInterChroma8x8_x : C_GetInterChroma8x8_x;
  getChroma8x8[3] = Copy8x8NA;
  getChromaPair4x4[0] = sse2 ? SSE2_GetChromaPair4x4_x_y : C_GetChromaPair4x4_x_y;
  getChromaPair4x4[1] = sse2 ? SSE2_GetChromaPair4x4_y : C_GetChromaPair4x4_y;
  getChromaPair4x4[2] = sse2 ? SSE2_GetChromaPair4x4_x : C_GetChromaPair4x4_x;
  // Whole-position chroma pairs use the portable copy on every processor.
  getChromaPair4x4[3] = C_CopyChromaPair4x4;
  seamVertC_UV = sse2 ? SSE2_mFilterVertC_UV : C_mFilterVertC_UV;
  seamHorC_UV = sse2 ? SSE2_mFilterHorC_UV : C_mFilterHorC_UV;
}

void FillCompressorTables() {
  getBlock16x16[0] = GetInter16x16_x_y;
  getBlock16x16[1] = GetInter16x16_y;
  getBlock16x16[2] = GetInter16x16_x;
  getBlock16x16[3] = Copy16x16NA;
  getErrBlock16x16[0] = GetInter16x16_x_y_E;
  getErrBlock16x16[1] = GetInter16x16_y_E;
  getErrBlock16x16[2] = GetInter16x16_x_E;
  getErrBlock16x16[3] = Copy16x16NA_E;
  getErrBlock16x8[0] = GetInter16x8_x_y_E;
  getErrBlock16x8[1] = GetInter16x8_y_E;
  getErrBlock16x8[2] = GetInter16x8_x_E;
  getErrBlock16x8[3] = Copy16x8NA_E;
  getErrBlock8x8[0] = GetInter8x8_x_y_E;
  getErrBlock8x8[1] = GetInter8x8_y_E;
  getErrBlock8x8[2] = GetInter8x8_x_E;
  getErrBlock8x8[3] = Copy8x8NA_E;
  // The AVX2 four-block forms with the mask the slots were chosen for.
  const bool avx2 = !kPortableOnlyDispatch && !kDecoderOnlyDispatch && (platform::CpuFeatures() & kCpuAVX2) &&
                    (platform::DetectCpuFeatures() & kCpuAVX2);
  // Null is stored explicitly when AVX2 is off, so a refill under a narrower mask removes the
  // forms that an earlier fill left.
  getErrRow8x8[0] = avx2 ? AVX2_Row4GetInter8x8_x_y_E : nullptr;
  getErrRow8x8[1] = avx2 ? AVX2_Row4GetInter8x8_y_E : nullptr;
  getErrRow8x8[2] = avx2 ? AVX2_Row4GetInter8x8_x_E : nullptr;
  getErrRow8x8[3] = avx2 ? AVX2_Row4Copy8x8NA_E : nullptr;
  getErrRegion32[0] = avx2 ? AVX2_Region32GetInter_x_y_E : nullptr;
  getErrRegion32[1] = avx2 ? AVX2_Region32GetInter_y_E : nullptr;
  getErrRegion32[2] = avx2 ? AVX2_Region32GetInter_x_E : nullptr;
  getErrRegion32[3] = avx2 ? AVX2_Region32Copy_E : nullptr;
  getErrPair16x16[0] = avx2 ? AVX2_PairGetInter16x16_x_y_E : nullptr;
  getErrPair16x16[1] = avx2 ? AVX2_PairGetInter16x16_y_E : nullptr;
  getErrPair16x16[2] = avx2 ? AVX2_PairGetInter16x16_x_E : nullptr;
  getErrPair16x16[3] = avx2 ? AVX2_PairCopy16x16NA_E : nullptr;
  getErrPair16x8[0] = avx2 ? AVX2_PairGetInter16x8_x_y_E : nullptr;
  getErrPair16x8[1] = avx2 ? AVX2_PairGetInter16x8_y_E : nullptr;
  getErrPair16x8[2] = avx2 ? AVX2_PairGetInter16x8_x_E : nullptr;
  getErrPair16x8[3] = avx2 ? AVX2_PairCopy16x8NA_E : nullptr;
  // The phase pairs a round meets: an even step about a whole-pel centre
  // (both full-pel), and a step of one about a centre in each phase.
  getErrCross16x16[15] = avx2 ? AVX2_Cross16x16_N_N_E : nullptr;
  // X is phase 2 and Y is phase 1, so the pair X, Y sits at 4 * 2 + 1 = 9. In the same way N, XY
  // is 4 * 3 + 0 = 12, XY, N is 3 and Y, X is 6.
  getErrCross16x16[9] = avx2 ? AVX2_Cross16x16_X_Y_E : nullptr;
  getErrCross16x16[12] = avx2 ? AVX2_Cross16x16_N_XY_E : nullptr;
  getErrCross16x16[3] = avx2 ? AVX2_Cross16x16_XY_N_E : nullptr;
  getErrCross16x16[6] = avx2 ? AVX2_Cross16x16_Y_X_E : nullptr;
  getErrCross16x8[15] = avx2 ? AVX2_Cross16x8_N_N_E : nullptr;
  getErrCross16x8[9] = avx2 ? AVX2_Cross16x8_X_Y_E : nullptr;
  getErrCross16x8[12] = avx2 ? AVX2_Cross16x8_N_XY_E : nullptr;
  getErrCross16x8[3] = avx2 ? AVX2_Cross16x8_XY_N_E : nullptr;
  getErrCross16x8[6] = avx2 ? AVX2_Cross16x8_Y_X_E : nullptr;
  getErrHeld16x16[0] = avx2 ? AVX2_HeldGetInter16x16_x_y_E : nullptr;
  getErrHeld16x16[1] = avx2 ? AVX2_HeldGetInter16x16_y_E : nullptr;
  getErrHeld16x16[2] = avx2 ? AVX2_HeldGetInter16x16_x_E : nullptr;
  getErrHeld16x16[3] = avx2 ? AVX2_HeldCopy16x16NA_E : nullptr;
  getErrHeldPair16x16[0] = avx2 ? AVX2_HeldPairGetInter16x16_x_y_E : nullptr;
  getErrHeldPair16x16[1] = avx2 ? AVX2_HeldPairGetInter16x16_y_E : nullptr;
  getErrHeldPair16x16[2] = avx2 ? AVX2_HeldPairGetInter16x16_x_E : nullptr;
  getErrHeldPair16x16[3] = avx2 ? AVX2_HeldPairCopy16x16NA_E : nullptr;
  // Only the four step-of-one pairs have a held form; entry 15, both phases whole, stays null
  // here, unlike in the two tables above.
  getErrHeldCross16x16[9] = avx2 ? AVX2_HeldCross16x16_X_Y_E : nullptr;
  getErrHeldCross16x16[12] = avx2 ? AVX2_HeldCross16x16_N_XY_E : nullptr;
  getErrHeldCross16x16[3] = avx2 ? AVX2_HeldCross16x16_XY_N_E : nullptr;
  getErrHeldCross16x16[6] = avx2 ? AVX2_HeldCross16x16_Y_X_E : nullptr;
  getErrPair8x8[0] = avx2 ? AVX2_PairGetInter8x8_x_y_E : nullptr;
  getErrPair8x8[1] = avx2 ? AVX2_PairGetInter8x8_y_E : nullptr;
  getErrPair8x8[2] = avx2 ? AVX2_PairGetInter8x8_x_E : nullptr;
  getErrPair8x8[3] = avx2 ? AVX2_PairCopy8x8NA_E : nullptr;
  getErrCross8x8[0] = avx2 ? AVX2_CrossGetInter8x8_x_y_E : nullptr;
  getErrCross8x8[1] = avx2 ? AVX2_CrossGetInter8x8_y_E : nullptr;
  getErrCross8x8[2] = avx2 ? AVX2_CrossGetInter8x8_x_E : nullptr;
  getErrCross8x8[3] = avx2 ? AVX2_CrossCopy8x8NA_E : nullptr;
  // These single pointers follow the same rule as the tables: null means that there is no
  // processor form, and the caller must test before calling.
  nonZeroScanForm = avx2 ? AVX2_NonZeroScanPositions : nullptr;
  nonZeroRasterForm = avx2 ? AVX2_NonZeroRasterPositions : nullptr;
  quantDataIntoMapForm = avx2 ? AVX2_QuantDataIntoMap : nullptr;
  dcAdjustedError16x16 = avx2 ? AVX2_DcAdjustedError16x16 : nullptr;
  samplesAndResidual8x8 = avx2 ? AVX2_SamplesAndResidual8x8 : nullptr;
  fieldLineEnergies = avx2 ? AVX2_FieldLineEnergies : nullptr;
}

// Three flags are needed because the stages nest: the common setup runs the dispatch inside its
// own call_once, and entering the same flag again from there would deadlock.
std::once_flag g_dispatch_once;
std::once_flag g_common_once;
std::once_flag g_compressor_once;

}  // namespace

// Returns the static table itself, pending forms included, so the caller must not free it. The
// count pointer must not be null.
const ProcessorForm* ProcessorForms(int* count) {
  *count = static_cast<int>(std::size(kProcessorForms));
  return kProcessorForms;
}

// Runs outside the once-flags and rewrites slots and tables without a lock, so no other thread may
// be using the kernels meanwhile.
void ResetKernelDispatchForTest(unsigned feature_mask) {
  CodecInitCPUDependentPointers();  // consume the once so it cannot run later
  platform::SetCpuFeaturesForTest(feature_mask);
  // Dispatch only installs over what the slots hold, so without this return to the portable
  // kernels, forms from a wider mask would survive a narrower one.
  for (int i = 0; i < kKernelSlotCount; ++i) SetKernelSlot(i, KernelSlotPortable(i));
  // The calibration returns early while FDCT is a placeholder, so the default has to be restored
  // here or the value from the previous dispatch would remain.
  chroma_center_dct = 1024;
  Dispatch(feature_mask);
  FillCommonTables();
  FillCompressorTables();
}

}  // namespace zorl

// May be called from several threads: one runs the dispatch and the others wait until it has
// finished, so no caller returns with slots half installed.
void CodecInitCPUDependentPointers() {
  std::call_once(zorl::g_dispatch_once, [] {
    // The PowerPC build asks the processor nothing.
    zorl::Dispatch(zorl::kPortableOnlyDispatch ? 0u : zorl::platform::CpuFeatures());
  });
}

// The dispatch has to come before FillCommonTables, which would otherwise copy slots that still
// hold their earlier kernels.
void ZorlInitCommonProcessState() {
  std::call_once(zorl::g_common_once, [] {
    CodecInitCPUDependentPointers();
    ClipTableInit();
    zorl::FillCommonTables();
  });
}

// The common setup is called outside this flag and costs little when it has already run. It must
// come first because the compressor tables copy slots too.
void ZorlInitCompressorProcessState() {
  ZorlInitCommonProcessState();
  std::call_once(zorl::g_compressor_once, [] {
    SetUpClass2048();
    zorl::FillCompressorTables();
  });
}
