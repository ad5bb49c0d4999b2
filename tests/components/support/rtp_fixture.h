// The compressor and decompressor bundles loaded together, with helpers to
// drive their RTP packetizer and reassembler through the Component Manager.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/component/rtp.h"
#include "Platform/mac/memory_manager.h"
#include "tests/components/support/decompressor_fixture.h"
#include "tests/components/support/key_file_folder.h"

namespace zorl::test {

// Loads the component bundles once per process and gives each RTP test a clean state around them.
// The fixture opens packetizers, packet builders and reassemblers, records every instance it
// opens, and closes the remaining ones when the test ends. The free helpers push a sample into a
// packetizer and pull the plain bytes out of a built group. Registrations outlive a single test,
// while the settings folder, recorded calls and dialog script start afresh each time.
inline void LoadRtpBundlesOnce() {
  static bool loaded = [] {
    LoadDecompressorsOnce();
    for (const char* path : {ZORL_COMPRESSOR_PATH, ZORL_COMPRESSOR_422_PATH}) {
      std::string error;
      auto items = zorl::platform::LoadComponentLibrary(path, &error);
      EXPECT_EQ(items.size(), 2u) << path << ": " << error;
    }
    return true;
  }();
  (void)loaded;
}

using Bytes = std::vector<uint8_t>;

class RtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadRtpBundlesOnce();
    folder_ = std::make_unique<KeyFileFolder>();
    zorl::platform::ClearRecordedBaseCalls();
    zorl::platform::ResetBaseBehaviourForTest();
    zorl::platform::ResetDialogScript();
  }
  void TearDown() override {
    // Last opened is closed first, so a builder goes before the packetizer that was given it.
    // Instances the test has already closed are skipped rather than closed twice.
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
      if (IsComponentInstanceOpen(*it)) CloseComponent(*it);
    zorl::platform::FailNthAllocationForTest(0);
    zorl::platform::FailComponentResFileOpensForTest(0);
    zorl::platform::UseNullDialogBackend();
    EXPECT_TRUE(zorl::platform::DialogScriptErrors().empty());
    // Released last, so ZORL_QT_DIR still names the test's folder while the instances above are
    // closing.
    folder_.reset();
  }
  ComponentInstance OpenKind(OSType type, OSType subType) {
    ComponentInstance ci = nullptr;
    // A failed open is reported but does not stop the test: the caller gets null, and nothing is
    // recorded for TearDown.
    EXPECT_EQ(OpenADefaultComponent(type, subType, &ci), noErr);
    if (ci) opened_.push_back(ci);
    return ci;
  }
  // An initialised packetizer with its own recording builder.
  ComponentInstance Packetizer(OSType codecType, ComponentInstance* builder) {
    // Both instances belong to the fixture; the caller gets the builder through the pointer, to
    // read what the packetizer wrote, and must not pass null for it.
    ComponentInstance mp = OpenKind(kRTPMediaPacketizerType, codecType);
    *builder = OpenKind(kRTPPacketBuilderType, kRTPGenericSubType);
    EXPECT_EQ(RTPMPInitialize(mp, 0), noErr);
    EXPECT_EQ(RTPMPSetPacketBuilder(mp, *builder), noErr);
    return mp;
  }
  ComponentInstance Reassembler(OSType codecType) {
    ComponentInstance rssm = OpenKind(kRTPReassemblerType, codecType);
    RTPRssmInitParams init{};
    EXPECT_EQ(RTPRssmInitialize(rssm, &init), noErr);
    return rssm;
  }
  const KeyFileFolder& folder() const { return *folder_; }

 private:
  std::unique_ptr<KeyFileFolder> folder_;
  std::vector<ComponentInstance> opened_;
};

// Hands over the whole sample in one call by pointer, without a copy, so the vector must stay
// alive and unchanged for as long as the packetizer may read it.
inline ComponentResult SendSample(ComponentInstance mp, const Bytes& sample, uint32_t timeStamp = 0,
                                  uint32_t duration = 0) {
  RTPMPSampleDataParams p{};
  p.timeStamp = timeStamp;
  p.duration = duration;
  p.dataLength = uint32_t(sample.size());
  p.data = sample.data();
  // Starts at a value the call should not leave behind: the check for 0 below then proves that the
  // packetizer wrote the flags itself.
  int32_t flags = -1;
  const ComponentResult r = RTPMPSetSampleData(mp, &p, &flags);
  EXPECT_EQ(flags, 0);
  return r;
}

// The packets of a built group, bytes only.
inline std::vector<Bytes> PacketsOf(const zorl::platform::BuiltGroup& g) {
  std::vector<Bytes> out;
  for (const auto& p : g.packets) out.push_back(p.data);
  return out;
}

}  // namespace zorl::test
