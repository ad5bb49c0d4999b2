// The HD decompressor's selector tables (the SD decompressor's selectors
// with this bundle's handlers) and its exported dispatcher.
#include "Components/decompressor/decompressor_tables.h"
#include "Components/hd_decompressor/hd_decompressor_handlers.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple::hd {

namespace {

// Binds this bundle's handlers to the shared selector tables and exports the entry point that
// dispatches through them. The template reads these members by name at compile time, so a missing
// one fails the build. A call enters at the dispatcher, which passes on the tables, the parameters
// and the instance storage.
struct HDHandlers {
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

const DispatchTables kHDDecompressorTables = DecompressorTables<ZORLGlobalsRecord, HDHandlers>::kTables;

}  // namespace zorl::apple::hd

// Storage may be null: the tables' BaseCodecOf then yields no base codec.
ZORL_COMPONENT_EXPORT ComponentResult ZORLCompComponentDispatch(ComponentParameters* params, Handle storage) {
  return zorl::apple::DispatchComponentCall(zorl::apple::hd::kHDDecompressorTables, params, storage);
}
