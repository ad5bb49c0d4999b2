/*
 * Queues decoded PCM in one linear buffer and keeps Clock at the stream time of the buffer's head.
 * AudioOut appends at the tail and recomputes Clock from the chunk's timestamp; GetSamples takes
 * from the head, advances Clock and leaves a volume-scaled block in DeviceBuffer. GetTime and
 * GetSamplesInPlayMode combine that state with what the device still holds. Teardown has to end
 * the device thread through StopDeviceThread before the buffers and Lock go away.
 */
#include "Receiver/output/audio/audio_output_component.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

int PlaybackVolume = 256;

namespace {

int ClampVolume(int volume) { return std::clamp(volume, 0, 256); }

}  // namespace

int AudioLevelFromPeak(int peak) {
  // log10(0) is minus infinity, which has no int value, so silence returns early.
  if (peak <= 0) return 0;
  int d = int(20.0 * std::log10(double(peak) / 32768.0));  // truncated toward zero
  // Maps -50 dB to 0 in steps of 256/54 per dB. A peak of 16384 is -6.02 dB, cut to -6, and gives
  // (-1536 + 12800) / 54 = 208; a peak of 1 gives -189, which the clamp lifts to 0.
  int level = (256 * d + 12800) / 54;
  return std::clamp(level, 0, 255);
}

CAudioOutputComponent::CAudioOutputComponent() {
  InitializeCriticalSection(&Lock);
  Event = CreateEventHandle(nullptr, 0, 0, nullptr);
  PcmBuffer = new uint8_t[kAudioPcmBufferBytes]();
  PlaybackVolume = ClampVolume(PlaybackVolume);
  Volume = PlaybackVolume;
}

CAudioOutputComponent::~CAudioOutputComponent() {
  // A subclass's device is closed by its own destructor; here the base's
  // thread stop and CloseDevice run on the base alone.
  StopDeviceThread();
  delete[] DeviceBuffer;
  delete[] PcmBuffer;
  // StopDeviceThread takes Lock, so the section may be deleted only after it has returned.
  DeleteCriticalSection(&Lock);
  CloseHandle(Event);
}

int CAudioOutputComponent::SetPlaybackVolume(int volume) {
  EnterLock();
  Volume = ClampVolume(volume);
  // The global takes the clamped value too, so a component constructed later starts at this
  // volume.
  PlaybackVolume = Volume;
  int result = Volume;
  LeaveLock();
  return result;
}

int CAudioOutputComponent::OpenDevice() { return 0; }
int CAudioOutputComponent::DevInitRes() { return 0; }
int CAudioOutputComponent::CloseDevice() { return 0; }
int CAudioOutputComponent::WaitForSync() { return 0; }
int CAudioOutputComponent::SendDataDevice() { return 0; }
int CAudioOutputComponent::CanConvert(int, int) { return 0; }

int CAudioOutputComponent::GetSamplesInBuffer() {
  EnterLock();
  int samples = DeviceSamples;
  LeaveLock();
  return samples;
}

int CAudioOutputComponent::SwitchRate(int rate, int channels) {
  EnterLock();
  OutRate = InRate = rate;
  OutChannels = InChannels = channels;
  LeaveLock();
  return 0;
}

double CAudioOutputComponent::GetTime() {
  int deviceFrames = GetSamplesInBuffer();
  EnterLock();
  // DeviceSamples counts frames, so the rate alone turns it into seconds: Clock 10.0 with 4800
  // frames at 48000 Hz gives 9.9.
  double time = OutRate > 0 ? Clock - double(deviceFrames) / OutRate : Clock;
  LeaveLock();
  return time < 0 ? 0 : time;
}

int CAudioOutputComponent::GetSamplesInPlayMode() {
  int deviceFrames = GetSamplesInBuffer();
  EnterLock();
  // BufferedSamples counts single samples, hence the division by the channel count before adding
  // device frames.
  int frames = deviceFrames + (OutChannels > 0 ? BufferedSamples / OutChannels : 0);
  LeaveLock();
  return frames;
}

