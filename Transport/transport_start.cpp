// InitTransport, Transport_Init and Transport_Close.
#include "Transport/transport_start.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Services/files/file_layer.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/playback/recording_playback.h"
#include "Transport/sockets/sockets.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::atomic<int32_t> TransportType{kTransportNone};
std::atomic<int32_t> AudioShiftMs{0};
std::atomic<uint32_t> TOTAL_FRAMES_OUT{0};
int32_t NetEncryptAlarm = 0;
int32_t NetEncryptError = 0;

namespace {

constexpr size_t kThreadStack = 65536;
// Byte 12 of a packet slot: the packet index of its codec packet header.
constexpr size_t kSlotPacketIndexByte = 12;

// The threads this start made; each thread clears its own handle in the
// shared slots when it ends, and the stop joins it through these.
HANDLE g_checkFrameThread = nullptr;
HANDLE g_receiveThreadA = nullptr;
HANDLE g_receiveThreadB = nullptr;

void Tick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

// Waits a tick; the 1 ms bound keeps the stop from hanging where no timer
// runs.
void WaitTick() {
  if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, 1);
  else Sleep(1);
}

void JoinThread(HANDLE& thread) {
  if (thread) CloseHandle(thread);
  thread = nullptr;
}

bool AllocateFrameRing() {
  RingSizes sizes = FrameRingSizes(AudioShiftMs, FPS);
  FramePrebufferSize = sizes.entries;
  FramesToPrebuffer = sizes.prebuffer;
  size_t bytes = sizeof(FrameType) * size_t(sizes.entries);
  // The caller holds MemoryMux.
  FrameStack = static_cast<FrameType*>(std::calloc(size_t(sizes.entries), sizeof(FrameType)));
  if (FrameStack == nullptr) {
    PrintLogEcho("Cannot allocate memory for FrameStack! %d\n", int(bytes));
    StdOutPrint("Cannot allocate memory for FrameStack! %d\n", int(bytes));
    return false;
  }
  PrintLogEcho("Allocated %d bytes for FrameStack (%p)\n", int(bytes), static_cast<void*>(FrameStack));
  return true;
}

void ResetMetadataAtStart() {
  StdOutPrint("Metadata reset CRC=0x%x\n", 0u);
  for (char* text : {Meta_Slug, Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer, Meta_Network1,
                     Meta_Network2, Meta_Network3, Meta_GPS_X, Meta_GPS_Y, Meta_Encoder_IP})
    text[0] = '\0';
  meta_data_CRC = 0;
  Tag_MIN_JITTER = 0;
  Tag_MIN_JITTER2 = 0;
  Tag_AudioOnly = 0;
  prebuffer_start = 0;
  Tag_VideoSource = -1;
  Tag_SwapField = -1;
  MetaDataMissing = 1;
  FirstRebufferAfterCRC = 1;
  LastSyncIssueTime = timeGetTime();
  if (VideoSubsystemExists) CleanupVideo();
}

// Steps of the stop that run whether or not a transport ran: the input
// closed, the decoders and buffers freed, the locks deleted.
void ClosingSteps() {
  PrintLogEcho("Transport is closing stack...");
  // The audio decoders free their buffers under MemoryMux themselves.
  CloseAudioDecoders();
  EnterCriticalSection(&MemoryMux);
  if (void* recording = fplayback.exchange(nullptr)) {
    FS_fclose(static_cast<FILE*>(recording));
  } else if (TransportType == kTransportIP) {
    StdOutPrint("Closing IP layer...\n");
    IP_Close();
  }
  TransportType = kTransportNone;
  StdOutPrint("Waiting for receive threads...\n");
  StdOutPrint("Freeing memory...\n");
  FreePacketBufferSlots();
  std::memset(packet_size, 0, sizeof packet_size);
  if (FrameStack != nullptr) {
    std::free(FrameStack);
    FrameStack = nullptr;
    FramePrebufferSize = 0;
    PrintLogEcho("FrameStack done (%p)", static_cast<void*>(nullptr));
    if (R_THREAD) DeleteCriticalSection(&R_THREAD);
    if (DTHRAED) DeleteCriticalSection(&DTHRAED);
  }
  TransportType = kTransportNone;
  hReceiveA = nullptr;
  hReceiveB = nullptr;
  FileReadPacket = nullptr;
  LeaveCriticalSection(&MemoryMux);
}

