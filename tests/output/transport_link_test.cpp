// The transport reaches the output components through the link: its
// CleanupVideo blanks the slots, its GetSamplesInPlayMode counts the audio
// component's frames, and the recording playback sees the queue fill.
#include <gtest/gtest.h>

#include <vector>

#include "Receiver/output/devices/transport_link.h"
#include "Transport/transport_state.h"
#include "tests/output/support/test_video_device.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

TEST(TransportLink, TransportCallsReachTheComponents) {
  test::FreshPreferences prefs;
  test::PlainPalSettings();
  test::TestVideoDevice video;
  CAudioOutputComponent audio;
  ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
  LinkOutputsToTransport(&video, &audio);
  EXPECT_EQ(VideoSubsystemExists.load(), 1);
  EXPECT_EQ(receiver::VideoMaxFramesInBuffer.load(), 4);

  test::TestPicture p(720, 576, 0, 77);
  video.FrameOut(p.y.data(), p.u.data(), p.v.data(), 720, 576, 40, 0, nullptr);
  video.FrameOut(p.y.data(), p.u.data(), p.v.data(), 720, 576, 80, 0, nullptr);
  EXPECT_EQ(receiver::Frames_Ready.load(), 2);
  receiver::CleanupVideo();
  video.EnterLock();
  EXPECT_EQ(video.SlotFrame[0][0], 0);
  EXPECT_EQ(video.SlotFrame[0][video.LumaSize], 128);
  video.LeaveLock();

  std::vector<uint8_t> pcm(4 * 300);
  audio.AudioOut(pcm.data(), int(pcm.size()), 0);
  EXPECT_EQ(receiver::GetSamplesInPlayMode(), 300);

  LinkOutputsToTransport(nullptr, nullptr);
  EXPECT_EQ(VideoSubsystemExists.load(), 0);
  EXPECT_EQ(receiver::GetSamplesInPlayMode(), 0);
  video.Harvest();
  EXPECT_EQ(receiver::Frames_Ready.load(), 2) << "no longer mirrored";
}

}  // namespace
}  // namespace zorl::receiver
