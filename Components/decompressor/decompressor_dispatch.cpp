// The SD decompressor's selector tables and its exported dispatcher.
#include "Components/decompressor/decompressor_handlers.h"
#include "Components/decompressor/decompressor_tables.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

namespace {

// A type instead of an object, so that the handlers reach DecompressorTables as a template
// argument.
struct SdHandlers {
  static constexpr auto Open = &ZORLCompOpen;
  static constexpr auto Close = &ZORLCompClose;
  static constexpr auto CanDo = &ZORLCompCanDo;
  static constexpr auto Version = &ZORLCompVersion;
  static constexpr auto Preflight = &ZORLCompPreflight;
  static constexpr auto Initialize = &ZORLCompInitialize;
  static constexpr auto BeginBand = &ZORLCompBeginBand;
  static constexpr auto DrawBand = &ZORLCompDrawBand;
  static constexpr auto EndBand = &ZORLCompEndBand;
};

}  // namespace

// The extern declaration in the handlers header gives this const external linkage; ZORLCompCanDo
// answers from the same tables.
const DispatchTables kDecompressorTables = DecompressorTables<ZORLGlobalsRecord, SdHandlers>::kTables;

}  // namespace zorl::apple

// For an open instance, storage is the ZORLGlobalsRecord that ZORLCompOpen registered with
// SetComponentInstanceStorage, cast to a Handle.
ZORL_COMPONENT_EXPORT ComponentResult ZORLCompComponentDispatch(ComponentParameters* params, Handle storage) {
  return zorl::apple::DispatchComponentCall(zorl::apple::kDecompressorTables, params, storage);
}
