// Selector tables of a component and the dispatcher that walks them.
//
// A component keeps its selectors in constant range lists: entry 0 of its
// range table (`cdhRangeDispatch`) lists the negative, standard selectors
// -n to -1; entry k + 1 lists the selectors k * 256 up. Each list entry holds
// a handler, written as a typed thunk, and the procedure information word
// that describes the handler's parameters. The word stays data; DispatchEntry
// checks at compile time that it agrees with the handler on the parameter
// count and the result size, so a table cannot call a handler with the
// wrong arguments. Three marker entries stand for no handler: delegated
// (handler 0), refused (-1) and accepted without work (-2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Platform/component/component_call.h"
#include "Platform/component/component_types.h"

namespace zorl::apple {

enum class EntryMarker : int32_t {
  kHandler = 1,
  kDelegate = 0,   // not listed: the base component answers
  kRefused = -1,   // answered with badComponentSelector
  kAccepted = -2,  // answered with 0 without work
};

struct DispatchEntry {
  EntryMarker marker;
  ComponentFunctionUPP handler;
  ProcInfoType procInfo;
};

struct DispatchRange {
  uint16_t count;
  const DispatchEntry* entries;  // null when count is 0
};

// The base component a storage delegates to; null storage gives null.
using BaseComponentOf = ComponentInstance (*)(Handle storage);

struct DispatchTables {
  const DispatchRange* ranges;  // cdhRangeDispatch: [0] negative, [k + 1] range k
  uint16_t rangeCount;          // entries of `ranges`, the negative one included
  BaseComponentOf baseOf;
};

// ---- Procedure information words ----
constexpr uint32_t ProcInfoResultCode(ProcInfoType word) { return (word >> 4) & 3u; }
// Parameters the word describes, storage included: the two-bit codes from
// bit 6 on, up to the first empty one.
constexpr int ProcInfoParameterCount(ProcInfoType word) {
  int n = 0;
  for (int shift = 6; shift < 32 && ((word >> shift) & 3u) != 0; shift += 2) ++n;
  return n;
}

template <auto Handler, ProcInfoType Word>
constexpr DispatchEntry Listed() {
  constexpr ProcInfoType own = zorl::platform::ProcInfoFor<Handler>();
  static_assert(ProcInfoParameterCount(Word) == ProcInfoParameterCount(own),
                "procedure information names another parameter count than the handler takes");
  static_assert(ProcInfoResultCode(Word) == ProcInfoResultCode(own),
                "procedure information names another result size than the handler gives");
  return DispatchEntry{EntryMarker::kHandler, &zorl::platform::ComponentThunk<Handler>, Word};
}

constexpr DispatchEntry Delegated() { return DispatchEntry{EntryMarker::kDelegate, nullptr, 0}; }
constexpr DispatchEntry Refused() { return DispatchEntry{EntryMarker::kRefused, nullptr, 0}; }
constexpr DispatchEntry Accepted(ProcInfoType word) { return DispatchEntry{EntryMarker::kAccepted, nullptr, word}; }

struct SelectorEntry {
  int16_t selector;
  DispatchEntry entry;
};

// A range list of N entries for the selectors first .. first + N - 1 (for
// the negative list, first is -N): the entries given, every other one
// delegated. A selector outside the list stops the compilation.
template <size_t N>
constexpr std::array<DispatchEntry, N> RangeList(int first, std::initializer_list<SelectorEntry> listed) {
  std::array<DispatchEntry, N> list{};
  for (DispatchEntry& e : list) e = Delegated();
  for (const SelectorEntry& s : listed) {
    const int index = int(s.selector) - first;
    if (index < 0 || index >= int(N)) throw "selector outside its range list";
    list[size_t(index)] = s.entry;
  }
  return list;
}

// ---- Walking the tables ----
// The entry the tables hold for a selector; null when the selector lies
// outside every list (delegated).
const DispatchEntry* FindDispatchEntry(const DispatchTables& tables, int16_t selector);

// True when the tables list a handler for the selector that is not a
// delegation or a refusal (accepted-without-work entries count).
bool TablesCanDo(const DispatchTables& tables, int16_t selector);

// The dispatcher's steps: look the selector up, run its handler, answer a
// marker, or delegate to the storage's base component.
ComponentResult DispatchComponentCall(const DispatchTables& tables, ComponentParameters* params, Handle storage);

}  // namespace zorl::apple
