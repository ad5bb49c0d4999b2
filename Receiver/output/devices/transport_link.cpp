/*
 * Bridges the transport's plain function hooks to the current output components through two atomic
 * pointers. Each hook loads its pointer once and tests that copy, so a concurrent unlink cannot
 * turn it null between test and call.
 */
#include "Receiver/output/devices/transport_link.h"

#include <atomic>

#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

std::atomic<CVideoOutputComponent*> g_video{nullptr};
std::atomic<CAudioOutputComponent*> g_audio{nullptr};

void CleanupLinkedVideo() {
  if (auto* video = g_video.load()) video->CleanupVideo();
}

int LinkedSamplesInPlayMode() {
  auto* audio = g_audio.load();
  return audio ? audio->GetSamplesInPlayMode() : 0;
}

}  // namespace

void LinkOutputsToTransport(CVideoOutputComponent* video, CAudioOutputComponent* audio) {
  // The previous component is still called here, so it must be unlinked before it is deleted.
  if (auto* old = g_video.load(); old != nullptr && old != video) old->PublishQueueTo(nullptr, nullptr);
  g_video = video;
  g_audio = audio;
  VideoSubsystemExists = video != nullptr;
  if (video) video->PublishQueueTo(&Frames_Ready, &VideoMaxFramesInBuffer);
  SetCleanupVideoHook(video ? CleanupLinkedVideo : nullptr);
  SetGetSamplesInPlayModeHook(audio ? LinkedSamplesInPlayMode : nullptr);
}

}  // namespace zorl::receiver
