// The packetizer's life: Open, Close, the standard selectors, Initialize,
// Reset and its packet buffers.
#include "Components/component_frame/dispatch_table.h"
#include "Components/rtp_base/base_delegation.h"
#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Components/settings/key_file.h"
#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

// Carries the packetizer from Open to Close and manages its buffers. Open makes the globals,
// attaches them to the instance and opens the generic base component. Initialize sets the defaults
// and makes the buffers, Reset makes them again, and Close releases them with the globals.
// AllocPacketes takes its size from the globals, so the size must be set before it runs.
extern const DispatchTables kPacketizerTables;

using rtp_base::BaseCanDo;
using rtp_base::MemoryErrorOrFull;

// Zero means the default; other values are pulled into 200 to 64000. So 0 gives 1200, 50 gives 200
// and 70000 gives 64000.
uint32_t LimitMaxPacketSize(uint32_t size) {
  if (size == 0) size = kDefaultMaxPacketSize;
  if (size < kSmallestMaxPacketSize) size = kSmallestMaxPacketSize;
  if (size >= kLargestMaxPacketSize) size = kLargestMaxPacketSize;
  return size;
}

// Clearing each pointer makes a second call harmless and lets a partly filled array be cleaned up.
void DeletePacketes(Handle storage) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return;
  for (Ptr& p : g->packets) {
    if (p) DisposePtr(p);
    p = nullptr;
  }
}

void AllocPacketes(Handle storage) {
  // The old buffers must go first, or the loop below would overwrite their pointers and leak them.
  DeletePacketes(storage);
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || g->maxPacketSize == 0) return;  // no size set yet: no buffers
  for (Ptr& p : g->packets) {
    p = NewPtrClear(Size(g->maxPacketSize));
    if (!p) {
      // A partial set could let a frame run past the last buffer made, so
      // a failure leaves none: SetSampleData then refuses the sample.
      DeletePacketes(storage);
      return;
    }
  }
}

void PacketRateShaping(Handle) {}

void LoadPacketizerKeys(RTPMPZORLGlobals* g) {
  g->PKES = QT_LoadKey(FourCharCode("PKES"), 0);
  // Read as a whole number but held as a float; the dialog converts it back to an integer for
  // display.
  g->PKSB = float(QT_LoadKey(FourCharCode("PKSB"), 170));
  g->PKDB = QT_LoadKey(FourCharCode("PKDB"), 20000);
}

// The incoming handle is ignored because the storage is made here. If the base does not open, its
// error is returned, yet the globals stay attached with base null, and Close can still free them.
ComponentResult RTPMPZORL_Open(Handle, ComponentInstance self) {
  Handle storage = rtp_base::NewGlobals<RTPMPZORLGlobals>(self);
  if (!storage) return MemoryErrorOrFull();
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  g->initialised = 0;
  ComponentInstance base = nullptr;
  const OSErr err = OpenADefaultComponent(kRTPMediaPacketizerType, kRTPGenericSubType, &base);
  ComponentResult result = err;
  if (err == noErr) {
    g->base = base;
    // Makes this instance the base's target, so calls the base directs at its target arrive here.
    result = CallComponentTarget(base, self);
  }
  for (Ptr& p : g->packets) p = nullptr;
  LoadPacketizerKeys(g);
  return result;
}

ComponentResult RTPMPZORL_Close(Handle storage, ComponentInstance) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return noErr;
  rtp_base::CloseBase(g);
  DeletePacketes(storage);
  // Comes last because g points into this handle.
  DisposeHandle(storage);
  return noErr;
}

ComponentResult RTPMPZORL_CanDo(Handle storage, int16_t selector) {
  return rtp_base::CanDo(kPacketizerTables, PacketizerOf(storage), selector);
}

ComponentResult RTPMPZORL_Version(Handle) { return kPacketizerVersion; }

ComponentResult RTPMPZORL_Target(Handle storage, ComponentInstance target) {
  return rtp_base::SetTarget(PacketizerOf(storage), target);
}

ComponentResult RTPMPZORL_Initialize(Handle storage, int32_t flags) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  // The base goes first: if it fails, none of the fields below have changed.
  if (BaseCanDo(g, kRTPMPSelect::Initialize)) {
    const ComponentResult r = RTPMPInitialize(g->base, flags);
    if (r != noErr) return r;
  }
  g->builder = nullptr;
  g->maxPacketSize = kDefaultMaxPacketSize;
  g->maxPacketDuration = -1;
  AllocPacketes(storage);
  g->initialised = 1;
  LoadPacketizerKeys(g);
  return noErr;
}

ComponentResult RTPMPZORL_Reset(Handle storage, int32_t flags) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  // The size, builder and duration are kept; only the buffers are replaced, by zeroed ones.
  AllocPacketes(storage);
  return BaseCanDo(g, kRTPMPSelect::Reset) ? RTPMPReset(g->base, flags) : noErr;
}

}  // namespace zorl::apple
