// A kernel under test with the name it reports in parameterised tests, so
// one table of cases can run against the portable kernel and every
// processor form of the same slot.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zorl::test {

template <typename Fn>
struct Kernel {
  const char* name;
  Fn fn;
};

template <typename Fn>
void PrintTo(const Kernel<Fn>& k, std::ostream* os) {
  *os << k.name;
}

// Test-name generator for INSTANTIATE_TEST_SUITE_P: the kernel's name.
template <typename P>
std::string KernelName(const testing::TestParamInfo<P>& info) {
  return info.param.name;
}

}  // namespace zorl::test