bool OpenInput(int type, const void* params) {
  switch (type) {
    case kTransportIP: {
      PrintLogEcho("Init Transport,IP");
      LCD_PRINT_2("IP init");
      const auto* ip = static_cast<const IPTransportParams*>(params);
      if (ip == nullptr) return false;
      return IP_InitSocket(ip->multicast, ip->second, ip->port, ip->reliable) != 0;
    }
    case kTransportT1E1:
      StdOutPrint("T1/E1 is supported on WIN32 only!\n");
      return false;
    case kTransportFile:
      return params != nullptr && OpenRecording(static_cast<const char*>(params));
    case kTransportASI:
      StdOutPrint("T1/E1 is supported on WIN32/Transport only!\n");
      return false;
    default:
      return false;
  }
}

void CopyAddress(char (&to)[100], const char* from, bool used) {
  std::memset(to, 0, sizeof to);
  if (used && from) std::memcpy(to, from, strnlen(from, sizeof to - 1));
}

int RefuseNetwork(int type, const char* stack, bool panel) {
  EnterCriticalSection(&MemoryMux);
  Transport_Init(type, nullptr);
  LeaveCriticalSection(&MemoryMux);
  StdOutPrint("Cannot initialize %s stack\n", stack);
  if (panel) {
    LCD_PRINT_1("Cannot initialize");
    LCD_PRINT_2("%s stack", stack);
  }
  ClosingSteps();
  NetworkTransport = 0;
  SetProfInt("NetworkTransport", 0);
  return 0;
}

}  // namespace

// The parity and sequence marks of the packets read so far. A restart in the
// same process plays the same sequence numbers again: a group marked as
// restored by the last run would not be restored again, and the group size
// learnt would skip the growth steps of a first start.
void ResetParityAndSequenceMarks() {
  FEC_SIZE = 0;
  FEC_ENCREASE = 0;
  FEC_Shuffle = 1;
  FEC_P_Enable = 0;
  FEC_Distance = 0;
  NO_FEC_COUNT = 0;
  No_Need_To_RestoreSeq = -1;
  LastCannotRestoreSeq = -1;
  LastDropDetectSeq = -1;
  LastSeqRead = -1;
}

RingSizes FrameRingSizes(int32_t shiftMs, double fps) {
  double product = std::trunc(double(shiftMs) * fps / 1000.0);
  int32_t n = int32_t(std::fabs(product));
  return {n + 2, n + 1};
}

void StartupNetwork() {}

int Transport_Init(int type, const void* params) {
  uint32_t start = timeGetTime();
  m_bQuit = 0;
  TransportType = kTransportNone;
  FEC_Transport_Init();
  ResetParityAndSequenceMarks();
  if (!OpenInput(type, params)) return 0;

  TransportType = type;
  if (!AllocateFrameRing()) {
    // No ring, no transport: the run ends with a failure status rather than
    // as a normal end.
    std::exit(EXIT_FAILURE);
  }
  if (!R_THREAD) InitializeCriticalSection(&R_THREAD);
  if (!DTHRAED) InitializeCriticalSection(&DTHRAED);
  stackWriteIndex = 0;
  stackReadIndex = 0;
  stackFramesAvailable = 0;
  std::memset(&FrameStack[0], 0, sizeof(FrameType));
  FrameStack[0].videoTimeStamp = uint32_t(-1);
  ResetFrameAssembly();
  for (auto& slot : packets) slot[kSlotPacketIndexByte] = 255;
  std::memset(packet_size, 0, sizeof packet_size);

  m_bTerminated = 0;
  TOTAL_FRAMES_OUT = 0;
  StdOutPrint("Reset-purging data stack\n");
  // No transport thread runs here (the stop joined the last ones, the new
  // ones start below), so the reset takes no R_THREAD: taking it under
  // MemoryMux, which the caller holds, would invert the receive threads'
  // order (R_THREAD, then MemoryMux for a packet slot).
  ResetTransportState();
  EndOfVideoFile = 0;
  ResetMetadataAtStart();

  bool recording = type == kTransportFile;
  if (recording) {
    // Set before the threads run, so a first metadata packet read at once
    // is not overwritten afterwards.
    BYTES_PREBUFFER = kPlaybackPrebufferBytes;
    NeedRebuffer = 1;
    FileReadPacket = ReadRecordingPacket;
  }
  // The receive threads account every flow and report the interface table,
  // and end a recording only once its last frames reached the decoder; a
  // hook a test put in place stays. The rebuffer check is not installed:
  // asked from the receive thread, IsInRebuffer can judge a stream stopped
  // while the machine is busy and reset the transport, dropping the packets
  // it holds (a live run lost frames that way).
  ReceiveThreadHooks hooks = GetReceiveThreadHooks();
  if (hooks.processInterfaces == nullptr) hooks.processInterfaces = processInterfaces;
  if (hooks.makeStatistics == nullptr) hooks.makeStatistics = makeStatistics;
  if (hooks.RecordingTailHandedOut == nullptr) hooks.RecordingTailHandedOut = RecordingTailHandedOut;
  SetReceiveThreadHooks(hooks);
  hCheckFrame = g_checkFrameThread = CreateThread(nullptr, kThreadStack, CheckFrameStackThread, nullptr, 0, nullptr);
  ReceiveFunction a = ReceivePacket.load();
  hReceiveA = g_receiveThreadA =
      CreateThread(nullptr, kThreadStack, RecievePacketsThread, reinterpret_cast<void*>(a), 0, nullptr);
  if (ReceiveFunction b = ReceivePacketB.load()) {
    hReceiveB = g_receiveThreadB = CreateThread(nullptr, 0, RecievePacketsThread, reinterpret_cast<void*>(b), 0, nullptr);
  }
  LastReceivedMetaData = timeGetTime();
  StdOutPrint("Transport init time=%d milliseconds\n", int(timeGetTime() - start));
  Tick();
  return 1;
}

