// Surroundings of a file-source test: fresh settings, a log file in a fresh
// folder, no password in the environment, short time-outs, and the source
// closed at the end.
#pragma once

#include <cstdio>
#include <string>

#include "tests/services/support/log_fixture.h"

namespace zorl::test {

inline constexpr int kTestReceiveTimeoutMs = 500;
inline constexpr int kTestConnectTimeoutMs = 500;

class FileSourceFixture : public LogFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Reads items of itemSize until a short read; the bytes of the complete
  // items.
  static std::string ReadAll(FILE* handle, size_t itemSize = 1000);
};

}  // namespace zorl::test
