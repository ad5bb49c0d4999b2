// The frame-stack thread running on its own while packets are filed and
// entries are taken from the ring, as the receive and decoder threads do.
#include <gtest/gtest.h>

#include "Transport/metadata/slice_layout_check.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "Lib/packet/packetizer.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/video_packets.h"
#include "tests/transport/support/assembly_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;
using wire::Packet;

class FrameStackThread : public AssemblyTest {
 protected:
  void SetUp() override {
    AssemblyTest::SetUp();
    if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    // The small bands stand for those of an announced 720-line picture: a
    // sliced stream that announces no size is judged by its first frame,
    // and bands this small make no layout the receiver plays.
    NoteAnnouncedPictureSize(1280, 720);
  }
};

TEST_F(FrameStackThread, EntriesOfARunningThreadEqualTheFramesPacketized) {
  std::mt19937 rng(7);
  Enable2Slice = 4;
  constexpr int kFrames = 12;
  std::vector<std::vector<Bytes>> frames;
  std::vector<Packet> stream;
  uint16_t seq = 1;
  packetizer_seed = 0;
  for (int f = 0; f < kFrames; ++f) {
    frames.emplace_back();
    for (int s = 0; s < 4; ++s) {
      frames.back().push_back(MakeTestFrame(f == 0, 352, 64, 0, rng));
      wire::VideoPacketSpec spec;
      spec.first_seq = seq;
      spec.timestamp = 100 + 40 * uint32_t(f);
      spec.slice_count = 4;
      spec.slice_index = s;
      spec.max_packet_bytes = 400;
      std::vector<Packet> p = wire::VideoPackets(frames.back().back(), spec);
      seq = uint16_t(seq + p.size());
      stream.insert(stream.end(), p.begin(), p.end());
    }
  }

  // The recording ends once its last packet is filed, as the reader marks
  // it: before that an empty buffer is a pause, not the end.
  EndOfVideoFile = 0;
  hCheckFrame = CreateThread(nullptr, 65536, CheckFrameStackThread, nullptr, 0, nullptr);
  ASSERT_NE(hCheckFrame.load(), nullptr);
  std::thread receiver([&] {
    for (const Packet& p : stream) File(p);
    EndOfVideoFile = 1;
  });

  // The decoder's side: take entries as they come (the ring holds only a
  // few), waking the thread as the hand-off does.
  std::vector<Handed> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < size_t(kFrames) && std::chrono::steady_clock::now() < deadline) {
    EnterCriticalSection(&DTHRAED);
    if (stackFramesAvailable > 0) {
      got.push_back(Copy(FrameStack[stackReadIndex], 4));
      --stackFramesAvailable;
      stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    }
    LeaveCriticalSection(&DTHRAED);
    SetEvent(SystemTimerEvent.load());
    std::this_thread::yield();
  }
  receiver.join();

  // The handle first: once asked to quit, the thread clears it on its way out.
  HANDLE thread = hCheckFrame.load();
  m_bQuit = 1;
  while (hCheckFrame.load() != nullptr) {
    SetEvent(SystemTimerEvent.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CloseHandle(thread);
  m_bQuit = 0;

  ASSERT_EQ(got.size(), size_t(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(got[size_t(f)].slices, frames[size_t(f)]) << "frame " << f;
    EXPECT_EQ(got[size_t(f)].videoTimeStamp, 100 + 40 * uint32_t(f));
  }
  EXPECT_EQ(totalFrameLoss, 0);
}

}  // namespace
}  // namespace zorl::transport_test
