/*
 * Swaps process-wide state for a log test and puts it back: the current folder, the log's
 * local-time source and the receiver's open log file. OpenLog relies on SetUp having run, because
 * LogText and LogExists look under folder_, which is the current folder only until TearDown.
 */
#include "tests/services/support/log_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"

namespace zorl::test {
namespace {

void FixedLocalTime(std::tm* now) {
  *now = std::tm{};
  now->tm_year = 2017 - 1900;
  // tm_mon counts from 0, so 2 is March, as in kStamp.
  now->tm_mon = 2;
  now->tm_mday = 5;
  now->tm_hour = 7;
  now->tm_min = 8;
  now->tm_sec = 9;
}

std::atomic<bool> g_consoleTookText{false};
std::atomic<int> g_consoleStallMs{0};

}  // namespace

bool LogFixture::StallConsoleThreadAfter(const char* text, int stallMs) {
  // Cleared before the hook goes in, so that a flag left by an earlier call cannot end the wait
  // below.
  g_consoleTookText = false;
  g_consoleStallMs = stallMs;
  receiver::SetConsolePrintPauseForTest([] {
    g_consoleTookText = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_consoleStallMs.load()));
  });
  receiver::StdOutPrint("%s", text);
  // Gives up after 10000 rounds of 1 ms, so a console thread that never takes the text yields
  // false, not a hang.
  for (int ms = 0; ms < 10000 && !g_consoleTookText; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_consoleTookText.load();
}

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
  // The folder is left here because folder_ is removed later, when the fixture is destroyed.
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
