// The frame-stack thread and the frame hand-off on two threads, fed from a
// recording's packets by a third, as the receive, frame-stack and decoder
// threads run: every frame comes out once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "Lib/packet/packetizer.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/recording_builder.h"
#include "tests/support/wire_kit/recording_reader.h"
#include "tests/support/wire_kit/video_packets.h"
#include "tests/transport/support/assembly_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;
using wire::Packet;

TEST_F(AssemblyTest, HandOffOnItsOwnThreadGivesEveryFrameOnceAndInOrder) {
  std::mt19937 rng(11);
  constexpr int kFrames = 16;
  std::vector<Bytes> frames;
  std::vector<wire::RecordingRecord> records;
  uint16_t seq = 1;
  packetizer_seed = 0;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(MakeTestFrame(f == 0, 352, 64, 0, rng));
    wire::VideoPacketSpec spec;
    spec.first_seq = seq;
    spec.timestamp = 100 + 40 * uint32_t(f);
    spec.max_packet_bytes = 300;
    for (const Packet& p : wire::VideoPackets(frames.back(), spec)) records.push_back(wire::PacketRecord(wire::BuildPacket(p)));
    seq = uint16_t(records.size() + 1);
  }
  Bytes file = wire::RecordingFile({}, records);
  auto recording = wire::ParseRecording(file);
  ASSERT_TRUE(recording && recording->header_valid);

  if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  EndOfVideoFile = 0;
  NETWORK_JITTER = 5;
  FramesToPrebuffer = 2;
  BYTES_PREBUFFER = 1000000000;  // the packet reserve stays until the end
  EncoderDelay = 0.08f;          // a rebuffer completes on two frames' time
  meta_data_CRC = 0;
  FirstRebufferAfterCRC = 1;
  NeedRebuffer = 1;
  LastIDReceived = 0;
  ResetVideoTimeoutForTest();
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      AdvanceTestClock(1);
      SetEvent(SystemTimerEvent.load());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  hCheckFrame = CreateThread(nullptr, 65536, CheckFrameStackThread, nullptr, 0, nullptr);
  ASSERT_NE(hCheckFrame.load(), nullptr);
  std::thread receiver([&] {
    size_t half = recording->records.size() / 2;
    for (size_t i = 0; i < recording->records.size(); ++i) {
      // Half the stream fills the ring and leaves enough behind it for the
      // prebuffer to complete; the rest follows once frames flow.
      if (i == half) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (NeedRebuffer != 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      auto p = wire::SplitPacket(recording->records[i].body);
      File(*p);
      LastIDReceived = p->header.seq;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The end of the recording: the rest of the buffer and of the ring go.
    EndOfVideoFile = 1;
    NeedRebuffer = 0;
  });

  std::vector<Bytes> got;
  auto out = std::make_unique<FrameType>();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < frames.size() && std::chrono::steady_clock::now() < deadline) {
    ReadFrame_NonBlock(out.get(), nullptr, nullptr);
    if (out->videoBytes > 0) got.push_back(Bytes(out->slices[0], out->slices[0] + out->videoBytes));
  }
  receiver.join();
  // The handle first: once asked to quit, the thread clears it on its way out.
  HANDLE thread = hCheckFrame.load();
  m_bQuit = 1;
  while (hCheckFrame.load() != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CloseHandle(thread);
  stop = true;
  ticker.join();
  m_bQuit = 0;

  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(got[i], frames[i]) << "frame " << i;
  EXPECT_EQ(stackFramesAvailable.load(), 0);
  EXPECT_TRUE(LogHas("Rebuffer done."));
}

}  // namespace
}  // namespace zorl::transport_test
