// Typed calls through parameter blocks, both ways.
//
// Callers: CallComponentSelector packs typed arguments into the slots of a
// parameter block and hands it to the instance's dispatcher. Components:
// ComponentThunk<Handler> is the typed thunk a selector table stores; it
// takes the arguments out of the slots again and calls the handler with the
// instance storage first. ProcInfoFor<Handler>() gives the procedure
// information word such a handler is described by (result size in bits 4-5,
// then two bits per parameter, storage first: 1 one byte, 2 two bytes,
// 3 four bytes or a pointer), so a table can check its words at compile time.
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/component/component_manager.h"
#include "Platform/component/component_types.h"

namespace zorl::platform {

template <class T>
uintptr_t ToSlot(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(value));
  } else {
    static_assert(std::is_integral_v<T>, "component parameters are integers or pointers");
    if constexpr (std::is_signed_v<T>) return static_cast<uintptr_t>(static_cast<intptr_t>(value));
    else return static_cast<uintptr_t>(value);
  }
}

template <class T>
T FromSlot(uintptr_t slot) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "component parameters are integers or pointers");
    return static_cast<T>(slot);  // keeps the parameter's own width, as the original ABI did
  }
}

template <class... A>
ComponentParameters MakeComponentParameters(int16_t what, A... args) {
  static_assert(sizeof...(A) <= kMaxComponentParameters);
  ComponentParameters p{};
  p.what = what;
  p.paramSize = uint8_t(sizeof...(A) * sizeof(uintptr_t));
  int i = 0;
  ((p.params[i++] = ToSlot(args)), ...);
  return p;
}

// Calls selector `what` of an instance with typed arguments.
template <class... A>
ComponentResult CallComponentSelector(ComponentInstance ci, int16_t what, A... args) {
  ComponentParameters p = MakeComponentParameters(what, args...);
  return CallComponent(ci, &p);
}

template <class F>
struct HandlerTraits;
template <class R, class S, class... A>
struct HandlerTraits<R (*)(S, A...)> {
  using Storage = S;
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
};

constexpr uint32_t ProcInfoSizeCode(size_t bytes, bool pointer) {
  if (pointer) return 3;
  return bytes == 1 ? 1 : bytes == 2 ? 2 : 3;
}

template <class T>
constexpr uint32_t ProcInfoCodeOf() {
  return ProcInfoSizeCode(sizeof(T), std::is_pointer_v<T>);
}

template <auto Handler>
constexpr ProcInfoType ProcInfoFor() {
  using Traits = HandlerTraits<decltype(Handler)>;
  return []<size_t... I>(std::index_sequence<I...>) {
    ProcInfoType word = 3u << 4;  // 32-bit result
    word |= ProcInfoCodeOf<typename Traits::Storage>() << 6;
    ((word |= ProcInfoCodeOf<std::tuple_element_t<I, typename Traits::Args>>() << (8 + 2 * I)), ...);
    return word;
  }(std::make_index_sequence<Traits::kArity>{});
}

template <auto Handler>
ComponentResult ComponentThunk(Handle storage, const ComponentParameters* p) {
  using Traits = HandlerTraits<decltype(Handler)>;
  if (!p || ComponentParameterCount(*p) < int(Traits::kArity)) return paramErr;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return ComponentResult(Handler(FromSlot<typename Traits::Storage>(reinterpret_cast<uintptr_t>(storage)),
                                   FromSlot<std::tuple_element_t<I, typename Traits::Args>>(p->params[I])...));
  }(std::make_index_sequence<Traits::kArity>{});
}

}  // namespace zorl::platform
