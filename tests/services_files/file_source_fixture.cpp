/*
 * Adds the file source's settings and clean-up to the log fixture. The base SetUp runs first
 * because the log must open in its folder, and the base TearDown runs last so that the log file is
 * still open while the source closes.
 */
#include "tests/services_files/file_source_fixture.h"

#include <cstdlib>
#include <vector>

#include "Services/files/file_layer.h"
#include "Services/settings/settings_store.h"

namespace zorl::test {

void FileSourceFixture::SetUp() {
  LogFixture::SetUp();
  OpenLog(1);
  unsetenv(receiver::kFileServerPasswordVariable);
  receiver::SetProfInt(receiver::kConnectTimeoutSetting, kTestConnectTimeoutMs);
  receiver::SetProfInt(receiver::kReceiveTimeoutSetting, kTestReceiveTimeoutMs);
}

void FileSourceFixture::TearDown() {
  if (receiver::phttp_src) receiver::phttp_src->fclose();
  receiver::SetHttpConnectorForTest(nullptr);
  unsetenv(receiver::kFileServerPasswordVariable);
  LogFixture::TearDown();
}

std::string FileSourceFixture::ReadAll(FILE* handle, size_t itemSize) {
  std::string all;
  std::vector<char> buffer(itemSize * 16);
  for (;;) {
    const size_t items = receiver::FS_fread(buffer.data(), itemSize, 16, handle);
    all.append(buffer.data(), items * itemSize);
    // Fewer than 16 items means the end; a file of exactly 32 items takes a third read that
    // returns 0.
    if (items < 16) return all;
  }
}

}  // namespace zorl::test
