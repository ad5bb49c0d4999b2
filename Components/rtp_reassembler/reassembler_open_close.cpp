// The reassembler's life and its small handlers: Open, Close, the standard
// selectors, Initialize, Reset and the information answers.
#include "Components/component_frame/dispatch_table.h"
#include "Components/rtp_base/base_delegation.h"
#include "Components/rtp_reassembler/reassembler_globals.h"
#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

// CanDo answers from the same tables the dispatcher uses, so a handler added there is reported
// without a change here.
extern const DispatchTables kReassemblerTables;

using rtp_base::BaseCanDo;
using rtp_base::MemoryErrorOrFull;

namespace {

// The logging hook of the component's builds; it writes nothing.
void Write2Log(const char*, int32_t) {}

}  // namespace

// The incoming storage is ignored because the globals are made here. The base component is opened
// next and, last, told to target this instance, so that calls it makes on its target come here
// first.
ComponentResult RTPRssmZORL_Open(Handle, ComponentInstance self) {
  Write2Log("RTPRssmZORL_Open-ZORL3", 1);
  Handle storage = rtp_base::NewGlobals<RTPRssmZORLGlobals>(self);
  if (!storage) return MemoryErrorOrFull();
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  ComponentInstance base = nullptr;
  const OSErr err = OpenADefaultComponent(kRTPReassemblerType, kRTPGenericSubType, &base);
  // Cleared before the error check, because ClearPacketSlots in Close disposes every pointer that
  // is not null, even after a failed Open.
  for (Ptr& p : g->slots) p = nullptr;
  if (err != noErr) return err;
  g->base = base;
  return CallComponentTarget(base, self);
}

// Missing storage counts as success, since Open can fail before it has made any.
ComponentResult RTPRssmZORL_Close(Handle storage, ComponentInstance) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return noErr;
  rtp_base::CloseBase(g);
  // The slot pointers live in the storage, so the copies must go before the storage does.
  ClearPacketSlots(g, 0, kPacketSlotCount);
  DisposeHandle(storage);
  return noErr;
}

ComponentResult RTPRssmZORL_CanDo(Handle storage, int16_t selector) {
  return rtp_base::CanDo(kReassemblerTables, ReassemblerOf(storage), selector);
}

ComponentResult RTPRssmZORL_Version(Handle) { return kReassemblerVersion; }

// Not in the selector table: the base answers Target.
ComponentResult RTPRssmZORL_Target(Handle storage, ComponentInstance target) {
  return rtp_base::SetTarget(ReassemblerOf(storage), target);
}

// The base is initialized first and its error ends the call. Then a video stream handler is made
// with a placeholder size, which ComputeChunkSize replaces once a packet names another one.
ComponentResult RTPRssmZORL_Initialize(Handle storage, RTPRssmInitParams* params) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  if (BaseCanDo(g, kRTPRssmSelect::Initialize)) {
    const ComponentResult r = RTPRssmInitialize(g->base, params);
    if (r != noErr) return r;
  }
  g->reserved = 0;
  ImageDescriptionHandle desc = BuildImageDescription(g->self, kInitialWidth, kInitialHeight);
  if (!desc) {
    g->currentSize = 0;
    return MemoryErrorOrFull();
  }
  // 160 by 120 packs to 0x007800A0. Recording it keeps ComputeChunkSize from announcing the same
  // size again.
  g->currentSize = uint32_t(kInitialWidth) | uint32_t(kInitialHeight) << 16;
  const ComponentResult r = RTPRssmNewStreamHandler(g->target, FourCharCode("vide"), desc, 90000, nullptr);
  // Disposed before the result is looked at, so a refused stream handler does not leak the
  // description.
  DisposeHandle(reinterpret_cast<Handle>(desc));
  if (r != noErr) return r;
  return RTPRssmSetCapabilities(g->target, 0x00010002, int32_t(0xFFFFFFFFu));
}

// Being listed in the selector table, this answers the call itself and the base never sees it.
ComponentResult RTPRssmZORL_AdjustPacketParams(Handle, RTPRssmPacket*, int32_t) { return noErr; }

ComponentResult RTPRssmZORL_SendPacketList(Handle storage, RTPRssmPacket* packetList, const int64_t* timeValue,
                                           int32_t flags) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  return RTPRssmSendPacketList(g->base, packetList, timeValue, flags);
}

// Size questions are answered from currentSize, everything else by the base. After Reset the size
// reads as 0 by 0 until a packet announces one.
ComponentResult RTPRssmZORL_GetInfo(Handle storage, OSType selector, void* info) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  // Read by value, so the answers do not depend on the byte order.
  const int32_t width = int32_t(g->currentSize & 0xFFFF);
  const int32_t height = int32_t(g->currentSize >> 16);
  switch (selector) {
    case FourCharCode("odim"): {
      if (!info) return paramErr;
      auto* dims = static_cast<Fixed*>(info);
      // Fixed is 16.16, so a width of 160 is stored as 0x00A00000.
      dims[0] = Long2Fix(width);
      dims[1] = Long2Fix(height);
      return noErr;
    }
    // Both selectors get the whole picture, in whole pixels with the origin at 0.
    case FourCharCode("oclp"):
    case FourCharCode("orct"): {
      if (!info) return paramErr;
      auto* r = static_cast<Rect*>(info);
      r->left = 0;
      r->top = 0;
      r->right = int16_t(width);
      r->bottom = int16_t(height);
      return noErr;
    }
    default:
      return RTPRssmGetInfo(g->base, selector, info);
  }
}

ComponentResult RTPRssmZORL_HasCharacteristic(Handle storage, OSType characteristic, Boolean* hasIt) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  return RTPRssmHasCharacteristic(g->base, characteristic, hasIt);
}

ComponentResult RTPRssmZORL_Reset(Handle storage, int32_t flags) {
  RTPRssmZORLGlobals* g = ReassemblerOf(storage);
  if (!g) return paramErr;
  // No coded size equals 0, so the next packet that names one makes ComputeChunkSize announce a
  // description again, even for an unchanged size.
  g->currentSize = 0;
  // A base without a Reset of its own counts as success.
  return BaseCanDo(g, kRTPRssmSelect::Reset) ? RTPRssmReset(g->base, flags) : noErr;
}

}  // namespace zorl::apple
