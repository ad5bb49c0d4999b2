/*
 * Writes the pulled audio blocks to a WAV file from a thread of its own. Start opens the file and
 * launches the thread; RunDevice waits for each block's tick, pulls with GetSamples and appends
 * with SendDataDevice, which also refreshes the header. Close stops the thread first, and
 * CloseDevice then joins it and finishes the file.
 */
#include "Receiver/output/devices/wav_audio_device.h"

#include <algorithm>
#include <cstring>

#include "Platform/carbon/application_event_loop.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

namespace {

// WAV fields are little-endian, so the low byte goes first whatever the host's byte order.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

void WavHeader(uint8_t header[44], int rate, int channels, uint64_t dataBytesIn) {
  // The RIFF size (36 more) must fit 32 bits too; a capped size stays a
  // whole number of sample frames.
  const uint64_t frame = uint64_t(std::max(channels, 1)) * 2;
  // For stereo the cap is 4294967259 rounded down to a multiple of 4, 4294967256; adding 36 still
  // fits 32 bits.
  const uint64_t most = (0xFFFFFFFFull - 36) / frame * frame;
  const uint32_t dataBytes = uint32_t(std::min(dataBytesIn, most));
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);
  Put16(header + 22, uint32_t(channels));
  Put32(header + 24, uint32_t(rate));
  // Bytes per second: 48000 Hz stereo gives 192000.
  Put32(header + 28, uint32_t(rate * channels * 2));
  Put16(header + 32, uint32_t(channels * 2));
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
}

CWavAudioDevice::CWavAudioDevice(std::string path, std::shared_ptr<OutputClock> clock, int blockFrames)
    : path_(std::move(path)), clock_(std::move(clock)), blockFrames_(blockFrames > 0 ? blockFrames : 1024) {
  // GetSamples sizes DeviceBuffer from this: blocks of 1024 give room for 131072 samples.
  DeviceBlockSamples = blockFrames_;
}

// Close has to run here, while the virtual CloseDevice still resolves to this class; in the base
// destructor the file would stay open.
CWavAudioDevice::~CWavAudioDevice() { Close(); }

int CWavAudioDevice::OpenDevice() {
  EnterLock();
  if (file_ == nullptr) {
    file_ = std::fopen(path_.c_str(), "wb");
    uint8_t header[44];
    // The sizes are zero for now; FinishFile rewrites the header in place as blocks arrive.
    WavHeader(header, OutRate, OutChannels, 0);
    if (file_ && std::fwrite(header, 1, 44, file_) != 44) failed_ = true;
    dataBytes_ = 0;
    // Zero marks that no block has been written yet, so the first one fixes the format.
    rate_ = channels_ = 0;
  }
  bool ok = file_ != nullptr;
  LeaveLock();
  if (!ok) StdOutPrint("Audio output file %s cannot be written\n", path_.c_str());
  return ok ? 0 : 1;
}

int CWavAudioDevice::Start() {
  if (OpenDevice() != 0 || DevInitRes() != 0) return 1;
  EnterLock();
  // An earlier Close leaves QuitDevice at 1. Both flags are set before the thread exists, so a
  // Close right after Start waits for it and its quit request is not overwritten.
  QuitDevice = 0;
  DeviceThreadRunning = 1;
  LeaveLock();
  thread_ = CreateThread(nullptr, 0, DeviceThread, this, 0, nullptr);
  return 0;
}

DWORD CWavAudioDevice::DeviceThread(void* device) {
  static_cast<CWavAudioDevice*>(device)->RunDevice();
  return 0;
}

void CWavAudioDevice::RunDevice() {
  auto quit = [this] {
    EnterLock();
    int q = QuitDevice;
    LeaveLock();
    return q != 0;
  };
  for (int64_t block = 0;; ++block) {
    EnterLock();
    const int channels = OutChannels, rate = OutRate;
    LeaveLock();
    // Blocks of blockFrames_ frames: the clock ticks at rate / blockFrames_.
    if (!clock_->WaitForTick(block, double(rate) / blockFrames_, quit)) break;
    pulledSamples_ = blockFrames_ * channels;
    // A refused pull, as when the channel count changed since it was read and no longer divides
    // the block, writes nothing, but the tick is used up.
    if (GetSamples(pulledSamples_) == 0) SendDataDevice();
  }
  EnterLock();
  // Must be the thread's last work on the device, since StopDeviceThread goes on to CloseDevice
  // once it reads 0.
  DeviceThreadRunning = 0;
  LeaveLock();
}

int CWavAudioDevice::SendDataDevice() {
  EnterLock();
  if (file_ != nullptr && !failed_) {
    if (rate_ == 0) {
      rate_ = OutRate;
      channels_ = OutChannels;
    } else if (rate_ != OutRate || channels_ != OutChannels) {
      StdOutPrintErr("Audio output file %s: format changed to %d Hz %d channels\n", path_.c_str(), OutRate,
                     OutChannels);
    }
    size_t bytes = size_t(pulledSamples_) * BytesPerSample;
    {
      // A quit during start-up ends the process at once, with this thread
      // already writing and nothing left to finish the file: the end waits
      // for the block, and the header counts it and is flushed with it.
      platform::QuitEndHold hold;
      if (std::fwrite(DeviceBuffer, 1, bytes, file_) != bytes) failed_ = true;
      dataBytes_ += bytes;
      // FinishFile leaves the position just behind the header, so the seek to the end is needed or
      // the next block would overwrite the first samples.
      if (!FinishFile() || std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0) failed_ = true;
    }
    ++blocks_;
  }
  LeaveLock();
  return 0;
}

bool CWavAudioDevice::FinishFile() {
  uint8_t header[44];
  // Before the first block rate_ and channels_ are 0, so the current output format stands in.
  WavHeader(header, rate_ ? rate_ : OutRate, channels_ ? channels_ : OutChannels, dataBytes_);
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, file_) == 44;
}

int CWavAudioDevice::CloseDevice() {
  if (thread_) {
    // Close has stopped the thread (DeviceThreadRunning 0): join it.
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  EnterLock();
  // A null file_ makes a second close do nothing, as when the destructor follows an explicit
  // Close.
  if (file_ != nullptr) {
    if (!FinishFile() || failed_) StdOutPrint("Audio output file %s: write failed\n", path_.c_str());
    std::fclose(file_);
    file_ = nullptr;
  }
  LeaveLock();
  return 0;
}

int64_t CWavAudioDevice::BlocksWritten() {
  EnterLock();
  int64_t n = blocks_;
  LeaveLock();
  return n;
}

}  // namespace zorl::receiver
