// Starting and stopping the transport: the refused starts, the ring sizes,
// the jitter settings every start leaves, the closes, and recordings of the
// fixture set played through the whole transport into handed-out frames
// whose MD5s are the manifest's (skipped frames where it marks frames lost).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Services/request/md5.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/playback/recording_playback.h"
#include "Transport/sockets/sockets.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

// One interface, eth9, up with a broadcast address, at 192.0.2.kLast; an MTU
// of 1500.
template <uint32_t kLast>
const InterfaceSource& OneInterfaceAt() {
  // The source is static because SetInterfaceSourceForTest receives its address; each kLast has an
  // object of its own.
  static const InterfaceSource source{[](std::vector<InterfaceEntry>& out) {
                                        InterfaceEntry e;
                                        e.name = "eth9";
                                        e.flags = IFF_UP | IFF_BROADCAST;
                                        // The last part is combined in host order and then
                                        // swapped: kLast = 0x09 gives 192.0.2.9.
                                        e.address = htonl(0xC0000200u | kLast);
                                        e.hasNetmask = e.hasBroadcast = true;
                                        out = {e};
                                        return true;
                                      },
                                      [](const char*) { return 1500; }};
  return source;
}

// The expected prebuffer is the number of whole frames in the shift, sign ignored, plus one, and
// the ring has one entry more. For example 34 ms at 29.97 is 1.02 frames, giving 2 and 3, while 33
// ms is 0.99 frames, giving 1 and 2. A frame rate of 0 yields the smallest ring.
TEST(FrameRingSizes, FromTheAudioShift) {
  struct Row {
    int32_t shift;
    double fps;
    int32_t entries, prebuffer;
  } rows[] = {
      {0, 29.97, 2, 1},      {33, 29.97, 2, 1},    {-33, 29.97, 2, 1},  {34, 29.97, 3, 2},
      {-34, 29.97, 3, 2},    {1000, 30.0, 32, 31}, {-1000, 30.0, 32, 31}, {500, 25.0, 14, 13},
      {-500, 59.94, 31, 30}, {100, 0.0, 2, 1},
  };
  for (const Row& r : rows) {
    RingSizes s = FrameRingSizes(r.shift, r.fps);
    EXPECT_EQ(s.entries, r.entries) << r.shift << " ms at " << r.fps;
    EXPECT_EQ(s.prebuffer, r.prebuffer) << r.shift << " ms at " << r.fps;
  }
}

