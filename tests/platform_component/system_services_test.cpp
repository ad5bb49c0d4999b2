/*
 * Checks that an unknown Gestalt selector is refused without touching the caller's answer, and
 * that a thousand successive Microseconds readings, joined from their 32-bit halves, start above
 * zero and never decrease.
 */
#include <gtest/gtest.h>

#include "Platform/component/system_services.h"

namespace {

TEST(SystemServices, GestaltFailsAndLeavesTheAnswerAlone) {
  long answer = 0x1234;
  EXPECT_EQ(Gestalt(FourCharCode("ppcf"), &answer), gestaltUndefSelectorErr);
  EXPECT_EQ(answer, 0x1234);
}

TEST(SystemServices, MicrosecondsNeverGoBack) {
  auto value = [] {
    UnsignedWide w{};
    Microseconds(&w);
    return (uint64_t(w.hi) << 32) | w.lo;
  };
  uint64_t last = value();
  EXPECT_GT(last, 0u);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = value();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
