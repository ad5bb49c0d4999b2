// The compressor's standard selectors and its settings handlers (the
// compress path is in compress_path.cpp).
#include "Components/compressor/component/compressor_handlers.h"

#include "Components/component_frame/frame_handlers.h"
#include "Components/settings/codec_settings.h"

namespace zorl::apple {

// Answers capability, version and settings calls by handing the compressor's own tables or codec
// type to shared functions, or by returning a constant. CanDo only forwards its arguments, while
// the other four call SwitchCodecMemory before doing anything else.
ComponentResult ZORLCompCanDo(ZORLGlobalsRecord* g, int16_t selector) {
  return FrameCanDo(kCompressorTables, g, selector);
}

ComponentResult ZORLCompVersion(ZORLGlobalsRecord* g) {
  SwitchCodecMemory(g);
  return kCompressorVersion;
}

// The rectangle and the filter procedure are accepted but ignored; only the settings handle is
// passed on.
ComponentResult ZORLCompRequestSettings(ZORLGlobalsRecord* g, Handle settings, Rect*, ModalFilterUPP) {
  SwitchCodecMemory(g);
  return RequestCodecSettings(g, settings, kCompressorCodecType);
}

ComponentResult ZORLCompGetSettings(ZORLGlobalsRecord* g, Handle settings) {
  SwitchCodecMemory(g);
  return GetCodecSettings(g, settings, kCompressorCodecType);
}

ComponentResult ZORLCompSetSettings(ZORLGlobalsRecord* g, Handle settings) {
  SwitchCodecMemory(g);
  return SetCodecSettings(g, settings, kCompressorCodecType);
}

}  // namespace zorl::apple