// Adds a free-running timer to the transport fixture, so that code waiting on the test clock gets
// on without help from the test. TearDown closes whatever transport a test left running, which
// lets a failed ASSERT return early without leaving threads behind it.
class TransportStartTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Both events are made only when absent, and the timer event must exist before the ticker
    // starts to signal it.
    if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    if (!SystemEndOfFile.load()) SystemEndOfFile = CreateEventHandle(nullptr, 1, 0, nullptr);
    // The program's 1 ms timer, on the test clock.
    ticker_ = std::thread([this] {
      while (!stop_) {
        AdvanceTestClock(1);
        SetEvent(SystemTimerEvent.load());
        // One test millisecond passes per 100 or more real microseconds, so test time runs at most
        // about ten times as fast as real time.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    std::memset(sfile_name, 0, sizeof sfile_name);
    file_name = nullptr;
    EmergencyExit = 0;
    AudioShiftMs = 0;
    FPS = 29.97;
    NetworkTransport = 0;
  }
  void TearDown() override {
    // Closed while the ticker still runs, so a wait on the test clock during the close can finish.
    Transport_Close();
    stop_ = true;
    ticker_.join();
    file_name = nullptr;
    EmergencyExit = 0;
    m_bQuit = 0;
    // The locks are set up again after the close, before the base class finishes.
    CreateTransportLocksForTest();
    TransportTest::TearDown();
  }
  void Name(const std::string& path) {
    std::snprintf(sfile_name, sizeof sfile_name, "%s", path.c_str());
    // file_name points into sfile_name, so clearing that buffer also empties the name seen through
    // the pointer.
    file_name = sfile_name;
  }
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

// Closing twice without a start must leave the locks alone and log only the general closing line,
// not the lines of a transport that ran.
TEST_F(TransportStartTest, CloseWithoutStartOnlyLogs) {
  ASSERT_EQ(TransportType.load(), kTransportNone);
  Transport_Close();
  Transport_Close();
  EXPECT_EQ(FrameStack, nullptr);
  EXPECT_NE(R_THREAD, nullptr) << "the locks of a transport that never ran stay";
  EXPECT_TRUE(LogHas("Transport is closing stack..."));
  EXPECT_FALSE(LogHas("Transport_Close....")) << "nothing was running";
  EXPECT_FALSE(LogHas("FrameStack done"));
}

TEST_F(TransportStartTest, RefusedStarts) {
  struct Row {
    int transport;
    const char* message;
    int stored;  // NetworkTransport in the settings afterwards, -1 untouched
  } rows[] = {
      {1, "Cannot initialize T1/E1 stack", 0},
      {2, "Cannot initialize ASI stack", 0},
      {0, "Cannot initialize IP stack", -1},  // the socket cannot be bound
      {7, "Unknown NetworkTransport=7", -1},
  };
  // The IP start meets one injected interface and a bind that fails, so no
  // socket is bound on this machine.
  const InterfaceSource& oneInterface = OneInterfaceAt<0x09>();
  // Options still go to the real calls; only bind is replaced, and its -1 makes the IP start fail.
  static const SocketCalls noBind{::setsockopt, ::getsockopt, [](int, const sockaddr*, socklen_t) { return -1; }};
  SetInterfaceSourceForTest(&oneInterface);
  SetSocketCallsForTest(&noBind);
  // The destructor removes the injected sources however the test ends, before TearDown closes the
  // transport.
  struct Restore {
    ~Restore() {
      SetInterfaceSourceForTest(nullptr);
      SetSocketCallsForTest(nullptr);
    }
  } restore;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.transport);
    // Set to -1 before each start, so reading -1 afterwards shows that the refused start did not
    // write the setting.
    SetProfInt("NetworkTransport", -1);
    NetworkTransport = r.transport;
    EXPECT_EQ(InitTransport(), 0);
    EXPECT_TRUE(LogHas(r.message));
    EXPECT_EQ(FrameStack, nullptr);
    EXPECT_EQ(TransportType.load(), kTransportNone);
    EXPECT_EQ(hCheckFrame.load(), nullptr);
    EXPECT_EQ(GetProfInt("NetworkTransport", -1), r.stored);
    // Types 1 and 2 fall back to 0 both here and in the settings; types 0 and 7 keep the value
    // they were started with.
    EXPECT_EQ(NetworkTransport, r.stored == 0 ? 0 : r.transport);
  }
}

TEST_F(TransportStartTest, RecordingThatCannotBePlayed) {
  HANDLE done = SystemEndOfFile.load();
  // Cleared first, so the signal checked below can only come from this start.
  ResetEvent(done);
  Name(testing::TempDir() + "no_such_recording.zrl");
  EXPECT_EQ(InitTransport(), 0);
  EXPECT_TRUE(LogHas("Cannot open file "));
  EXPECT_EQ(sfile_name[0], '\0');
  // The timeout is 0, so the event must already be set when InitTransport returns.
  EXPECT_EQ(WaitForSingleObject(done, 0), 0u) << "the end of the file is signalled";
  EXPECT_EQ(FrameStack, nullptr);
}