int CAudioOutputComponent::AudioOut(uint8_t* pcm, int bytes, uint32_t timestamp) {
  if (bytes <= 0 || pcm == nullptr) return 0;
  EnterLock();
  int outChannels = OutChannels;
  int inChannels = InChannels;
  if (outChannels <= 0 || inChannels <= 0) {
    LeaveLock();
    return 0;
  }
  if (outChannels != inChannels && outChannels < inChannels) {
    // Keep the first outChannels samples of every whole input frame.
    int frames = bytes / (2 * inChannels);
    for (int f = 0; f < frames; ++f) {
      // Output frames are the smaller ones, so the write position never passes the read position
      // and unread frames survive. Source and target can overlap, as when 3 channels become 2,
      // which is why this is memmove.
      std::memmove(pcm + size_t(f) * 2 * outChannels, pcm + size_t(f) * 2 * inChannels, size_t(2) * outChannels);
    }
    bytes = frames * 2 * outChannels;
  }
  bytes -= bytes % (2 * outChannels);

  // The timestamp belongs to the chunk's first sample, which goes behind the queued ones, so the
  // head is earlier by their duration. At 2000 ms with 9600 stereo samples queued at 48000 Hz,
  // Clock becomes 2.0 - 0.1 = 1.9.
  Clock = timestamp / 1000.0 - double(BufferedSamples) / (double(outChannels) * OutRate);
  int room = kAudioPcmBufferBytes - BufferedSamples * BytesPerSample;
  int result = 0;
  if (bytes > room) {
    StdOutPrintErr("Audio overflow  by %d bytes , Max=%d\n", bytes - room, room);
    ++hw_error;
    // The 61st overflow in a row empties the buffer and drops the whole chunk; earlier ones keep
    // the part that fits.
    if (hw_error > kAudioRepeatedOverflows) {
      StdOutPrint("Audio out: Repeated audio hardware error (stopped)\n");
      BufferedSamples = 0;
      LeaveLock();
      return 1;
    }
    bytes = room;
    result = 1;
  } else {
    hw_error = 0;
  }
  std::memcpy(PcmBuffer + size_t(BufferedSamples) * BytesPerSample, pcm, size_t(bytes));
  // Rounds the total down to whole frames, because a chunk cut to the room left can end inside
  // one: with 7 channels the buffer size is no multiple of 14 bytes.
  BufferedSamples = outChannels * ((bytes / BytesPerSample + BufferedSamples) / outChannels);
  LeaveLock();
  return result;
}

