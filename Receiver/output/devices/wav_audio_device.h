// An audio output device that writes what a sound card would play: its
// thread pulls one block of sample frames through GetSamples at every
// block time of the output rate and appends it to a WAV file (16-bit PCM),
// silence included where the buffer ran dry. The header's rate and channel
// count are those of the first block; its sizes count every block written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/devices/output_clock.h"

namespace zorl::receiver {

// The 44-byte header of 16-bit PCM with dataBytes of samples after it.
void WavHeader(uint8_t header[44], int rate, int channels, uint64_t dataBytes);

class CWavAudioDevice : public CAudioOutputComponent {
 public:
  CWavAudioDevice(std::string path, std::shared_ptr<OutputClock> clock, int blockFrames = 1024);
  ~CWavAudioDevice() override;

  int OpenDevice() override;
  int CloseDevice() override;
  int SendDataDevice() override;

  // Opens the file and starts the device thread; 0 on success.
  int Start();
  // Blocks appended to the file so far.
  int64_t BlocksWritten();

 private:
  static DWORD DeviceThread(void* device);
  void RunDevice();
  bool FinishFile();
  std::string path_;
  std::shared_ptr<OutputClock> clock_;
  int blockFrames_;
  FILE* file_ = nullptr;
  HANDLE thread_ = nullptr;
  int rate_ = 0, channels_ = 0;
  int pulledSamples_ = 0;
  uint64_t dataBytes_ = 0;
  int64_t blocks_ = 0;
  bool failed_ = false;
};

}  // namespace zorl::receiver
