// Loads the toy components once per test program and resets the platform's
// test hooks around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "tests/platform_component/toys/toy_codec.h"

inline void LoadToysOnce() {
  // The static's initializer runs once per process, on the first call, so later tests reuse what
  // was registered and loaded then.
  static bool loaded = [] {
    zorl::platform::RegisterPlatformComponents();
    for (const char* path : {ZORL_TOY_FULL_PATH, ZORL_TOY_DECODER_PATH}) {
      std::string error;
      auto items = zorl::platform::LoadComponentLibrary(path, &error);
      EXPECT_EQ(items.size(), 1u) << error;
    }
    return true;
  }();
  (void)loaded;
}

class ToyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadToysOnce();
    zorl::platform::ClearRecordedBaseCalls();
    zorl::platform::ResetBaseBehaviourForTest();
    zorl::platform::ResetDialogScript();
  }
  void TearDown() override {
    // Undone here and not at the end of a test body, so that a test stopped early by a failed
    // ASSERT cannot pass its hooks on to the next one.
    zorl::platform::FailNthAllocationForTest(0);
    zorl::platform::UseNullDialogBackend();
    // The message is evaluated only when the expectation fails, that is when the list has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(zorl::platform::DialogScriptErrors().empty())
        << "first script error: " << zorl::platform::DialogScriptErrors().front();
  }
  static ComponentInstance OpenToy(OSType subType) {
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenADefaultComponent(FourCharCode("imdc"), subType, &ci), noErr);
    return ci;
  }
};
