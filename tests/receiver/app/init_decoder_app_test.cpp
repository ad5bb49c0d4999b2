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
#include "Transport/sockets.h"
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
