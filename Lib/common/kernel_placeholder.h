// Named placeholders for kernels that are not written yet.
//
// A slot whose kernel is still missing holds a placeholder of the slot's own
// signature. Calling it is a programming error: it reports the kernel's name
// and aborts, and it never returns a result anyone could mistake for output.
#pragma once

#include <cstddef>

[[noreturn]] void ZorlKernelMissing(const char* kernel_name);

namespace zorl {

template <std::size_t N>
struct KernelNameLiteral {
  char text[N];
  constexpr KernelNameLiteral(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <typename Signature>
struct PlaceholderKernel;

template <typename R, typename... Args>
struct PlaceholderKernel<R(Args...)> {
  template <KernelNameLiteral Name>
  static R Call(Args...) {
    ZorlKernelMissing(Name.text);
  }
};

}  // namespace zorl
