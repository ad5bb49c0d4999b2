// A written form is named by its address, so that the catalogue cannot call
// a form written that the library does not hold.
#include "Lib/x86/unslotted_forms.h"

#include <iterator>

#include "Lib/x86/chroma_halfpel_sse2.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Lib/x86/edge_filter_record_sse2.h"
#include "Lib/x86/error_metrics_mmx.h"
#include "Lib/x86/fdct_mmx.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"
#include "Lib/x86/prediction_edge_sse2.h"
#include "Lib/x86/quant_mmx.h"
#include "Lib/x86/scaled_input_sse2.h"
#include "Lib/x86/transforms_sse2.h"

namespace zorl::x86 {
namespace {

#define ZORL_UNSLOTTED_WRITTEN_READY(form) (reinterpret_cast<const void*>(&form) != nullptr)
#define ZORL_UNSLOTTED_WRITTEN_MISSING(form) false
#define ZORL_X86_UNSLOTTED(state, form, tool) {#form, tool, ZORL_UNSLOTTED_WRITTEN_##state(form)},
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
