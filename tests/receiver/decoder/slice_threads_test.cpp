// The eight slice threads over many pictures, a stop code raised while they
// decode, and their end at shutdown. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Lib/decoder/decompress_frame.h"
#include "Lib/decoder/frame_decoders.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/slice_threads.h"
#include "Transport/emergency_exit.h"
#include "tests/receiver/decoder/support/band_streams.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

constexpr int kW = 320, kH = 256, kBandH = 32, kFrames = 6;

class SliceThreadsTest : public DecoderFixture {
 protected:
  std::vector<BandStream> MakeBandsAndStart() {
    SetLayout(kW, kH, 8, kW, kBandH);
    EXPECT_EQ(InitCodec(), 0);
    std::vector<BandStream> bands;
    for (int i = 0; i < 8; ++i) bands.push_back(MakeBandStream(kW, kBandH, kFrames, 11 + i));
    StartThreads();
    return bands;
  }
};

TEST_F(SliceThreadsTest, ManySlicedPicturesInARow) {
  const std::vector<BandStream> bands = MakeBandsAndStart();
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  for (int pass = 0; pass < 3; ++pass) {
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < 8; ++i) PutSlice(i, bands[i].frames[f]);
      ASSERT_TRUE(DecodeSlicedPicture(out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4, 0));
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0, std::memcmp(out.data() + i * kBandH * kW, bands[i].Y(f), kW * kBandH))
            << "pass " << pass << " frame " << f << " band " << i;
        ASSERT_EQ(0, std::memcmp(out.data() + kW * kH + i * kBandH / 2 * kW / 2, bands[i].U(f), kW * kBandH / 4));
      }
    }
  }
}

// A frame decoder that holds slice 0's decode until the test lets it go.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_held = false;
bool g_release = false;
Decompress_IFrame_fn g_realIFrame = nullptr;

int32_t HoldingIFrame(_CodecInstanceStruct* inst, int32_t reserved, std::span<const uint8_t> data, uint8_t* Y,
                      uint8_t* U, uint8_t* V, uint8_t* blockMap, int32_t width, int32_t height) {
  if (inst == pCI) {
    std::unique_lock<std::mutex> lock(g_holdLock);
    g_held = true;
    g_holdChanged.notify_all();
    g_holdChanged.wait(lock, [] { return g_release; });
  }
  return g_realIFrame(inst, reserved, data, Y, U, V, blockMap, width, height);
}

TEST_F(SliceThreadsTest, AStopCodeDuringADecodeEndsTheWaitThroughWakeDecoderUp) {
  const std::vector<BandStream> bands = MakeBandsAndStart();
  for (int i = 0; i < 8; ++i) PutSlice(i, bands[i].frames[0]);
  CodecFrameDecoders previous = CodecSetFrameDecoders({HoldingIFrame, Decompress_PFrame});
  g_realIFrame = previous.IFrame;
  std::thread transport([] {
    std::unique_lock<std::mutex> lock(g_holdLock);
    g_holdChanged.wait(lock, [] { return g_held; });
    lock.unlock();
    // What the transport does when it stops the run.
    if (SetEmergencyExit(3)) WakeDecoderUp();
  });
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  EXPECT_FALSE(DecodeSlicedPicture(out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4, 0));
  EXPECT_EQ(EmergencyExit.load(), 3);
  transport.join();
  {
    std::lock_guard<std::mutex> lock(g_holdLock);
    g_release = true;
  }
  g_holdChanged.notify_all();
  StopSliceThreads();
  threadsStarted_ = false;
  CodecSetFrameDecoders(previous);
  EXPECT_NE(LogText().find("WakeDecoderUp"), std::string::npos);
}

TEST_F(SliceThreadsTest, TerminationWhileAllEightWaitEndsAllEight) {
  SetLayout(kW, kH, 8, kW, kBandH);
  ASSERT_EQ(InitCodec(), 0);
  StartThreads();
  for (int i = 0; i < kSliceThreadCount; ++i) WaitUntil([i] { return BlockedWaitersForTest(DecodeSlice[i].load()) == 1; });
  StopSliceThreads();
  threadsStarted_ = false;
  const std::string log = LogText();
  for (int i = 0; i < kSliceThreadCount; ++i) {
    EXPECT_EQ(DecodeSliceThread[i].load(), nullptr) << i;
    // Each thread set its done event once more as it ended.
    EXPECT_EQ(WaitForSingleObject(DecodeSliceDone[i].load(), 0), WAIT_OBJECT_0) << i;
    EXPECT_NE(log.find("d-thread id=" + std::to_string(i) + " closed..."), std::string::npos) << i;
  }
  EXPECT_NE(log.find("DecodeSlice wakeup done"), std::string::npos);
}

// The stop waits for each thread to clear its handle, then joins the ended
// threads. A thread must leave its handle for the join before it clears
// its own: a stop that came in between would miss it, and ThreadSanitizer
// reports the thread never joined as a leak when the program ends. Many
// starts and stops reach that gap.
TEST_F(SliceThreadsTest, EveryStopJoinsEveryThreadItEnded) {
  SetLayout(kW, kH, 8, kW, kBandH);
  ASSERT_EQ(InitCodec(), 0);
  for (int round = 0; round < 60; ++round) {
    StartThreads();
    StopSliceThreads();
    threadsStarted_ = false;
    for (int i = 0; i < kSliceThreadCount; ++i) ASSERT_EQ(DecodeSliceThread[i].load(), nullptr) << round << " " << i;
  }
}

}  // namespace
}  // namespace zorl::test
