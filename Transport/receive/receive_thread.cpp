// The receive thread's life: its buffer, its passes and its end.
#include <cstdlib>

#include "Services/log/log_output.h"
#include "Transport/emergency_exit.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::atomic<HANDLE> hReceiveA{nullptr};
std::atomic<HANDLE> hReceiveB{nullptr};
std::atomic<int32_t> m_bTerminated{0};

namespace {

void Tick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

}  // namespace

void EndReceiveThread(ReceiveContext& context, uint8_t* allocation) {
  Tick();
  EnterCriticalSection(&R_THREAD);
  ++m_bTerminated;
  std::free(allocation);
  context.buffer = {};
  LeaveCriticalSection(&R_THREAD);
  Tick();
  Tick();
  ReceiveFunction a = ReceivePacket.load();
  ReceiveFunction b = ReceivePacketB.load();
  // During playback the first thread has no receive function: it is
  // thread A all the same, and clears its handle so the stop can join it.
  if (context.receive == a || (context.receive == nullptr && fplayback.load() != nullptr)) {
    PrintLogEcho("Receive thread-A TERMINATED...\n");
    hReceiveA = nullptr;
  } else if (context.receive != nullptr && context.receive == b) {
    PrintLogEcho("Receive thread-B TERMINATED...\n");
    hReceiveB = nullptr;
  }
}

DWORD RecievePacketsThread(void* parameter) {
  PrintLogEcho("Starting receive thread...\n");
  ReceiveContext context;
  context.receive = reinterpret_cast<ReceiveFunction>(parameter);
  EnterCriticalSection(&MemoryMux);
  auto* allocation = static_cast<uint8_t*>(std::calloc(kReceiveBufferBytes, 1));
  LeaveCriticalSection(&MemoryMux);
  if (allocation == nullptr) {
    StdOutPrint("Receive thread: no memory for its buffer\n");
    if (SetEmergencyExit(1)) WakeDecoderUp();
    EndReceiveThread(context, nullptr);
    return 0;
  }
  context.buffer = std::span<uint8_t>(allocation, kReceiveBufferBytes);
  while (ReceivePass(context) == PassResult::kNext) {
  }
  EndReceiveThread(context, allocation);
  return 0;
}

}  // namespace zorl::receiver
