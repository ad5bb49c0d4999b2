// zorl-recv: runs the receiver's transport as the decoder thread would
// (InitTransport, then ReadFrame_NonBlock and IsInRebuffer in a loop, the
// decoder's last-active time updated for each frame) on a recording, an
// HTTP address or a live stream, and writes what it hands out.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Transport/emergency_exit.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"
#include "tools/zorl_recv/frame_output.h"
#include "tools/zorl_recv/recv_options.h"

namespace {

using namespace zorl::receiver;
using zorl::recv::RecvOptions;

// The end of a recording.
constexpr int kStopEndOfRecording = 16;
// zorl-recv's own stop at the end of --seconds or --idle-ms: a code the
// transport never uses.
constexpr int kStopRunLimit = 1000;

void CopyText(char* to, size_t size, const std::string& from) {
  std::memset(to, 0, size);
  std::memcpy(to, from.data(), std::min(from.size(), size - 1));
}

// The stored settings, then the network values from the command line only:
// an address stored by an earlier run is never used.
void ApplySettings(const RecvOptions& o) {
  command_line::ReadDecoderSettings();
  NetworkTransport = 0;
  TargetPort = o.port;
  isTCP = o.tcp ? 1 : 0;
  EnableMulticastIP = o.multicast.empty() ? 0 : 1;
  CopyText(MulticastIP, sizeof MulticastIP, o.multicast);
  CopyText(SecondIP, sizeof SecondIP, o.second);
  EnableReliableIP = o.reliable.empty() ? 0 : 1;
  CopyText(ReliableIP, sizeof ReliableIP, o.reliable);
  CopyText(Server_IP, sizeof Server_IP, o.relay);
  Server_Port = o.relayPort;
  CopyText(Server_Login, sizeof Server_Login, o.login);
  const char* password = std::getenv("ZORL_SERVER_PASSWORD");
  CopyText(Server_Password, sizeof Server_Password, (!o.relay.empty() && password) ? password : "");
  if (o.live) {
    file_name = nullptr;
    sfile_name[0] = '\0';
  } else {
    CopyText(sfile_name, sizeof sfile_name, o.input);
    file_name = sfile_name;
  }
}

// The run's losses for the console: the frames lost beyond repair and those
// parity restored (counted as they were assembled, so they include the
// frames still waiting in the ring), and, per flow of the interface table, the packets it
// delivered and those its sender reported on the path that never came.
void PrintLossSummary() {
  StdOutPrint("zorl-recv: frame loss %d restored %d waiting %d\n", totalFrameLoss.load(), totalFrameFECrestored.load(),
              stackFramesAvailable.load());
  EnterCriticalSection(&IncomingStreamsCS);
  for (int i = 0; i < kIncomingStreams; ++i) {
    const IncomingStreamInfo& e = IncomingStreams[i];
    if (e.state == kFlowFree) continue;
    char address[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = e.address;
    inet_ntop(AF_INET, &a, address, sizeof address);
    StdOutPrint("zorl-recv: interface %d %s:%d packets %d lost %d\n", i, address, e.port, e.packetsAccounted,
                e.lostPackets);
  }
  LeaveCriticalSection(&IncomingStreamsCS);
}

int Run(const RecvOptions& o) {
  mkdir(o.outdir.c_str(), 0777);
  std::string logPath = o.outdir + "/transport_log.txt";
  LogFile = std::fopen(logPath.c_str(), "w");
  LogLevel = o.logLevel;
  zorl::recv::FrameOutput output(o.outdir);
  if (!output.Open()) return 1;

  for (CRITICAL_SECTION* lock : {&MemoryMux, &IP_Src_Lock}) InitializeCriticalSection(lock);
  SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  SystemEndOfFile = CreateEventHandle(nullptr, 1, 0, nullptr);
  // The program's 1 ms tick. It also ends a run whose time is up (--seconds)
  // or whose frames stopped coming (--idle-ms): a live receiver waits inside
  // ReadFrame_NonBlock for as long as the packet buffer stays below its
  // reserve, so only a stop code gets the loop back.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stopTick{false}, started{false}, limitReached{false};
  std::atomic<uint32_t> framesOut{0};
  std::atomic<Clock::rep> lastFrame{0};
  const Clock::time_point until = Clock::now() + std::chrono::seconds(o.seconds);
  std::thread ticker([&] {
    while (!stopTick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      SetEvent(SystemTimerEvent.load());
      if (!started || limitReached || EmergencyExit != 0) continue;
      Clock::time_point now = Clock::now();
      bool idle = o.idleMs > 0 && framesOut > 0 &&
                  now - Clock::time_point(Clock::duration(lastFrame.load())) >= std::chrono::milliseconds(o.idleMs);
      if (idle || (o.seconds > 0 && now >= until)) {
        limitReached = true;
        SetEmergencyExit(kStopRunLimit);
      }
    }
  });

  ApplySettings(o);
  int status = 1;
  if (InitTransport()) {
    auto frame = std::make_unique<FrameType>();
    started = true;
    bool writeOk = true;
    while (EmergencyExit == 0 && writeOk) {
      ReadFrame_NonBlock(frame.get(), nullptr, nullptr);
      IsInRebuffer();
      if (frame->videoBytes > 0) {
        DECODER_LAST_ACTIVE = timeGetTime();
        lastFrame = Clock::now().time_since_epoch().count();
        ++framesOut;
      }
      if (frame->videoBytes > 0 || frame->audioBytes > 0) writeOk = output.Write(*frame, AudioMultichannel.load());
      frame->videoBytes = 0;
      frame->audioBytes = 0;
    }
    // A run ended by its own limit reports stop code 0.
    if (limitReached && EmergencyExit == kStopRunLimit) EmergencyExit = 0;
    int code = EmergencyExit.load();
    StdOutPrint("zorl-recv: %u frames, stop code %d\n", output.frames(), code);
    PrintLossSummary();
    status = !writeOk ? 1 : code == kStopEndOfRecording ? 0 : code == 0 ? 0 : code;
  } else {
    StdOutPrint("zorl-recv: no transport started\n");
  }
  Transport_Close();
  stopTick = true;
  ticker.join();
  if (!output.Close() && status == 0) status = 1;
  if (LogFile) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  RecvOptions options;
  if (!zorl::recv::ParseRecvOptions(argc, argv, options)) return 2;
  return Run(options);
}
