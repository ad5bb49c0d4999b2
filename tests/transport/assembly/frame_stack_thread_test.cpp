// The frame-stack thread running on its own while packets are filed and
// entries are taken from the ring, as the receive and decoder threads do.
#include <gtest/gtest.h>

#include "Transport/metadata/slice_layout_check.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lib/packet/packetizer.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/config/config_globals.h"
#include "Transport/transport_clock.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/media_payloads.h"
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

// True once thread `tid` of this process waits in the kernel for a lock
// (a futex wait), seen twice in a row; false if it never does within a
// minute.
bool WaitsOnALock(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  auto waiting = [&] {
    std::ifstream syscallFile(task + "/syscall"), statFile(task + "/stat");
    std::string number, stat;
    syscallFile >> number;
    std::getline(statFile, stat);
    size_t end = stat.rfind(')');
    return number == std::to_string(SYS_futex) && end != std::string::npos && end + 2 < stat.size() &&
           stat[end + 2] == 'S';
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int seen = 0;
  while (seen < 2 && std::chrono::steady_clock::now() < deadline) {
    seen = waiting() ? seen + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return seen == 2;
}

TEST_F(FrameStackThread, TheTailIsNotHandedOutWhileItIsOnItsWayToTheRing) {
  // The receive thread ends a recording once the frame-stack thread has
  // moved the tail (here the audio after the last picture of a sliced
  // stream) into the ring and the ring is empty. Asked while the thread is
  // in the middle of the step that moves it, the answer must wait for that
  // step: an empty ring seen before it and a tail gone after it would end
  // the run with the tail in the ring, and its sound would never be played.
  std::mt19937 rng(11);
  Enable2Slice = 2;
  packetizer_seed = 0;
  uint16_t seq = 1;
  std::vector<Packet> stream;
  for (int s = 0; s < 2; ++s) {
    wire::VideoPacketSpec spec;
    spec.first_seq = seq;
    spec.timestamp = 100;
    spec.slice_count = 2;
    spec.slice_index = s;
    spec.max_packet_bytes = 400;
    std::vector<Packet> p = wire::VideoPackets(MakeTestFrame(true, 352, 128, 0, rng), spec);
    seq = uint16_t(seq + p.size());
    stream.insert(stream.end(), p.begin(), p.end());
  }
  for (uint8_t k = 0; k < 2; ++k)
    stream.push_back(Packet{{seq++, 3, 0xA0, 200u + k}, wire::GsmPayload({Bytes(33, uint8_t(0xD0 + k))})});
  FileAll(stream);
  ASSERT_EQ(Pump().size(), 1u);
  ASSERT_EQ(stackFramesAvailable, 0);
  ASSERT_TRUE(RecordingTailPending()) << "the audio after the picture waits in the entry";

  // The frame-stack thread is stopped inside its step, holding the ring's
  // lock, where it reads the (empty) packet buffer; the question comes
  // while it is held there.
  EnterCriticalSection(&R_THREAD);
  std::atomic<pid_t> stepTid{0}, askTid{0};
  std::thread step([&] {
    stepTid = pid_t(syscall(SYS_gettid));
    FrameStackStep();
  });
  while (stepTid == 0) std::this_thread::yield();
  bool stepWaits = WaitsOnALock(stepTid);
  std::atomic<bool> handedOut{true};
  std::thread ask([&] {
    askTid = pid_t(syscall(SYS_gettid));
    handedOut = RecordingTailHandedOut();
  });
  while (askTid == 0) std::this_thread::yield();
  bool askWaits = WaitsOnALock(askTid);
  LeaveCriticalSection(&R_THREAD);
  step.join();
  ask.join();
  EXPECT_TRUE(stepWaits) << "the frame-stack step never waited for the packet buffer";
  EXPECT_TRUE(askWaits) << "the question never waited for the ring";
  ASSERT_EQ(stackFramesAvailable, 1) << "the step moves the tail into the ring";
  EXPECT_FALSE(handedOut) << "the tail was reported handed out while it sat in the ring";
  EXPECT_EQ(Copy(FrameStack[stackReadIndex], 2).pcm.size(), 2u * 160u * 4u);
  --stackFramesAvailable;
  stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
  EXPECT_TRUE(RecordingTailHandedOut());
}

// The hand-off reports the receive statistics on the decoder thread while
// the frame-stack thread collects packets: a stream that changes the chroma
// format stores it there, and the status line reads it here.
TEST_F(FrameStackThread, AChromaChangeIsStoredWhileAnotherThreadReports) {
  for (CRITICAL_SECTION* lock : {&TXT_THREAD, &LCD_THREAD_TXT})
    if (!*lock) InitializeCriticalSection(lock);
  EnableTxtOutThread = 1;
  ResetCheckPrintStatForTest();
  EmergencyExit = 0;
  Enable2Slice = 0;
  ColorSpace = 0;
  std::mt19937 rng(5);
  packetizer_seed = 0;
  wire::VideoPacketSpec spec;
  spec.first_seq = 1;
  spec.timestamp = 100;
  spec.chroma = 1;
  spec.max_packet_bytes = 400;
  FileAll(wire::VideoPackets(MakeTestFrame(true, 352, 256, 1, rng), spec));

  // Only a relaxed flag between the two: nothing else orders the collector's
  // store before the reports.
  std::atomic<bool> collected{false};
  std::thread collector([&] {
    Pump();
    collected.store(true, std::memory_order_relaxed);
  });
  auto report = [] {
    AdvanceTestClock(600);
    LastIDReceived = LastIDReceived + 1;
    CheckPrintStat();
  };
  while (!collected.load(std::memory_order_relaxed)) report();
  collector.join();

  EXPECT_EQ(EmergencyExit, 3) << "the change asks for a restart";
  EXPECT_EQ(ColorSpace, 1);
  EnterCriticalSection(&TXT_THREAD);
  TXT_LINE[0] = '\0';
  LeaveCriticalSection(&TXT_THREAD);
  report();
  EnterCriticalSection(&TXT_THREAD);
  std::string line = TXT_LINE;
  TXT_LINE[0] = '\0';
  LeaveCriticalSection(&TXT_THREAD);
  EnableTxtOutThread = 0;
  EmergencyExit = 0;
  EXPECT_NE(line.find("-4:2:2|"), std::string::npos) << line;
}

}  // namespace
}  // namespace zorl::transport_test