int InitTransport() {
  if (!IncomingStreamsCS) InitializeCriticalSection(&IncomingStreamsCS);
  StdOutPrint("\nDecryption feature is not supported.\n");
  NetEncryptMode = 0;
  NetEncryptAlarm = 0;
  NetEncryptError = 0;
  ResetStatData();
  LCD_PRINT_2("Init Transport...");
  FirstSync = 1;
  StdOutPrint("Init Transport..ID=%d\n", NetworkTransport);

  if (file_name != nullptr && file_name[0] != '\0') {
    StdOutPrint("Init Transport..file read %s\n", file_name);
    EnterCriticalSection(&MemoryMux);
    int ok = Transport_Init(kTransportFile, file_name);
    LeaveCriticalSection(&MemoryMux);
    if (ok) return 1;
    if (HANDLE done = SystemEndOfFile.load()) SetEvent(done);
    StdOutPrint("Cannot open file %s !\n", file_name);
    LCD_PRINT_1("Cannot open file...");
    LCD_PRINT_2("%s", file_name);
    file_name[0] = '\0';
    return 0;
  }
  switch (NetworkTransport) {
    case 0: {
      IPTransportParams params{};
      CopyAddress(params.multicast, MulticastIP, EnableMulticastIP != 0);
      CopyAddress(params.second, SecondIP, true);
      CopyAddress(params.reliable, ReliableIP, EnableReliableIP != 0);
      params.port = TargetPort;
      EnterCriticalSection(&MemoryMux);
      int ok = Transport_Init(kTransportIP, &params);
      LeaveCriticalSection(&MemoryMux);
      if (ok) return 1;
      StdOutPrint("Cannot initialize IP stack\n");
      LCD_PRINT_1("Cannot initialize");
      LCD_PRINT_2("IP stack");
      return 0;
    }
    case 1:
      return RefuseNetwork(kTransportT1E1, "T1/E1", true);
    case 2:
      return RefuseNetwork(kTransportASI, "ASI", false);
    default:
      // Nothing would fill a frame ring that does not exist: refuse the value.
      StdOutPrint("Unknown NetworkTransport=%d, no transport started\n", NetworkTransport);
      return 0;
  }
}

void Transport_Close() {
  if (TransportType > 0) {
    PrintLogEcho("Transport_Close....\n");
    if (m_bQuit) {
      PrintLogEcho("Transport_Close  early exit (error)....\n");
      return;
    }
    EnterCriticalSection(&R_THREAD);
    m_bTerminated = 0;
    m_bQuit = 1;
    Tick();
    LeaveCriticalSection(&R_THREAD);
    PrintLogEcho("Terminating check stack thread...\n");
    while (hCheckFrame.load()) {
      m_bQuit = 1;
      if (HANDLE frame = OneFrameEvent.load()) SetEvent(frame);
      WaitTick();
    }
    JoinThread(g_checkFrameThread);
    PrintLogEcho("Terminating receive thread...\n");
    Tick();
    while (hReceiveA.load() || hReceiveB.load()) {
      m_bQuit = 1;
      if (HANDLE frame = OneFrameEvent.load()) SetEvent(frame);
      WaitTick();
    }
    JoinThread(g_receiveThreadA);
    JoinThread(g_receiveThreadB);
  }
  ClosingSteps();
}

}  // namespace zorl::receiver
