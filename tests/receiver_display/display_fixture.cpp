/*
 * Gives each display test a fresh settings file, a temporary working folder, a fake clock and
 * panel line queues that need no panel thread. SetUp must run before a test uses these, and
 * TearDown leaves the folder before folder_ is destroyed. Stored parses the settings file anew on
 * each call, so a test sees what was really written.
 */
#include "tests/receiver_display/display_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "Receiver/app/startup.h"
#include "Receiver/display/decoder_panel.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"

namespace zorl::test {

void DisplayFixture::SetUp() {
  g_safeExitCalls = 0;
  prefs_ = std::make_unique<FreshPreferences>();
  previousFolder_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
  clock_ = std::make_unique<FakeClock>();
  // Panel lines queue as between InitLCD and CloseLCD, without its threads.
  using namespace receiver;
  if (!LCD_THREAD_TXT) InitializeCriticalSection(&LCD_THREAD_TXT);
  if (!LCD_THREAD) InitializeCriticalSection(&LCD_THREAD);
  EnableTxtOutThread = 1;
  LogLevel = 0;
  LCD_LINE1[0] = LCD_LINE2[0] = '\0';
  ResetCheckRefreshLCDForTest();
}

void DisplayFixture::TearDown() {
  receiver::EnableTxtOutThread = 0;
  clock_.reset();
  std::filesystem::current_path(previousFolder_);
  prefs_.reset();
}

platform::PreferenceMap DisplayFixture::Stored() const {
  const std::string bytes = ReadWholeFile(prefs_->file());
  return platform::ParsePreferences({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).values;
}

std::string DisplayFixture::StoredValue(const std::string& key) const {
  const auto values = Stored();
  auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

void DisplayFixture::NewSettings() {
  // Reset first: a plain assignment would destroy the old object only after the new one was
  // constructed.
  prefs_.reset();
  prefs_ = std::make_unique<FreshPreferences>();
}

}  // namespace zorl::test
