// Surroundings of a test of the receiver's configuration: fresh settings, a
// fresh current folder (log file, side files), MemoryMux ready, and the
// program itself for the runs that end the process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/prefs/preferences_file.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::test {

// What a run of the transport-decoder program left behind.
struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the program in folder with the given arguments (argv[0] is added),
// ZORL_PREFS pointing at prefs and the extra environment entries set.
ProgramRun RunTransportDecoder(const std::vector<std::string>& args, const std::string& folder,
                               const std::string& prefs, const std::vector<std::string>& environment = {});

// The same in steps, for a test that acts on the running program: Start
// returns its process id (alarmSeconds > 0 kills a program that runs
// longer, which then reads as status -1); RunningOutput is its standard
// output so far; Finish waits for the end.
int StartTransportDecoder(const std::vector<std::string>& args, const std::string& folder, const std::string& prefs,
                          const std::vector<std::string>& environment = {}, unsigned alarmSeconds = 0);
std::string RunningOutput(const std::string& folder);
ProgramRun FinishTransportDecoder(int pid, const std::string& folder);

class ReceiverFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes settings before the code under test reads them.
  void Seed(const platform::PreferenceMap& values) const;
  // What the settings file holds now.
  platform::PreferenceMap Stored() const;
  // Calls InitDecoredParams with "transport-decoder" and args; returns what
  // it printed.
  std::string Init(const std::vector<std::string>& args);
  std::string InFolder(const std::string& name) const { return folder_.path() + "/" + name; }
  // Starts over with an empty settings file.
  void NewSettings();
  const std::string& SettingsFile() const { return prefs_->file(); }

  TempFolder folder_;

 private:
  std::unique_ptr<FreshPreferences> prefs_;
  std::string previousFolder_;
};

}  // namespace zorl::test
