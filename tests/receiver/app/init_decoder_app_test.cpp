// Start-up up to the decoder: the process events, the 1 ms tick, the codec's
// idle call, the banner, the pruned menus, the network start-up calls and
// the armed start-up watchdog, then the shutdown. In a child process (start-up starts threads
// that never end).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Receiver/config/command_line.h"
#include "Receiver/display/decoder_panel.h"
#include "Services/threads/handle_records.h"
#include "Transport/sockets/sockets.h"
#include "Transport/transport_state.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

bool HasEntry(const MenuEntry* menu, int id) {
  for (; menu->label != nullptr; ++menu) {
    if (menu->id == id) return true;
  }
  return false;
}

TEST(InitDecoderApp, PreparesTheProcessBeforeTheDecoderStarts) {
  test::TempFolder folder;
  test::FreshPreferences prefs;
  const std::string outPath = folder.path() + "/out.txt";
  const int status = test::RunInChildProcess([&]() -> int {
    if (chdir(folder.path().c_str()) != 0) return 120;
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) return 121;
    static char a0[] = "transport-decoder", a1[] = "/file", a2[] = "in.zrl", a3[] = "/qt", a4[] = "out.mov";
    static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    if (InitDecoderApp(5, argv) != 0) return 1;
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "not so: %s\n", what);
        ++failures;
      }
    };
    check(std::string(ApplicationExeName) == "transport-decoder", "program name");
    check(globalArgc == 5 && globalArgv == argv, "command line kept");
    check(SystemTimerEvent.load() && SystemStopEvent.load() && SystemReqStartEvent.load() && SystemEndOfFile.load(),
          "events made");
    check(MemoryMux != nullptr, "MemoryMux made");
    check(CodecIdle == DecoderIdle, "codec idle call");
    check(GetLocalIPRoutine == GetLocalIP && ListenToHTTPRoutine == ListenToHTTP, "network start-up calls");
    check(WD_OpCompleted.load() == 0, "start-up watchdog armed");
    // The tick runs: sleeps end without anyone else setting the event.
    const DWORD before = timeGetTime();
    Sleep(20);
    check(timeGetTime() - before >= 20 && timeGetTime() - before < 2000, "1 ms tick");
    // Menus for the hardware present: none of the optional devices.
    check(menu_root[0].link == menu_main, "root links to the main menu");
    for (int id : {1003, 1004, 4107}) check(!HasEntry(menu_network, id), "network entry pruned");
    for (int id : {4030, 4040}) check(!HasEntry(menu_output, id), "output entry pruned");
    check(!HasEntry(menu_main, 5121) && HasEntry(menu_main, 5120), "main menu entries");
    if (failures != 0) EndProcess(3);
    // The shutdown right after start-up: the movie was never begun, so the
    // run failed and nothing is left at its path.
    SafeExit(0);
    return 9;
  });
  EXPECT_EQ(status, kExitRunFailed);
  EXPECT_NE(access((folder.path() + "/out.mov").c_str(), F_OK), 0);
  const std::string out = test::ReadWholeFile(outPath);
  const std::string banner = std::string(74, '-') + "\nQuorvalen Transcoder\nBuild date: ";
  EXPECT_EQ(out.find(banner), 0u) << out;
  EXPECT_NE(out.find(std::string(", ZOR-L3 AP, v ") + GetSoftwareVersion() + " \nMac OSX version SDK 10.5 32-bit \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("StartWatchDogThread, SystemTimerEvent="), std::string::npos);
}

// How many times the event has been set so far.
uint64_t TimesSet(HANDLE handle) {
  auto* event = static_cast<detail::EventObject*>(handle);
  pthread_mutex_lock(&event->mutex);
  const uint64_t count = event->generation;
  pthread_mutex_unlock(&event->mutex);
  return count;
}

constexpr int kTickRateMet = 0;
constexpr int kNoTickInStartUp = 3;
constexpr int kTickRateMissed = 4;
constexpr int kMachineTooBusy = 5;

// Every sleep and wait of the start-up counts ticks of SystemTimerEvent, so
// the tick must keep its millisecond rhythm from the moment InitDecoderApp
// installs it. A sampler thread notes the time and the count of ticks every
// 0.2 ms from before InitDecoderApp until 1.5 s later; the rate is taken
// over windows of 50 ms. On a loaded machine any thread may wait for a
// processor for milliseconds, and the tick drops the deadlines it missed,
// so only windows in which the sampler itself never waited more than 2 ms
// count, and the best of them must reach 500 a second: half the ticks may
// still be lost to other work in the best window, while a tick of 2 ms or
// more (or one that stops) misses that in every window. A run on a machine
// so busy that no window is clean tells nothing: it is run again, a fresh
// process each time, and the test reports how many runs were too busy; only
// when every run was is the test skipped.
constexpr int kStartUpRuns = 8;

int MeasureStartUpTicks() {
  test::TempFolder folder;
  test::FreshPreferences prefs;
  return test::RunInChildProcess([&]() -> int {
    if (chdir(folder.path().c_str()) != 0) return 120;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 121;
    static char a0[] = "transport-decoder", a1[] = "/file", a2[] = "in.zrl", a3[] = "/qt", a4[] = "out.mov";
    static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    using Clock = std::chrono::steady_clock;
    struct Sample {
      Clock::time_point at;
      uint64_t ticks;
    };
    std::vector<Sample> samples;
    samples.reserve(16384);
    std::atomic<bool> done{false};
    const Clock::time_point begun = Clock::now();
    std::thread sampler([&] {
      while (!done.load() && samples.size() < samples.capacity()) {
        if (HANDLE tick = SystemTimerEvent.load()) samples.push_back({Clock::now(), TimesSet(tick)});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    InitDecoderApp(5, argv);
    const Clock::time_point returned = Clock::now();
    const uint64_t ticksInInit = TimesSet(SystemTimerEvent.load());
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(1500));
    done.store(true);
    sampler.join();

    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double best = 0;
    int clean = 0;
    size_t from = 0;
    for (size_t to = 1; to < samples.size(); ++to) {
      if (ms(samples[to].at - samples[to - 1].at) > 2.0) {
        from = to;  // the sampler was held up: a new window starts here
        continue;
      }
      const double span = ms(samples[to].at - samples[from].at);
      if (span < 50.0) continue;
      ++clean;
      best = std::max(best, 1000.0 * double(samples[to].ticks - samples[from].ticks) / span);
      from = to;
    }
    std::fprintf(stderr, "InitDecoderApp took %.1f ms (%llu ticks); best of %d clean windows: %.0f ticks a second\n",
                 ms(returned - begun), static_cast<unsigned long long>(ticksInInit), clean, best);
    if (ticksInInit == 0 && ms(returned - begun) > 5.0) EndProcess(kNoTickInStartUp);
    if (best >= 500) EndProcess(kTickRateMet);
    EndProcess(clean == 0 ? kMachineTooBusy : kTickRateMissed);
    return 9;
  });
}

TEST(InitDecoderApp, TicksAtLeast500TimesASecondDuringStartUp) {
  int status = kMachineTooBusy, busy = 0;
  while (busy < kStartUpRuns && (status = MeasureStartUpTicks()) == kMachineTooBusy) ++busy;
  std::fprintf(stderr, "%d of %d start-up runs found the machine too busy to measure\n", busy,
               busy + (status == kMachineTooBusy ? 0 : 1));
  ::testing::Test::RecordProperty("too_busy_runs", busy);
  if (status == kMachineTooBusy)
    GTEST_SKIP() << "in " << busy << " runs, no 50 ms without a long wait for a processor";
  EXPECT_EQ(status, kTickRateMet) << "3: no tick during start-up, 4: fewer than 500 ticks a second";
}

}  // namespace
}  // namespace zorl::receiver

namespace zorl::receiver {
namespace {

TEST(SoftwareVersion, MajorMinorThenTwoDigitBuild) {
  EXPECT_STREQ(GetSoftwareVersion(), "3.165.03");
  // One static buffer, rebuilt by each call.
  EXPECT_EQ(GetSoftwareVersion(), GetSoftwareVersion());
}

}  // namespace
}  // namespace zorl::receiver
