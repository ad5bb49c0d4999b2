// The audio output component: decoded 16-bit PCM waits here, with its stream
// time, until an audio device pulls it in blocks. The base class has no
// device: its device operations do nothing and nothing pulls, so only the
// decoder's flushes drain the buffer. A device subclass overrides the device
// operations and runs a thread that calls GetSamples.
//
// Locking: every field is read and written under Lock. The decoder thread
// takes Lock itself to flush the buffer (BufferedSamples = 0) and, when it
// needs both output components, takes this lock before the video one.
//
// DeviceSamples counts sample frames (one sample per channel), so both
// GetTime and GetSamplesInPlayMode read it in the same unit.
#pragma once

#include <cstdint>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

constexpr int32_t kAudioPcmBufferBytes = 1536000;
// Consecutive overflows after which the buffer is emptied.
constexpr int32_t kAudioRepeatedOverflows = 60;
constexpr int32_t kAudioLevelChannels = 8;

// The playback volume that outlives the component, 0 .. 256 (256 unchanged).
extern int PlaybackVolume;

// The level meter's value for a peak magnitude (0 .. 32768): 0 at -50 dB and
// below, 237 at full scale.
int AudioLevelFromPeak(int peak);

class CAudioOutputComponent {
 public:
  CAudioOutputComponent();
  virtual ~CAudioOutputComponent();
  CAudioOutputComponent(const CAudioOutputComponent&) = delete;
  CAudioOutputComponent& operator=(const CAudioOutputComponent&) = delete;

  // Device operations; the base's do nothing.
  virtual int SetPlaybackVolume(int volume);
  virtual int OpenDevice();
  virtual int DevInitRes();
  virtual int CloseDevice();
  virtual int WaitForSync();
  // The device's pull of count 16-bit samples (whole frames) into
  // DeviceBuffer: volume applied, underflow filled with silence, level meter
  // updated. A count that is not positive, not whole frames, or larger than
  // the PCM buffer holds is refused with -1 and changes nothing.
  virtual int GetSamples(int count);
  virtual int SendDataDevice();
  virtual int CanConvert(int rate, int channels);
  // Stream time (s) of the sample being heard, never negative.
  virtual double GetTime();
  virtual int GetSamplesInBuffer();
  virtual int SwitchRate(int rate, int channels);

  // Appends one chunk of interleaved PCM (InChannels per frame); the chunk is
  // rewritten in place when channels are dropped. 0 when it fitted, 1 when
  // part or all of it was dropped.
  int AudioOut(uint8_t* pcm, int bytes, uint32_t timestamp);
  // Sample frames queued for playing (the device's and the buffer's).
  int GetSamplesInPlayMode();
  // Ends the device thread, closes the device, frees DeviceBuffer.
  int Close();

  void EnterLock() { EnterCriticalSection(&Lock); }
  void LeaveLock() { LeaveCriticalSection(&Lock); }

  double Clock = 0;              // s, stream time of the sample at the buffer's head
  int32_t DeviceSamples = 0;     // sample frames the device still holds
  int32_t BufferedSamples = 0;   // 16-bit samples in PcmBuffer, whole frames
  int32_t BytesPerSample = 2;
  double SamplesDelivered = 0;   // samples handed to the device
  uint8_t* PcmBuffer = nullptr;  // kAudioPcmBufferBytes
  uint8_t* DeviceBuffer = nullptr;
  int32_t DeviceStartTime = 0;   // ms
  int32_t Volume = 256;
  CRITICAL_SECTION Lock = nullptr;
  HANDLE Event = nullptr;
  HANDLE DeviceEvent = nullptr;
  int32_t OutRate = 48000;
  int32_t OutChannels = 2;
  int32_t InRate = 48000;
  int32_t InChannels = 2;
  int32_t QuitDevice = 0;
  int32_t AudioUnderflowReported = 0;
  int32_t DeviceBlockSamples = 0;
  int32_t DeviceThreadRunning = 0;
  int32_t InsertedBytes = 0;

  // Overflows of AudioOut in a row (kept per component, with the meter's
  // peaks, so two components never share them).
  int32_t hw_error = 0;
  int32_t LevelPeak[kAudioLevelChannels] = {};
  int32_t LevelFrames[kAudioLevelChannels] = {};

 protected:
  // Waits for the device thread to end (QuitDevice set, DeviceEvent
  // signalled at every tick) and closes the device.
  void StopDeviceThread();

 private:
  int32_t DeviceBufferSamples = 0;  // capacity of DeviceBuffer
  void UpdateLevelMeter();
};

}  // namespace zorl::receiver
