// One pass of the receive thread: one datagram or recording record taken,
// unwrapped, interpreted when it is metadata, and filed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/emergency_exit.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/playback/playing_recording.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::atomic<ReceiveFunction> ReceivePacket{nullptr};
std::atomic<ReceiveFunction> ReceivePacketB{nullptr};
std::atomic<RecordingReadFunction> FileReadPacket{nullptr};

namespace {

// Every oversized datagram of a flood would print it.
RepeatGate g_sayTooBig("Too big packet is received");

constexpr uint32_t kDecodedStampTimeoutMs = 5000;
constexpr uint32_t kStatisticsPeriodMs = 3000;
constexpr int32_t kWrapper5Bytes = 5;
constexpr int32_t kWrapper13Bytes = 13;

std::atomic<void (*)(std::span<const uint8_t>, const QV_RTP&, std::span<const uint8_t>, int)> g_processInterfaces{
    nullptr};
std::atomic<void (*)()> g_makeStatistics{nullptr};
std::atomic<int (*)()> g_isInRebuffer{nullptr};
std::atomic<bool (*)()> g_tailHandedOut{nullptr};

void Tick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

bool InRebuffer() {
  auto hook = g_isInRebuffer.load();
  return hook ? hook() != 0 : false;
}

bool TailHandedOut() {
  auto hook = g_tailHandedOut.load();
  // Audio that follows the last picture is still in the entry being filled
  // until the frame-stack thread hands it over.
  return hook ? hook() : RecordingTailHandedOut();
}

void RaiseAndWake(int code) {
  if (SetEmergencyExit(code)) WakeDecoderUp();
}

bool QuitUnderLock() {
  EnterCriticalSection(&R_THREAD);
  bool quit = m_bQuit != 0;
  LeaveCriticalSection(&R_THREAD);
  return quit;
}

// The packet buffer is full: playback waits for the reader, the network
// run stops.
PassResult PacketBufferFull() {
  if (void* recording = fplayback.load()) {
    IdleRecording(recording);
    if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, INFINITE);
    NeedRebuffer = 0;
    std::printf("// Max number of packets reached! do not rebuffer!\n");
    return PassResult::kNext;
  }
  LCD_PRINT_2("Stack overflow");
  StdOutPrint("Stack overflow ThreadedIndex=%d\n", ThreadedIndex.load());
  EnterCriticalSection(&R_THREAD);
  ThreadedIndex = 0;
  BytesInPacketBuffer = 0;
  LeaveCriticalSection(&R_THREAD);
  RaiseAndWake(1);
  return PassResult::kEndThread;
}

// The recording ended: the stop code waits until its last packets and frames
// have gone on to the decoder.
PassResult EndOfRecording() {
  NeedRebuffer = 0;
  EndOfVideoFile = 1;
  if (HANDLE done = SystemEndOfFile.load()) SetEvent(done);
  if (ThreadedIndex > 0 || !TailHandedOut()) {
    // The readers empty the buffer and the ring at their own pace; a short
    // pause keeps this thread from spinning on a reader that has nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PassResult::kNext;
  }
  LCD_PRINT_1("END OF FILE");
  StdOutPrint("end of file!\n");
  Tick();
  if (file_name) file_name[0] = '\0';
  RaiseAndWake(16);
  return PassResult::kEndThread;
}

// The hand-off is asked only while a stamp is held: its check has side
// effects (the rebuffer clock, the resets after time-outs).
void ResetDecodedStamps() {
  if (Last_Decoded_Time_Stamp == 0 && Last_Decoded_Time_Stamp_Audio == 0) return;
  if (InRebuffer()) return;
  uint32_t now = timeGetTime();
  if (now - Last_Decoded_time <= kDecodedStampTimeoutMs) return;
  if (Last_Decoded_Time_Stamp != 0) {
    if (LogLevel > 1) StdOutPrintErr("--------- RESETING LAST DECODED TIME_STAMP!------------------\n");
    Last_Decoded_Time_Stamp = 0;
  }
  if (Last_Decoded_Time_Stamp_Audio != 0) {
    if (LogLevel > 1) StdOutPrintErr("--------- RESETING LAST DECODED TIME_STAMP (AUDIO)!------------------\n");
    Last_Decoded_Time_Stamp_Audio = 0;
  }
}

bool IsLateMetadata(const QV_RTP& header) {
  uint32_t decoded = Last_Decoded_Time_Stamp;
  if (header.PayloadType != kPayloadMetadata || decoded == 0 || !CompareTSLess(header.TimeStamp, decoded)) {
    return false;
  }
  if (LogLevel > 1) {
    EnterCriticalSection(&R_THREAD);
    uint32_t head = ThreadedIndex > 0 ? ThreadedPacketHeader[0].TimeStamp : header.TimeStamp;
    LeaveCriticalSection(&R_THREAD);
    StdOutPrintErr("BUFFER -----------------------> DELAYED packet ignored! LD=%xd ts=%d dif=%d\n", decoded,
                   int(header.TimeStamp), int(head - header.TimeStamp));
    StdOutPrintErr("---------------------------------------\n");
  }
  return true;
}

