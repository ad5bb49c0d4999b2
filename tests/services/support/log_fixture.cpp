#include "tests/services/support/log_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"

namespace zorl::test {
namespace {

void FixedLocalTime(std::tm* now) {
  *now = std::tm{};
  now->tm_year = 2017 - 1900;
  now->tm_mon = 2;
  now->tm_mday = 5;
  now->tm_hour = 7;
  now->tm_min = 8;
  now->tm_sec = 9;
}

}  // namespace

void LogFixture::SetUp() {
  previousFolder_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
  receiver::SetLogLocalTimeForTest(FixedLocalTime);
}

void LogFixture::TearDown() {
  receiver::CloseLCD();
  if (receiver::LogFile) std::fclose(receiver::LogFile);
  receiver::LogFile = nullptr;
  receiver::LogLevel = 0;
  receiver::SetLogLocalTimeForTest(nullptr);
  std::filesystem::current_path(previousFolder_);
}

std::string LogFixture::OpenLog(int level, int index) {
  receiver::SetProfInt("LOG", level);
  StdoutCapture out;
  receiver::InitLog(index);
  return out.Finish();
}

std::string LogFixture::LogText(const std::string& name) const { return ReadWholeFile(folder_.path() + "/" + name); }

bool LogFixture::LogExists(const std::string& name) const {
  return std::filesystem::exists(folder_.path() + "/" + name);
}

}  // namespace zorl::test
