// Surroundings of the display-road tests: fresh settings, a stand-in for the
// shutdown that only counts, the panel lines ready to queue without the
// panel's threads, and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/prefs/preferences_file.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::test {

// How often SafeExit was called since the fixture's start.
extern int g_safeExitCalls;

class DisplayFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What the settings file holds now.
  platform::PreferenceMap Stored() const;
  // The stored value of a key, "" when absent.
  std::string StoredValue(const std::string& key) const;
  // Starts over with an empty settings file.
  void NewSettings();

  std::unique_ptr<FreshPreferences> prefs_;
  TempFolder folder_;
  std::unique_ptr<FakeClock> clock_;

 private:
  std::string previousFolder_;
};

}  // namespace zorl::test