// A header-only recording: the start, the settings it leaves, the end of
// the recording and two closes.
TEST_F(TransportStartTest, StartSettingsAndCloses) {
  std::string path = testing::TempDir() + "header_only.zrl";
  {
    // The inner scope closes the file, so the header is written out before the start opens it.
    std::ofstream f(path, std::ios::binary);
    const uint8_t header[12] = {'Z', 'O', 'R', 'L', 1, 0, 0, 0, 0x40, 0x01, 0xF0, 0x00};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  // These settings and the jitter values below differ from those expected after the start, so the
  // checks prove that the start replaced them: for instance NETWORK_JITTER goes from 40 to 2000
  // and AUTOJITTERTIMEOUT from 3 to 6000.
  SetProfInt("AUTOJITTER", 0);
  SetProfInt("AUTOJITTERTIMEOUT", 3);
  SetProfInt("NetworkTransport", 1);
  NETWORK_JITTER = 40;
  NETWORK_JITTER2 = 9;
  NetworkTransport = 1;
  // A shift of 1000 ms at 30 frames a second is 30 frames, hence the 31 frames to prebuffer and 32
  // entries checked below.
  AudioShiftMs = -1000;
  FPS = 30;
  // Marks a run in this process left behind: the restart plays the same
  // sequence numbers again.
  No_Need_To_RestoreSeq = 3;
  LastCannotRestoreSeq = 3;
  LastSeqRead = 7;
  FEC_ENCREASE = 5;
  FEC_P_Enable = 1;
  Name(path);
  ASSERT_EQ(InitTransport(), 1);
  EXPECT_EQ(No_Need_To_RestoreSeq, -1);
  EXPECT_EQ(LastCannotRestoreSeq, -1);
  EXPECT_EQ(LastSeqRead, -1);
  EXPECT_EQ(FEC_ENCREASE.load(), 0);
  EXPECT_EQ(FEC_P_Enable.load(), 0);
  EXPECT_EQ(TransportType.load(), kTransportFile);
  EXPECT_EQ(AUTOJITTER.load(), 1);
  EXPECT_EQ(AUTOJITTERTIMEOUT.load(), 6000);
  EXPECT_EQ(NETWORK_JITTER.load(), 2000);
  EXPECT_EQ(NETWORK_JITTER2.load(), 5);
  EXPECT_EQ(FramePrebufferSize, 32);
  EXPECT_EQ(FramesToPrebuffer, 31);
  EXPECT_EQ(BYTES_PREBUFFER.load(), 1000000u);
  EXPECT_EQ(fW, 320);
  EXPECT_EQ(fH, 240);
  EXPECT_EQ(NetworkTransport, 1) << "a recording plays whatever the transport setting says";
  EXPECT_EQ(GetProfInt("NetworkTransport", -1), 1);
  EXPECT_EQ(packets[0][12], 255);
  EXPECT_EQ(packets[511][12], 255);

  // The deadline uses the real clock, since the ticker moves the test clock at another speed. If
  // it passes, the check after the loop fails and the test does not hang.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (EmergencyExit != 16 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(EmergencyExit.load(), 16);
  EXPECT_EQ(sfile_name[0], '\0');
  EXPECT_TRUE(LogHas("end of file!"));

  Transport_Close();
  EXPECT_EQ(TransportType.load(), kTransportNone);
  EXPECT_EQ(FrameStack, nullptr);
  EXPECT_EQ(fplayback.load(), nullptr);
  EXPECT_EQ(hCheckFrame.load(), nullptr);
  EXPECT_EQ(hReceiveA.load(), nullptr);
  EXPECT_TRUE(LogHas("FrameStack done"));
  // The closing line is counted before and after the second close and only the difference is
  // checked, because earlier steps log the same line.
  size_t closes = 0;
  for (size_t at = 0; (at = LogText().find("Transport is closing stack...", at)) != std::string::npos; ++at) ++closes;
  Transport_Close();
  size_t after = 0;
  for (size_t at = 0; (at = LogText().find("Transport is closing stack...", at)) != std::string::npos; ++at) ++after;
  EXPECT_EQ(after, closes + 1) << "a second close repeats only the closing steps";
  std::remove(path.c_str());
}

// A live relay start reads "RandomizeUDP" and "DisableAnyPort" from the
// settings file as it stands on disk when the program starts: with the
// first set and the second 0 the receive socket takes a port of the
// system's choosing, and the close says it releases the relay's stream.
// The relay has no port here, so nothing is ever sent.
TEST_F(TransportStartTest, LiveRelayStartTakesThePortRuleFromTheSettingsFile) {
  const InterfaceSource& oneInterface = OneInterfaceAt<0x01>();
  // Static, because the bind function below is a lambda without captures and has no other way to
  // reach it.
  static std::vector<int> boundPorts;
  static const SocketCalls recordBind{::setsockopt, ::getsockopt, [](int, const sockaddr* a, socklen_t) {
                                        // Notes the requested port and reports success without
                                        // binding anything, so the test needs no free port.
                                        boundPorts.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port));
                                        return 0;
                                      }};
  // The variable is set by the base SetUp, so getenv does not return null here.
  const std::string previous = std::getenv("ZORL_PREFS");
  struct Restore {
    std::string prefs;
    ~Restore() {
      SetInterfaceSourceForTest(nullptr);
      SetSocketCallsForTest(nullptr);
      Server_IP[0] = '\0';
      Server_Port = 0;
      setenv("ZORL_PREFS", prefs.c_str(), 1);
    }
  } restore{previous};
  SetInterfaceSourceForTest(&oneInterface);
  SetSocketCallsForTest(&recordBind);
  // Port 0 is expected only when RandomizeUDP is 1 and DisableAnyPort is 0. In the other rows,
  // including the empty file, the socket takes TargetPort, 1770.
  const struct {
    const char* file;
    int port;  // the port bound
    bool stops;
  } rows[] = {
      {"RandomizeUDP=1\nDisableAnyPort=0\n", 0, true},
      {"RandomizeUDP=1\nDisableAnyPort=1\n", 1770, false},
      {"RandomizeUDP=0\n", 1770, false},
      {"", 1770, false},
  };
  int run = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    // The run number gives each row its own file, so no row reads the settings of the one before.
    const std::string path = testing::TempDir() + "relay_settings_" + std::to_string(run++);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the start reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << r.file;
    setenv("ZORL_PREFS", path.c_str(), 1);
    boundPorts.clear();
    std::snprintf(Server_IP, sizeof Server_IP, "%s", "192.0.2.2");
    Server_Port = 0;
    NetworkTransport = 0;
    TargetPort = 1770;
    EnableMulticastIP = 0;
    EnableReliableIP = 0;
    SecondIP[0] = '\0';
    // Counted over the whole text (console and log), before and after.
    auto count = [this](const std::string& line) {
      const std::string text = LogText();
      size_t n = 0;
      for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    const std::string anyPort = "Connecting to server mode, using INADDR_ANY";
    const std::string stops = "StopServerStream executed on RandomizeUDP";
    const std::string closing = "Closing IP layer...";
    // The text keeps growing from row to row, so the checks below compare differences and not
    // totals.
    const size_t anyPortBefore = count(anyPort), stopsBefore = count(stops), closingBefore = count(closing);
    ASSERT_EQ(InitTransport(), 1);
    // Exactly one bind per start; the assertion also guards the access to element 0 that follows.
    ASSERT_EQ(boundPorts.size(), 1u);
    EXPECT_EQ(boundPorts[0], r.port);
    Transport_Close();
    EXPECT_EQ(count(anyPort) - anyPortBefore, r.port == 0 ? 1u : 0u);
    EXPECT_EQ(count(closing) - closingBefore, 1u);
    // The socket start closes any earlier transport first, so the line is
    // also there once before the bind.
    EXPECT_EQ(count(stops) - stopsBefore, r.stops ? 2u : 0u);
    // The close ends this row's run, so the quit flag and the locks are put back before the next
    // row starts.
    m_bQuit = 0;
    CreateTransportLocksForTest();
    std::remove(path.c_str());
  }
}

