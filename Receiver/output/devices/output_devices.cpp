/*
 * Picks the output components from the settings and starts those that are file devices. The New
 * functions choose the type, and the two later functions recognise it again by dynamic_cast, so
 * callers need not know which kind they hold.
 */
#include "Receiver/output/devices/output_devices.h"

#include <memory>
#include <span>
#include <string>

#include "Receiver/output/devices/output_clock.h"
#include "Receiver/output/devices/wav_audio_device.h"
#include "Receiver/output/devices/y4m_video_device.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

namespace {

std::string Setting(const char* key) {
  char text[kProfStrBufferSize];
  GetProfStr(key, std::span<char>(text), "");
  return text;
}

}  // namespace

CVideoOutputComponent* NewVideoOutput() {
  std::string path = Setting("VideoOutputFile");
  if (path.empty()) return new CVideoOutputComponent();
  bool packed = GetProfInt("VideoOutputUYVY", 0) == 1;
  // Each device gets its own clock, whose start is set by that device's first wait.
  return new CY4MVideoDevice(path, std::make_shared<MonotonicOutputClock>(), packed);
}

CAudioOutputComponent* NewAudioOutput() {
  std::string path = Setting("AudioOutputFile");
  if (path.empty()) return new CAudioOutputComponent();
  return new CWavAudioDevice(path, std::make_shared<MonotonicOutputClock>());
}

int InitConfiguredVideoOutput(CVideoOutputComponent* video, int width, int height, int pal, int colorSpace) {
  // A null pointer fails the cast as well, so it also returns 0 without a call.
  if (dynamic_cast<CY4MVideoDevice*>(video) == nullptr) return 0;
  return video->Init(width, height, pal, colorSpace);
}

int StartConfiguredAudioOutput(CAudioOutputComponent* audio) {
  auto* device = dynamic_cast<CWavAudioDevice*>(audio);
  return device ? device->Start() : 0;
}

}  // namespace zorl::receiver
