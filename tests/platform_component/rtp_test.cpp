// The recording packet builder and the generic reassembler, driven the way
// the packetizer and reassembler components drive them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/component/component_call.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/component/rtp.h"
#include "Platform/mac/memory_manager.h"

namespace {

using zorl::platform::FromSlot;

// Opens a fresh builder for each test, so logs and injected failures do not carry over.
// Registration runs again with each SetUp and so must tolerate being repeated in one process.
class PacketBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    zorl::platform::RegisterPlatformComponents();
    ASSERT_EQ(OpenADefaultComponent(kRTPPacketBuilderType, kRTPGenericSubType, &pb), noErr);
  }
  void TearDown() override { CloseComponent(pb); }

  // One group of two packets, as a packetizer sends a frame: 5 calls per
  // packet group plus 3 per packet.
  std::vector<ComponentResult> SendFrame() {
    // Results are collected in call order and a failure does not stop the sequence, so there are
    // always 1 + 2 * 3 + 1 = 8 entries and call k is at index k - 1.
    std::vector<ComponentResult> r;
    RTPPacketGroupRef group = nullptr;
    r.push_back(RTPPBBeginPacketGroup(pb, 0, 9000, &group));
    const uint8_t bytes[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int i = 0; i < 2; ++i) {
      RTPPacketRef packet = nullptr;
      r.push_back(RTPPBBeginPacket(pb, 0, group, 1200, &packet));
      r.push_back(RTPPBAddPacketLiteralData(pb, 0, group, packet, bytes[i], 3, nullptr));
      // Only the second packet carries a duration, 40, so a test can see that durations are kept
      // per packet and not per group.
      r.push_back(RTPPBEndPacket(pb, 1, group, packet, 0, i == 1 ? 40 : 0));
    }
    r.push_back(RTPPBEndPacketGroup(pb, 0x10000, group));
    return r;
  }

  ComponentInstance pb = nullptr;
};