// Files the packet unless the buffer already holds its sequence number.
void FilePacket(std::span<const uint8_t> buffer, const QV_RTP& header, std::span<const uint8_t> payload) {
  EnterCriticalSection(&R_THREAD);
  bool repeat = false;
  for (int i = ThreadedIndex - 1; i >= 0; --i) {
    int seq = ThreadedPacketHeader[i].SequenceNumber;
    if (seq == header.SequenceNumber) {
      repeat = true;
      break;
    }
    if (CompareSeqLess(seq, header.SequenceNumber)) break;
  }
  if (auto hook = g_processInterfaces.load()) hook(buffer, header, payload, int(payload.size()));
  uint32_t now = timeGetTime();
  if (IncomingStreamsTime == 0) IncomingStreamsTime = now;
  if (now - IncomingStreamsTime >= kStatisticsPeriodMs) {
    IncomingStreamsTime = now;
    if (auto hook = g_makeStatistics.load()) hook();
  }
  if (!repeat) {
    AddPacket2ThreadBuffer(header, payload, buffer.subspan(kSourceAddressOffset, kSourceBytes), int(payload.size()),
                           0);
    LastIDReceived = header.SequenceNumber;
    if (StartTime == 0) StartTime = now;
  }
  LeaveCriticalSection(&R_THREAD);
}

// A stop code is set while this thread still holds one back: the run ends
// anyway, with the larger of the two.
void DropHoldOnExit() {
  int held = SavedEmergencyExit;
  ProcessingMetadata = 0;
  SavedEmergencyExit = 0;
  if (held > EmergencyExit) EmergencyExit = held;
}

}  // namespace

void SetReceiveThreadHooks(const ReceiveThreadHooks& hooks) {
  g_processInterfaces = hooks.processInterfaces;
  g_makeStatistics = hooks.makeStatistics;
  g_isInRebuffer = hooks.IsInRebuffer;
  g_tailHandedOut = hooks.RecordingTailHandedOut;
}

ReceiveThreadHooks GetReceiveThreadHooks() {
  ReceiveThreadHooks h;
  h.processInterfaces = g_processInterfaces;
  h.makeStatistics = g_makeStatistics;
  h.IsInRebuffer = g_isInRebuffer;
  h.RecordingTailHandedOut = g_tailHandedOut;
  return h;
}

PassResult ReceivePass(ReceiveContext& context) {
  if (m_bQuit) return PassResult::kEndThread;
  Tick();
  if (EmergencyExit != 0) return PassResult::kEndThread;
  if (ThreadedIndex >= kPacketBufferOverflow) return PacketBufferFull();

  std::span<uint8_t> buffer = context.buffer.first(kReceiveBufferUsed);
  std::span<uint8_t> datagram = buffer.first(kDatagramBytes);
  int length;
  if (fplayback.load()) {
    auto read = FileReadPacket.load();
    length = read ? read(buffer) : 0;
    if (length == 0) return PassResult::kNext;
    if (length < 0) return EndOfRecording();
  } else {
    length = context.receive ? context.receive(buffer) : 0;
  }
  // A receive function never gives more than its datagram area.
  length = std::clamp(length, 0, kDatagramBytes);

  if (ipEmergency == 3) {
    ipEmergency = 0;
    EmergencyExit = 3;
    PrintLogEcho("EmergencyExit(%d) <<<<<<<<<<<<<<<<<<<<<<<\n", 3);
    WakeDecoderUp();
    return PassResult::kEndThread;
  }
  ipEmergency = 0;
  if (m_bQuit) return PassResult::kEndThread;

  // MPUDP wrapper.
  int start = 0;
  if (length > 0 && datagram[3] == kPayloadMpudpWrapper5) {
    start = kWrapper5Bytes;
    length -= kWrapper5Bytes;
  } else if (length > 0 && datagram[3] == kPayloadMpudpWrapper13) {
    start = kWrapper13Bytes;
    length -= kWrapper13Bytes;
  }
  if (length > kMaxPacketBytes) {
    if (g_sayTooBig.Open()) StdOutPrint("Too big packet is received(%d), Max size=%d!\n", length, kMaxPacketBytes);
    length = kMaxPacketBytes;
  }
  if (length < kQvRtpHeaderSize) {
    if (QuitUnderLock()) return PassResult::kEndThread;
    if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, 10);
    if (QuitUnderLock()) return PassResult::kEndThread;
    return PassResult::kNext;
  }

  std::span<const uint8_t> packet = datagram.subspan(size_t(start), size_t(length));
  TempBytesIn += uint32_t(length);
  LastReceivedData = timeGetTime();
  QV_RTP header{};
  GetLE_QV_RTP(header, packet);
  std::span<const uint8_t> payload = packet.subspan(kQvRtpHeaderSize);

  ResetDecodedStamps();
  bool late = IsLateMetadata(header);
  if (header.PayloadType == kPayloadMetadata && !late) {
    std::span<const uint8_t> source = std::span<const uint8_t>(buffer).subspan(kSourceAddressOffset, kSourceBytes);
    if (InterpretMetadataPacket(header, payload, source) == MetadataOutcome::kEndThread) {
      DropHoldOnExit();
      return PassResult::kEndThread;
    }
  }

  STREAM_ID = header.StreamID;
  if (!IsParityPayloadType(header.PayloadType)) {
    int limit = std::max<int32_t>(FEC_Shuffle, 4) * 1000;
    if (++NO_FEC_COUNT >= limit) {
      FEC_SIZE = 0;
      NO_FEC_COUNT = 0;
    }
  }
  if (header.PayloadType == kPayloadRestart && !PlayingRecording()) {
    StdOutPrint("Restart received from the encoder!!!!\n");
    RaiseAndWake(1);
    return PassResult::kNext;
  }
  if (EndProcessMetadata()) {
    StdOutPrint("End processing metadata, emergency exit code=%d\n", EmergencyExit.load());
    WakeDecoderUp();
    return PassResult::kNext;
  }
  FilePacket(buffer, header, payload);
  return PassResult::kNext;
}

}  // namespace zorl::receiver
