/*
 * Runs the real decoder thread inside the test process, from the command line to shutdown. It
 * supplies the application's quit functions itself, so a request to quit is recorded for the test
 * to poll. A test calls Configure, then Start, waits for the quit request or the thread's end, and
 * may leave Stop to TearDown. A second thread signals the system timer event throughout.
 */
#include "tests/receiver/decoder/support/decoder_run_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Receiver/app/startup.h"
#include "Receiver/config/command_line.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Services/settings/settings_store.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

// Atomic because the decoder thread writes them while the test thread polls.
std::atomic<int> g_quitRequests{0};
std::atomic<int> g_quitStatus{-1};

// The program's shutdown is not part of these runs: a call would be a fault.
void SafeExit(int code) { ADD_FAILURE() << "SafeExit(" << code << ") called"; }

void RequestApplicationQuit(int status) {
  // The status is stored before the count goes up, so a waiter that sees the count change also
  // reads the new status.
  g_quitStatus = status;
  g_quitRequests += 1;
}

}  // namespace zorl::receiver

namespace zorl::test {

using namespace zorl::receiver;

int QuitRequestCount() { return g_quitRequests.load(); }
int LastQuitStatus() { return g_quitStatus.load(); }

void DecoderRunFixture::SetUp() {
  DecoderFixture::SetUp();
  g_quitRequests = 0;
  g_quitStatus = -1;
  // A failed run earlier in this process must not end this one as failed.
  ClearRunFailed();
  setenv("ZORL_PICTURES_DIR", ZORL_PICTURES, 1);
}

void DecoderRunFixture::TearDown() {
  // The ticker outlives Stop, so code waiting for the timer event during shutdown still gets its
  // ticks. It has to be joined before the fixture goes, since destroying a running std::thread
  // ends the process.
  if (started_) Stop();
  tickerStop_ = true;
  if (ticker_.joinable()) ticker_.join();
  DecoderFixture::TearDown();
}

void DecoderRunFixture::StartTicker() {
  if (ticker_.joinable()) return;
  // Made once if missing; later runs in the process use the same event.
  if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  ticker_ = std::thread([this] {
    while (!tickerStop_) {
      SetEvent(SystemTimerEvent.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

std::string DecoderRunFixture::FixtureFile(const std::string& name) {
  return std::string(RECORDING_FIXTURES) + "/" + name;
}

void DecoderRunFixture::Configure(const std::vector<std::string>& args) {
  // The field order a run sets stays: the recordings' field-order tag
  // (swapped fields are the stored default) would otherwise restart it.
  SetProfInt("AutoFields", 0);
  std::vector<std::string> words{"transport-decoder"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in words, which must not change from here on. The closing
  // null is not counted: two args give a count of 3.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  InitDecoredParams(int(words.size()), argv.data());
}

void DecoderRunFixture::Start() {
  StartTicker();
  EnterCriticalSection(&MemoryMux);
  ASSERT_EQ(InitAudioVideoOutput(), 0);
  LeaveCriticalSection(&MemoryMux);
  ASSERT_EQ(InitCodec(), 0);
  // Set after both set-up steps have passed, so TearDown does not call Stop for a run that never
  // got this far.
  started_ = true;
  StartDecoderThread();
}

int DecoderRunFixture::WaitForQuitRequest(int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (QuitRequestCount() == 0) {
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return LastQuitStatus();
}

bool DecoderRunFixture::WaitForDecoderEnd(int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (DT.load() != nullptr) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void DecoderRunFixture::Stop() {
  // Cleared first, so TearDown does not stop the run a second time.
  started_ = false;
  // The decoder thread ends before the transport and the codec are closed behind it.
  CloseDecoderThread();
  Transport_Close();
  CloseCodec();
}

Y4MFile ReadY4M(const std::string& path) {
  Y4MFile y4m;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find('\n');
  if (at == std::string::npos) return y4m;
  y4m.header = bytes.substr(0, at);
  int w = 0, h = 0;
  std::string chroma = "420";
  for (size_t p = 0; p < y4m.header.size(); ++p) {
    if (y4m.header[p] != ' ') continue;
    const char tag = p + 1 < y4m.header.size() ? y4m.header[p + 1] : 0;
    // For the last tag find returns npos, and the length then reaches to the end of the header. In
    // "YUV4MPEG2 W720 H576" the tags give 720 and 576.
    const std::string value = y4m.header.substr(p + 2, y4m.header.find(' ', p + 1) - p - 2);
    if (tag == 'W') w = std::atoi(value.c_str());
    if (tag == 'H') h = std::atoi(value.c_str());
    if (tag == 'C') chroma = value;
  }
  y4m.width = w;
  y4m.height = h;
  const size_t luma = size_t(w) * size_t(h);
  // A chroma tag starting with 422 means two bytes a pixel, any other one and a half: 720 x 576
  // gives 829440 or 622080 bytes.
  const size_t frameBytes = chroma.rfind("422", 0) == 0 ? luma * 2 : luma * 3 / 2;
  ++at;
  // A header without a width or height gives a frame size of 0 and so no frames.
  while (frameBytes != 0 && at < bytes.size()) {
    const size_t line = bytes.find('\n', at);
    // The FRAME line may carry parameters, so the pixels start after its line end and not at a
    // fixed distance.
    if (line == std::string::npos || bytes.compare(at, 5, "FRAME") != 0) break;
    at = line + 1;
    // A last frame that is cut short is left out.
    if (at + frameBytes > bytes.size()) break;
    y4m.frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frameBytes));
    at += frameBytes;
  }
  return y4m;
}

}  // namespace zorl::test