// The receive threads ask whether a recording's last frames reached the
// decoder: a start installs that check. It leaves the rebuffer check unset
// (asked from the receive thread it could reset a busy live transport), and
// keeps the checks a test put in place.
bool TestTailCheck() { return true; }
// The two checks are told apart by address in the table below. TestTailCheck is also called during
// playback, where its true lets the recording end.
int TestRebufferCheck() { return 0; }

TEST_F(TransportStartTest, StartInstallsTheTailCheckAndKeepsATestsChecks) {
  std::string path = testing::TempDir() + "header_only_hooks.zrl";
  {
    std::ofstream f(path, std::ios::binary);
    const uint8_t header[12] = {'Z', 'O', 'R', 'L', 1, 0, 0, 0, 0x40, 0x01, 0xF0, 0x00};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  // The first row shows that only the missing tail check is filled in, the second that checks
  // already set are kept.
  const struct {
    const char* name;
    int (*rebuffer)();
    bool (*tail)();
    int (*rebufferAfter)();
    bool (*tailAfter)();
  } rows[] = {
      {"none set", nullptr, nullptr, nullptr, RecordingTailHandedOut},
      {"a test's checks", TestRebufferCheck, TestTailCheck, TestRebufferCheck, TestTailCheck},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The current hooks are read first and two members changed, so the other hooks stay as they
    // are.
    ReceiveThreadHooks hooks = GetReceiveThreadHooks();
    hooks.IsInRebuffer = r.rebuffer;
    hooks.RecordingTailHandedOut = r.tail;
    SetReceiveThreadHooks(hooks);
    // The previous row ended with code 16; left in place, it would satisfy the wait below before
    // this recording had played.
    EmergencyExit = 0;
    // Set again for each row, because reaching the end of a recording empties sfile_name.
    Name(path);
    ASSERT_EQ(InitTransport(), 1);
    const ReceiveThreadHooks installed = GetReceiveThreadHooks();
    EXPECT_EQ(installed.IsInRebuffer, r.rebufferAfter);
    EXPECT_EQ(installed.RecordingTailHandedOut, r.tailAfter);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (EmergencyExit != 16 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(EmergencyExit.load(), 16) << "the recording ends once its tail is out";
    Transport_Close();
    m_bQuit = 0;
    CreateTransportLocksForTest();
  }
  // TearDown does not touch the hooks, so the test clears the two it changed, or later tests would
  // start with them.
  ReceiveThreadHooks hooks = GetReceiveThreadHooks();
  hooks.IsInRebuffer = nullptr;
  hooks.RecordingTailHandedOut = nullptr;
  SetReceiveThreadHooks(hooks);
  std::remove(path.c_str());
}

// ------------------------------------------------------------- fixture set

struct ManifestVideo {
  int frame, slice;
  std::string md5, status;
};

// Reads the video lines in file order. The fields are kind, frame, timestamp, slice, length, MD5,
// sequence number and status, of which four are kept. Lines of another kind or with a field
// missing are passed over, and a file that cannot be opened gives an empty list, which the caller
// takes as a reason to skip.
std::vector<ManifestVideo> ReadManifest(const std::string& path) {
  std::vector<ManifestVideo> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind, md5, status;
    int frame = 0, slice = 0;
    uint32_t ts = 0;
    size_t length = 0, seq = 0;
    if (!(l >> kind) || kind != "video") continue;
    if (!(l >> frame >> ts >> slice >> length >> md5 >> seq >> status)) continue;
    out.push_back({frame, slice, md5, status});
  }
  return out;
}

// The digest can be read only after finalize, which in turn must follow the last update.
std::string Md5Of(const uint8_t* data, size_t n) {
  MD5 md5;
  md5.update(std::span<const uint8_t>(data, n));
  md5.finalize();
  return md5.hexdigest();
}

class FixturePlayback : public TransportStartTest, public testing::WithParamInterface<const char*> {};

// Plays one recording through the whole transport, with this thread in the decoder's place, and
// compares the handed-out slices with the manifest by position. A missing, extra or reordered
// frame therefore fails as surely as a damaged one.
TEST_P(FixturePlayback, FramesEqualTheManifest) {
  const std::string path = std::string(RECORDING_FIXTURES) + "/" + GetParam();
  const auto manifest = ReadManifest(path + ".manifest");
  if (manifest.empty()) GTEST_SKIP() << path << ".manifest missing (made by tools.recording_fixtures)";
  NetworkTransport = 1;
  std::vector<std::string> got;
  auto out = std::make_unique<FrameType>();
  // Stop code 3 stores the stream's settings and asks for a restart, which
  // the program makes with the same arguments.
  for (int run = 0; run < 5; ++run) {
    // Closes the run that asked for the restart; on the first pass nothing is running and the
    // close only logs.
    Transport_Close();
    EmergencyExit = 0;
    Name(path);
    // Frames from a run that ended in a restart are dropped, so only the last run is compared.
    got.clear();
    ASSERT_EQ(InitTransport(), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs until some stop code is set. The limit is real time, so a stalled playback ends after
    // 60 seconds and fails the check for code 16.
    while (EmergencyExit == 0 && std::chrono::steady_clock::now() < until) {
      // The return value is not used; videoBytes tells whether a frame came.
      ReadFrame_NonBlock(out.get(), nullptr, nullptr);
      IsInRebuffer();
      if (out->videoBytes <= 0) continue;
      DECODER_LAST_ACTIVE = timeGetTime();
      // A count of 0 means a single picture, which still fills slice area 0.
      int slices = out->sliceCount > 0 ? out->sliceCount : 1;
      for (int k = 0; k < slices; ++k) {
        uint32_t length = 0;
        std::memcpy(&length, out->slices[k], 4);
        ASSERT_LE(length + 4, uint32_t(kSliceAreaBytes));
        // A frame lost beyond repair comes as a skipped frame (header only,
        // type S) in its place.
        int32_t type = 0, w = 0, h = 0, flag = 0;
        // A skipped frame is recognised by three signs together: a length of 3, a header that
        // reads as 3 bytes, and type 4. The length is tested first, so ordinary frames never reach
        // the header read.
        bool skipped = length == 3 && CodecReadHeader(std::span<const uint8_t>(out->slices[k] + 4, 3), &type, &w,
                                                      &h, &flag) == 3 && type == 4;
        // The digest covers the four length bytes as well as the frame, so the manifest's MD5s
        // must be made over the same range.
        got.push_back(skipped ? "skipped" : Md5Of(out->slices[k], length + 4));
      }
    }
    // Only code 3 leads to another run; five restarts in a row leave the code at 3 and fail the
    // check below.
    if (EmergencyExit != 3) break;
  }
  EXPECT_EQ(EmergencyExit.load(), 16);
  std::vector<std::string> want;
  // A lost frame is expected as the word skipped in its own position, so the frames after it still
  // line up.
  for (const ManifestVideo& v : manifest) want.push_back(v.status == "lost" ? "skipped" : v.md5);
  EXPECT_EQ(got, want);
}

// Each recording becomes a test of its own, so one failure or missing manifest does not hide the
// others.
INSTANTIATE_TEST_SUITE_P(Recordings, FixturePlayback,
                         testing::Values("sd_gsm.zrl", "sd_gsm.xor.zrl", "sd_gsm.erasure.zrl", "sd_gsmlb.zrl",
                                         "sd_celp.zrl", "hd2_aac.zrl", "hd2_aac.xor.zrl", "hd4_aac.zrl",
                                         "hd4_aac.erasure.zrl", "s8.zrl", "s8.xor.zrl", "sd_aac3.0.zrl",
                                         "sd_aac5.1.erasure.zrl", "sd_gsm.damaged.zrl", "s8.damaged.zrl",
                                         "hd4_aac.damaged.zrl"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           // Test names may hold only letters, digits and underscores, so
                           // sd_aac3.0.zrl becomes sd_aac3_0_zrl.
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace zorl::transport_test
