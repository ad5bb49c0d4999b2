/*
 * Resolves a component selector to a table entry and acts on it. FindDispatchEntry does the lookup
 * for both other functions: TablesCanDo only classifies the entry found, while
 * DispatchComponentCall runs its handler, answers its marker or hands the call to the base
 * component.
 */
#include "Components/component_frame/dispatch_table.h"

#include "Platform/component/component_manager.h"

namespace zorl::apple {

const DispatchEntry* FindDispatchEntry(const DispatchTables& tables, int16_t selector) {
  if (!tables.ranges || tables.rangeCount == 0) return nullptr;
  if (selector < 0) {
    const DispatchRange& negative = tables.ranges[0];
    // With a count of 5, selector -5 gives index 0 and -1 gives 4; -6 gives -1 and counts as
    // unlisted.
    const int index = int(selector) + int(negative.count);
    if (index < 0 || !negative.entries) return nullptr;
    return &negative.entries[index];
  }
  const int range = selector / 256;
  // rangeCount includes the negative list, hence the 1 taken off: with rangeCount 2, selector 255
  // passes and 256 does not.
  if (range >= int(tables.rangeCount) - 1) return nullptr;
  const DispatchRange& list = tables.ranges[range + 1];
  const int low = selector & 0xFF;
  if (low >= int(list.count) || !list.entries) return nullptr;
  return &list.entries[low];
}

bool TablesCanDo(const DispatchTables& tables, int16_t selector) {
  const DispatchEntry* e = FindDispatchEntry(tables, selector);
  return e && e->marker != EntryMarker::kDelegate && e->marker != EntryMarker::kRefused;
}

ComponentResult DispatchComponentCall(const DispatchTables& tables, ComponentParameters* params, Handle storage) {
  if (!params) return paramErr;
  const DispatchEntry* e = FindDispatchEntry(tables, params->what);
  if (e) {
    switch (e->marker) {
      case EntryMarker::kDelegate:
        // Joins the unlisted selectors at the delegation below the switch.
        break;
      case EntryMarker::kRefused:
        return badComponentSelector;
      case EntryMarker::kAccepted:
        return noErr;
      case EntryMarker::kHandler:
        if (e->procInfo == 0 || !e->handler) return badComponentSelector;
        return CallComponentFunctionWithStorageProcInfo(storage, params, e->handler, e->procInfo);
    }
  }
  return DelegateComponentCall(params, tables.baseOf ? tables.baseOf(storage) : nullptr);
}

}  // namespace zorl::apple