TEST_F(PacketBuilder, RecordsGroupsPacketsDataAndFlags) {
  for (ComponentResult r : SendFrame()) EXPECT_EQ(r, noErr);
  const auto log = zorl::platform::PacketBuilderLogOf(pb);
  ASSERT_EQ(log.groups.size(), 1u);
  const auto& g = log.groups[0];
  EXPECT_EQ(g.timeStamp, 9000u);
  EXPECT_TRUE(g.ended);
  EXPECT_EQ(g.endFlags, 0x10000);
  ASSERT_EQ(g.packets.size(), 2u);
  EXPECT_EQ(g.packets[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(g.packets[1].data, (std::vector<uint8_t>{4, 5, 6}));
  for (const auto& p : g.packets) {
    EXPECT_EQ(p.mediaDataLength, 1200u);
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.endFlags, 1);
  }
  EXPECT_EQ(g.packets[0].duration, 0u);
  EXPECT_EQ(g.packets[1].duration, 40u);
  EXPECT_EQ(log.calls.size(), 8u);
}

TEST_F(PacketBuilder, InjectedFailureIsReturnedAtTheChosenCall) {
  const char* names[] = {"BeginPacketGroup", "BeginPacket", "AddPacketLiteralData", "EndPacket",
                         "BeginPacket", "AddPacketLiteralData", "EndPacket", "EndPacketGroup"};
  for (int k = 1; k <= 8; ++k) {
    ComponentInstance builder = nullptr;
    ASSERT_EQ(OpenADefaultComponent(kRTPPacketBuilderType, kRTPGenericSubType, &builder), noErr);
    // SendFrame works on the member pb, so the new builder is swapped in for this pass and the
    // fixture's own is parked in builder. The swap at the end of the pass reverses this, so that
    // the new one is closed and TearDown still finds the original.
    std::swap(builder, pb);
    zorl::platform::FailPacketBuilderCallForTest(pb, k, -50);
    const auto results = SendFrame();
    EXPECT_EQ(results[size_t(k - 1)], -50) << "call " << k;
    const auto log = zorl::platform::PacketBuilderLogOf(pb);
    // All 8 attempts are logged even when the very first call fails. Only the chosen entry may
    // carry the word failed.
    ASSERT_EQ(log.calls.size(), 8u);
    EXPECT_EQ(log.calls[size_t(k - 1)], std::string(names[k - 1]) + " failed");
    for (int i = 0; i < 8; ++i) {
      if (i == k - 1) continue;
      EXPECT_EQ(log.calls[size_t(i)].find(" failed"), std::string::npos) << k << ' ' << i;
    }
    std::swap(builder, pb);
    CloseComponent(builder);
  }
}

TEST_F(PacketBuilder, RefusesUnknownGroupsAndPackets) {
  RTPPacketGroupRef group = nullptr;
  RTPPacketRef packet = nullptr;
  const uint8_t byte = 0;
  EXPECT_EQ(RTPPBBeginPacket(pb, 0, reinterpret_cast<RTPPacketGroupRef>(uintptr_t(7)), 100, &packet), paramErr);
  ASSERT_EQ(RTPPBBeginPacketGroup(pb, 0, 1, &group), noErr);
  // The group is genuine here and only the packet reference is made up, so this exercises the
  // packet check separately from the group check above.
  EXPECT_EQ(RTPPBAddPacketLiteralData(pb, 0, group, reinterpret_cast<RTPPacketRef>(uintptr_t(1)), &byte, 1, nullptr),
            paramErr);
  ASSERT_EQ(RTPPBEndPacketGroup(pb, 0, group), noErr);
  EXPECT_EQ(RTPPBBeginPacket(pb, 0, group, 100, &packet), paramErr) << "the group has ended";
}

// A test reassembler: announces a description at Initialize, asks for a
// chunk when a packet's first byte is 1 (the frame's last packet) and fills
// it with the payloads it has kept.
struct TestReassembler {
  ComponentInstance self = nullptr;
  // Opened in Open and closed in Close by this record. Selectors that the dispatcher does not
  // handle itself are passed on to it.
  ComponentInstance base = nullptr;
  // Payload bytes of the current frame that have not yet gone into a chunk. They carry over from
  // one packet list to the next.
  std::vector<uint8_t> kept;
  std::vector<size_t> listLengths;
};

uint8_t* PayloadOf(const RTPRssmPacket* p) { return p->streamBuffer->rptr + p->transportHeaderLength; }

ComponentResult TestReassemblerDispatch(ComponentParameters* params, Handle storage) {
  // The storage handle is really a plain pointer to the record, so it must not be used as a Memory
  // Manager handle. It may be null, which the Close and default cases allow for.
  auto* r = reinterpret_cast<TestReassembler*>(storage);
  const uintptr_t* a = params->params;
  switch (params->what) {
    case kComponentOpenSelect: {
      auto* fresh = new TestReassembler;
      fresh->self = FromSlot<ComponentInstance>(a[0]);
      SetComponentInstanceStorage(fresh->self, reinterpret_cast<Handle>(fresh));
      const OSErr err = OpenADefaultComponent(kRTPReassemblerType, kRTPGenericSubType, &fresh->base);
      // Targeting the base at this instance lets calls that the base makes on its target come back
      // to this dispatcher.
      return err ? err : CallComponentTarget(fresh->base, fresh->self);
    }
    case kComponentCloseSelect:
      if (r && r->base) CloseComponent(r->base);
      delete r;
      return noErr;
    case kRTPRssmSelect::Initialize: {
      auto desc = reinterpret_cast<SampleDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
      (*desc)->idSize = sizeof(ImageDescription);
      (*desc)->cType = FourCharCode("ZC33");
      (*desc)->width = 160;
      // The call goes to the instance itself. This dispatcher has no case for it, so the default
      // branch delegates it to the base, which collects the description.
      ComponentResult res = RTPRssmNewStreamHandler(r->self, FourCharCode("vide"), desc, 90000, nullptr);
      // Disposed of before the result is examined, so that both outcomes free it.
      DisposeHandle(reinterpret_cast<Handle>(desc));
      return res ? res : RTPRssmSetCapabilities(r->self, 0x00010002, -1);
    }
    case kRTPRssmSelect::ComputeChunkSize: {
      auto* list = FromSlot<RTPRssmPacket*>(a[0]);
      // The total starts from what earlier lists left in kept, because this list has not been
      // copied yet. With 3 + 2 bytes kept and a new packet of 2, the chunk size is 7.
      size_t n = 0, bytes = r->kept.size();
      bool last = false;
      for (auto* p = list; p; p = p->next, ++n) {
        bytes += p->dataLength;
        // Overwritten for each packet, so the last one in the list decides. It reads the first
        // payload byte, so a packet must not be empty.
        last = PayloadOf(p)[0] == 1;
      }
      r->listLengths.push_back(n);
      *FromSlot<uint32_t*>(a[2]) = last ? uint32_t(bytes) : 0;
      return noErr;
    }
    case kRTPRssmSelect::CopyDataToChunk: {
      for (auto* p = FromSlot<RTPRssmPacket*>(a[0]); p; p = p->next)
        r->kept.insert(r->kept.end(), PayloadOf(p), PayloadOf(p) + p->dataLength);
      const uint32_t max = FromSlot<uint32_t>(a[1]);
      auto* chunk = FromSlot<SHChunkRecord*>(a[2]);
      // A maximum of 0 means that the frame is not complete. The payloads were already added to
      // kept above and wait there for the next list.
      if (max == 0) return noErr;
      // Together the two checks ensure that the kept bytes fit: they must not exceed max, and the
      // chunk must have room for max.
      if (r->kept.size() > max || chunk->dataSize < max) return paramErr;
      std::memcpy(chunk->dataPtr, r->kept.data(), r->kept.size());
      // Emptied only after the copy, so the next frame starts without bytes from this one.
      r->kept.clear();
      return noErr;
    }
    default:
      return DelegateComponentCall(params, r ? r->base : nullptr);
  }
}

class GenericReassembler : public ::testing::Test {
 protected:
  void SetUp() override {
    zorl::platform::RegisterPlatformComponents();
    // Static, so the component is registered once per process although SetUp runs for each test.
    static Component c = RegisterComponentRoutine({kRTPReassemblerType, FourCharCode("test"), 0, 0, 0},
                                                  "test reassembler", TestReassemblerDispatch, nullptr);
    ASSERT_EQ(OpenAComponent(c, &rssm), noErr);
    RTPRssmInitParams init{};
    ASSERT_EQ(RTPRssmInitialize(rssm, &init), noErr);
  }
  void TearDown() override { CloseComponent(rssm); }
  ComponentInstance rssm = nullptr;
};

TEST_F(GenericReassembler, CollectsAnnouncedDescriptionsAndCapabilities) {
  const auto out = zorl::platform::ReassemblerOutputFor(rssm);
  ASSERT_EQ(out.descriptions.size(), 1u);
  ASSERT_EQ(out.descriptions[0].size(), 86u);
  // The description was disposed of inside Initialize, so what is read here is a copy that the
  // base made. Copying it into d avoids reading the record through a byte pointer.
  ImageDescription d;
  std::memcpy(&d, out.descriptions[0].data(), sizeof d);
  EXPECT_EQ(d.cType, FourCharCode("ZC33"));
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(out.capabilityFlags, 0x00010002);
  EXPECT_EQ(out.capabilityMask, -1);
}

TEST_F(GenericReassembler, DeliversListsOnePacketEachAndCollectsChunks) {
  // A frame of three packets, then a frame of one.
  const std::vector<std::vector<uint8_t>> packets = {{0, 10, 11}, {0, 20}, {1, 30}, {1, 40, 41, 42}};
  for (const auto& p : packets) ASSERT_EQ(zorl::platform::DeliverPacketList(rssm, {p}), noErr);
  const auto out = zorl::platform::ReassemblerOutputFor(rssm);
  // The first two packets start with 0 and ask for no chunk. The third completes the frame with 3
  // + 2 + 2 = 7 bytes, and the fourth is a frame of its own with 4.
  EXPECT_EQ(out.chunkSizes, (std::vector<uint32_t>{0, 0, 7, 4}));
  ASSERT_EQ(out.chunks.size(), 2u);
  EXPECT_EQ(out.chunks[0], (std::vector<uint8_t>{0, 10, 11, 0, 20, 1, 30}));
  EXPECT_EQ(out.chunks[1], (std::vector<uint8_t>{1, 40, 41, 42}));
}

TEST_F(GenericReassembler, DeliversListsAsTheTestGroupsThem) {
  ASSERT_EQ(zorl::platform::DeliverPacketList(rssm, {{0, 1}, {0, 2}, {1, 3}}, 16), noErr);
  auto* r = reinterpret_cast<TestReassembler*>(GetComponentInstanceStorage(rssm));
  // One delivery of three packets must reach ComputeChunkSize as a single list of three, not as
  // three lists of one. The record is read straight from the instance's storage, which stays valid
  // until rssm closes.
  EXPECT_EQ(r->listLengths, std::vector<size_t>{3});
  const auto out = zorl::platform::ReassemblerOutputFor(rssm);
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0], (std::vector<uint8_t>{0, 1, 0, 2, 1, 3}));
  EXPECT_EQ(zorl::platform::DeliverPacketList(rssm, {}), paramErr);
}

}  // namespace
