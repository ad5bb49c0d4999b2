// Runs of the whole decoder thread on a recording of the fixture set, as
// start-up and shutdown drive it: the command line read, the outputs made
// (file devices when the settings name them), the codec set up, the threads
// started; the decoder's request to quit recorded; the shutdown's part run
// at the end. A 1 ms tick stands in for the event loop's timer.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/receiver/decoder/support/decoder_fixture.h"

namespace zorl::test {

class DecoderRunFixture : public DecoderFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The recording (or other file) of the fixture set; skips the test when
  // the set was not made.
  static std::string FixtureFile(const std::string& name);
  // InitDecoredParams with "transport-decoder" and args.
  static void Configure(const std::vector<std::string>& args);
  // Output creation under MemoryMux, InitCodec, StartDecoderThread.
  void Start();
  // The status the decoder thread asked the main loop to quit with; -1
  // when it did not ask within limitMs.
  static int WaitForQuitRequest(int limitMs = 30000);
  // True once the decoder thread has ended (DT cleared) within limitMs.
  static bool WaitForDecoderEnd(int limitMs = 30000);
  // CloseDecoderThread, the transport's close and CloseCodec.
  void Stop();

  void StartTicker();
  bool started_ = false;

 private:
  std::thread ticker_;
  std::atomic<bool> tickerStop_{false};
};

// Quit requests made so far, and the status of the last.
int QuitRequestCount();
int LastQuitStatus();

// The frames of a YUV4MPEG2 file (each frame's bytes) and its header.
struct Y4MFile {
  std::string header;
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;
};
Y4MFile ReadY4M(const std::string& path);

}  // namespace zorl::test