int CAudioOutputComponent::GetSamples(int count) {
  EnterLock();
  const int capacity = kAudioPcmBufferBytes / BytesPerSample;
  // The capacity limit also guarantees that the silence added below fits in PcmBuffer.
  if (count <= 0 || OutChannels <= 0 || count % OutChannels != 0 || count > capacity) {
    LeaveLock();
    return -1;
  }
  if (DeviceBuffer == nullptr || count > DeviceBufferSamples) {
    // The block the device asked for, or the larger count it pulls.
    if (DeviceBuffer == nullptr) {
      AudioUnderflowReported = 0;
      SamplesDelivered = 0;
      DeviceStartTime = int32_t(timeGetTime());
    }
    delete[] DeviceBuffer;
    DeviceBufferSamples = std::max(128 * DeviceBlockSamples, count);
    DeviceBuffer = new uint8_t[size_t(DeviceBufferSamples) * BytesPerSample]();
  }
  SamplesDelivered += count;
  Clock += double(count) / (double(OutChannels) * OutRate);

  if (count > BufferedSamples) {
    // For 2048 stereo samples asked and 500 queued, 1548 zero samples go behind the queued ones,
    // so real audio plays first and BufferedSamples reaches count.
    int n = OutChannels * ((count - BufferedSamples) / OutChannels);
    std::memset(PcmBuffer + size_t(BufferedSamples) * BytesPerSample, 0, size_t(n) * BytesPerSample);
    BufferedSamples += n;
    InsertedBytes = n * BytesPerSample;
    // Reported once per dry spell; the next pull that is fully covered rearms the message.
    if (!AudioUnderflowReported) {
      StdOutPrintErr("Audio underflow  by %d bytes , #inserted=%d\n", InsertedBytes, InsertedBytes);
      AudioUnderflowReported = 1;
    }
  } else {
    AudioUnderflowReported = 0;
    InsertedBytes = 0;
  }

  auto* out = reinterpret_cast<int16_t*>(DeviceBuffer);
  std::memcpy(out, PcmBuffer, size_t(count) * BytesPerSample);
  // Volume 256 leaves a sample unchanged and 128 halves it: 1000 * 128 >> 8 = 500. With Volume at
  // most 256 the result fits 16 bits again.
  for (int i = 0; i < count; ++i) out[i] = int16_t((int32_t(out[i]) * Volume) >> 8);

  BufferedSamples -= count;
  // The rest moves to the front, so the head stays at offset 0 and AudioOut can append at
  // BufferedSamples.
  std::memmove(PcmBuffer, PcmBuffer + size_t(count) * BytesPerSample, size_t(BufferedSamples) * BytesPerSample);

  if (ShowAudioLevel) UpdateLevelMeter();
  LeaveLock();
  return 0;
}

// Runs with Lock held, after the pulled block has left PcmBuffer. Each channel keeps a peak that
// new samples raise at once and that decays by an eighth at intervals.
void CAudioOutputComponent::UpdateLevelMeter() {
  const int channels = OutChannels;
  const int remaining = BufferedSamples * BytesPerSample;
  const int frames = remaining / (2 * channels);
  int active = 2;
  if (channels > 7) active = 8;
  else if (channels > 5) active = 6;
  else if (channels > 3) active = 4;
  if (remaining == 0) {
    for (int c = 0; c < active; ++c) AudioLevelStatus[c] = 0;
    return;
  }
  const auto* samples = reinterpret_cast<const int16_t*>(PcmBuffer);
  const int scanFrames = 2 * channels;  // the frames that play next
  for (int c = 0; c < active; ++c) {
    // LevelFrames adds up the frames queued at each pull; once the sum passes 4410 the held peak
    // decays, for example from 8000 to 7000, and the count restarts.
    if (LevelFrames[c] == 0 || LevelFrames[c] > 4410) {
      LevelFrames[c] = 0;
      LevelPeak[c] = (LevelPeak[c] * 7) >> 3;
    }
    LevelFrames[c] += frames;
    int peak = LevelPeak[c];
    if (c < channels) {
      for (int f = 0; f < scanFrames; ++f) peak = std::max(peak, std::abs(int(samples[f * channels + c])));
    }
    AudioLevelStatus[c] = AudioLevelFromPeak(peak);
    LevelPeak[c] = peak;
  }
}

// Lock is released between polls because the device thread needs it to see QuitDevice and to clear
// DeviceThreadRunning. With no thread running, the loop ends on its first pass.
void CAudioOutputComponent::StopDeviceThread() {
  EnterLock();
  QuitDevice = 1;
  LeaveLock();
  for (;;) {
    EnterLock();
    int running = DeviceThreadRunning;
    HANDLE wake = DeviceEvent;
    LeaveLock();
    if (!running) break;
    if (wake) SetEvent(wake);
    Sleep(1);
  }
  CloseDevice();
}

int CAudioOutputComponent::Close() {
  StopDeviceThread();
  EnterLock();
  // The thread has ended by now, so nobody is still reading DeviceBuffer; the null pointer makes a
  // repeated Close harmless.
  delete[] DeviceBuffer;
  DeviceBuffer = nullptr;
  DeviceBufferSamples = 0;
  LeaveLock();
  return 0;
}

}  // namespace zorl::receiver
