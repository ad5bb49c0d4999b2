// What the RTP packetizer and reassembler components do alike around the
// generic base component they open and hand unknown selectors to. Their
// globals G both hold `self`, `base` and `target`; everything else of
// their lives (buffers, keys, descriptions) stays in their own files.
#pragma once

#include <cstdint>

#include "Components/component_frame/dispatch_table.h"
#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple::rtp_base {

// The Memory Manager's error, or memFullErr when it reports none.
inline OSErr MemoryErrorOrFull() {
  const OSErr err = MemError();
  return err != noErr ? err : memFullErr;
}

// Whether the base component is open and answers the selector.
template <class G>
bool BaseCanDo(const G* g, int16_t selector) {
  return g->base && CallComponentCanDo(g->base, selector) != 0;
}

// Cleared globals in a new handle, made the instance's storage, with the
// instance as its own target until the base opens. Null (the caller
// answers MemoryErrorOrFull) when no handle could be made.
template <class G>
Handle NewGlobals(ComponentInstance self) {
  Handle storage = NewHandleClear(sizeof(G));
  if (!storage) return nullptr;
  G* g = reinterpret_cast<G*>(*storage);
  g->self = self;
  g->target = self;
  SetComponentInstanceStorage(self, storage);
  return storage;
}

// Closes the base component, if one is open.
template <class G>
void CloseBase(G* g) {
  if (g->base) CloseComponent(g->base);
  g->base = nullptr;
}

// CanDo: the component's own selectors, then those of its base.
template <class G>
ComponentResult CanDo(const DispatchTables& tables, const G* g, int16_t selector) {
  if (TablesCanDo(tables, selector)) return 1;
  return g && g->base ? CallComponentCanDo(g->base, selector) : 0;
}

// Target: kept when no base is open, otherwise only once the base took it.
template <class G>
ComponentResult SetTarget(G* g, ComponentInstance target) {
  if (!g) return paramErr;
  if (!g->base) {
    g->target = target;
    return noErr;
  }
  const ComponentResult r = ComponentSetTarget(g->base, target);
  if (r == noErr) g->target = target;
  return r;
}

}  // namespace zorl::apple::rtp_base
