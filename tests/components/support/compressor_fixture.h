// Loads both compressor bundles once per test program, gives each test a
// fresh key-file folder, and resets the platform's test hooks around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "tests/components/support/key_file_folder.h"

constexpr OSType kImageCompressorType = FourCharCode("imco");
constexpr OSType kZC33 = FourCharCode("ZC33");
constexpr OSType kZX33 = FourCharCode("ZX33");
constexpr OSType kBaseCodecType = FourCharCode("imdc");

// The static's initialiser runs once per program, however many tests call this. The platform's
// components are registered before the bundles load, and each bundle must bring exactly two.
inline void LoadCompressorsOnce() {
  static bool loaded = [] {
    zorl::platform::RegisterPlatformComponents();
    for (const char* path : {ZORL_COMPRESSOR_PATH, ZORL_COMPRESSOR_422_PATH}) {
      std::string error;
      auto items = zorl::platform::LoadComponentLibrary(path, &error);
      EXPECT_EQ(items.size(), 2u) << path << ": " << error;
    }
    return true;
  }();
  (void)loaded;
}

// The twelve big-endian words of a settings block.
inline std::vector<int32_t> BlockWords(Handle h) {
  std::vector<int32_t> words;
  const long size = GetHandleSize(h);
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  // Stops before a partial word, so one to three trailing bytes are ignored and an empty handle
  // gives no words.
  for (long i = 0; i + 4 <= size; i += 4)
    words.push_back(int32_t(uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]));
  return words;
}

// The reverse of BlockWords: each word is written highest byte first, so 1 becomes 00 00 00 01.
// The caller must dispose of the handle.
inline Handle BlockHandle(const std::vector<int32_t>& words) {
  Handle h = NewHandle(Size(words.size() * 4));
  auto* p = reinterpret_cast<uint8_t*>(*h);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t v = uint32_t(words[i]);
    p[4 * i] = uint8_t(v >> 24), p[4 * i + 1] = uint8_t(v >> 16), p[4 * i + 2] = uint8_t(v >> 8),
              p[4 * i + 3] = uint8_t(v);
  }
  return h;
}

class CompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCompressorsOnce();
    folder_ = std::make_unique<KeyFileFolder>();
    zorl::platform::ClearRecordedBaseCalls();
    zorl::platform::ResetBaseBehaviourForTest();
    zorl::platform::ResetDialogScript();
  }
  // A test may have closed an instance itself, so only those still open are closed. The folder is
  // removed last, once the instances are gone.
  void TearDown() override {
    for (ComponentInstance ci : opened_)
      if (IsComponentInstanceOpen(ci)) CloseComponent(ci);
    zorl::platform::FailNthAllocationForTest(0);
    zorl::platform::FailComponentResFileOpensForTest(0);
    zorl::platform::UseNullDialogBackend();
    // The message is built only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(zorl::platform::DialogScriptErrors().empty())
        << "first script error: " << zorl::platform::DialogScriptErrors().front();
    folder_.reset();
  }
  // Records the instance for closing in TearDown. A failed open fails the test without stopping
  // it, so the caller may get null.
  ComponentInstance Open(OSType subType = kZC33) {
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenADefaultComponent(kImageCompressorType, subType, &ci), noErr);
    if (ci) opened_.push_back(ci);
    return ci;
  }
  // The handle starts empty and BlockWords takes its size after the call, so the number of words
  // shows what the codec put there.
  std::vector<int32_t> SettingsOf(ComponentInstance ci) {
    Handle h = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(ci, h), noErr);
    std::vector<int32_t> words = BlockWords(h);
    DisposeHandle(h);
    return words;
  }
  const KeyFileFolder& folder() const { return *folder_; }

 private:
  std::unique_ptr<KeyFileFolder> folder_;
  std::vector<ComponentInstance> opened_;
};
