// Each form is named by its address as well, so that the catalogue cannot
// list a form the library does not hold.
#include "Lib/x86/unslotted_forms.h"

#include <iterator>

#include "Lib/x86/block_errors_avx2.h"
#include "Lib/x86/chroma_halfpel_sse2.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Lib/x86/edge_filter_record_sse2.h"
#include "Lib/x86/error_metrics_mmx.h"
#include "Lib/x86/fdct_mmx.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"
#include "Lib/x86/prediction_edge_sse2.h"
#include "Lib/x86/quant_mmx.h"
#include "Lib/x86/region_errors_avx2.h"
#include "Lib/x86/scaled_input_sse2.h"
#include "Lib/x86/transforms_sse2.h"

namespace zorl::x86 {
namespace {

#define ZORL_X86_UNSLOTTED(form, tool) {#form, tool, reinterpret_cast<const void*>(&form)},
const UnslottedForm kForms[] = {
#include "Lib/x86/unslotted_forms.def"
};
#undef ZORL_X86_UNSLOTTED

}  // namespace

const UnslottedForm* UnslottedForms(int* count) {
  *count = static_cast<int>(std::size(kForms));
  return kForms;
}

}  // namespace zorl::x86
