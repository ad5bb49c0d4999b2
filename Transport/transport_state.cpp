/*
 * Gives storage and starting values to the state the transport threads share, and routes calls to
 * the decoder, the outputs and the file layer through replaceable function pointers. The start and
 * stop code, the receive path and the decoder side meet in these variables rather than passing
 * them to one another. A call such as CleanupVideo loads its pointer and runs the installed
 * function, or else a default. The locks start null and must be created before a thread enters
 * them.
 */
#include "Transport/transport_state.h"

#include "Services/log/log_output.h"

namespace zorl::receiver {

uint8_t* ThreadedPacket[kPacketBufferEntries] = {};
int32_t ThreadedPacketSize[kPacketBufferEntries] = {};
QV_RTP ThreadedPacketHeader[kPacketBufferEntries] = {};
std::atomic<int32_t> ThreadedIndex{0};
std::atomic<uint32_t> BytesInPacketBuffer{0};
double TotalBytesReceived = 0;
uint32_t SeqAuthJitter[kPacketBufferEntries] = {};
int32_t SeqAuthJitterIndex = 0;

std::atomic<uint32_t> TempBytesIn{0};
std::atomic<uint32_t> TempVBytesIn{0};
std::atomic<uint32_t> TempVPacketsIn{0};
std::atomic<uint32_t> TempABytesIn{0};
std::atomic<uint32_t> TempFBytesIn{0};
std::atomic<uint32_t> TempFPacketsIn{0};
std::atomic<int32_t> totalFrameLoss{0};
std::atomic<int32_t> totalFrameFECrestored{0};

std::atomic<int32_t> MaxJitterDetected{0};

// ResetParityAndSequenceMarks writes these same starting values again at each transport start,
// down to LastSeqRead, except for FEC_Packets, which it does not touch. A starting value changed
// here has to change there too, or a restart in the same process behaves differently from the
// first start.
std::atomic<int32_t> FEC_SIZE{0};
std::atomic<int32_t> FEC_ENCREASE{0};
// The metadata reads an interleaving depth of 0 as 1; before any metadata
// the groups are taken as not interleaved.
std::atomic<int32_t> FEC_Shuffle{1};
std::atomic<int32_t> FEC_Packets{1};
std::atomic<int32_t> FEC_P_Enable{0};
std::atomic<int32_t> FEC_Distance{0};
std::atomic<int32_t> NO_FEC_COUNT{0};
int32_t No_Need_To_RestoreSeq = -1;
int32_t LastCannotRestoreSeq = -1;
int32_t LastDropDetectSeq = -1;
int32_t LastSeqRead = -1;

std::atomic<SendRequestFunction> SendRequest{nullptr};
std::atomic<int> Reliable_IP_Socket{0};
sockaddr_in addrEncoder = {};

std::atomic<uint32_t> Last_Decoded_Time_Stamp{0};
std::atomic<uint32_t> Last_Decoded_Time_Stamp_Audio{0};
std::atomic<int32_t> gSliceID{0};
std::atomic<int32_t> stackFramesAvailable{0};
std::atomic<int32_t> FirstRebufferAfterCRC{1};
std::atomic<uint32_t> prebuffer_start{0};
std::atomic<int32_t> MetaDataMissing{1};
std::atomic<int32_t> Tag_ABN{0};
std::atomic<int32_t> Tag_MIN_JITTER{0};
std::atomic<int32_t> Tag_MIN_JITTER2{0};
std::atomic<void*> fplayback{nullptr};
std::atomic<int32_t> EndOfVideoFile{0};
std::atomic<int32_t> m_bQuit{0};
std::atomic<HANDLE> hCheckFrame{nullptr};
std::atomic<uint32_t> LastSyncIssueTime{0};

// Null means not created yet: the start code and CreateTransportLocksForTest test for it before
// initializing a lock, so one that already exists is kept.
CRITICAL_SECTION R_THREAD = nullptr;
CRITICAL_SECTION DTHRAED = nullptr;
CRITICAL_SECTION IncomingStreamsCS = nullptr;
CRITICAL_SECTION IP_Src_Lock = nullptr;


// MemoryMux lives in codec_memory_lock.cpp.
std::atomic<int32_t> EmergencyExit{0};
std::atomic<uint32_t> DECODER_LAST_ACTIVE{0};
std::atomic<HANDLE> OneFrameEvent{nullptr};
std::atomic<HANDLE> SystemEndOfFile{nullptr};
std::atomic<int32_t> VideoSubsystemExists{0};
std::atomic<int32_t> Frames_Ready{0};
std::atomic<int32_t> VideoMaxFramesInBuffer{0};

namespace {

// Atomic, so a hook can be swapped while other threads call through it. Each caller loads the
// pointer once into a local, so the pointer it tested is the one it calls, even if null is stored
// in between.
std::atomic<void (*)()> g_wakeDecoderUp{nullptr};
std::atomic<void (*)()> g_cleanupVideo{nullptr};
std::atomic<int (*)()> g_samplesInPlayMode{nullptr};
std::atomic<void (*)(void*)> g_fsIdle{nullptr};
std::atomic<void (*)()> g_checkPrintStat{nullptr};
std::atomic<bool (*)()> g_decoderStopRequested{nullptr};

}  // namespace

std::atomic<HANDLE> DecodeSliceDone[kSliceThreadCount] = {};

// An installed hook replaces the whole default, the log line included. Without one, events that
// are still null are skipped, so before the decoder start this only logs.
void WakeDecoderUp() {
  if (auto hook = g_wakeDecoderUp.load()) {
    hook();
    return;
  }
  PrintLogFile("WakeDecoderUp\n");
  for (auto& done : DecodeSliceDone) {
    if (HANDLE event = done.load()) SetEvent(event);
  }
}

void CleanupVideo() {
  if (auto hook = g_cleanupVideo.load()) hook();
}

int GetSamplesInPlayMode() {
  auto hook = g_samplesInPlayMode.load();
  return hook ? hook() : 0;
}

void IdleRecording(void* file) {
  if (auto hook = g_fsIdle.load()) hook(file);
}

// Unlike the other hooks, an empty slot here still does work: it runs the full report.
void CheckPrintStat() {
  if (auto hook = g_checkPrintStat.load()) hook();
  else CheckPrintStatReport();
}

bool DecoderStopRequested() {
  auto hook = g_decoderStopRequested.load();
  return hook != nullptr && hook();
}

void SetDecoderStopRequestedHook(bool (*hook)()) { g_decoderStopRequested.store(hook); }
void SetCleanupVideoHook(void (*hook)()) { g_cleanupVideo.store(hook); }
void SetGetSamplesInPlayModeHook(int (*hook)()) { g_samplesInPlayMode.store(hook); }
void SetWakeDecoderUpForTest(void (*hook)()) { g_wakeDecoderUp.store(hook); }
// Stores into the same slot as SetCleanupVideoHook, so the last store wins, and null here also
// removes the output component's own function.
void SetCleanupVideoForTest(void (*hook)()) { g_cleanupVideo.store(hook); }
void SetGetSamplesInPlayModeForTest(int (*hook)()) { g_samplesInPlayMode.store(hook); }
void SetFSIdleForTest(void (*hook)(void* file)) { g_fsIdle.store(hook); }
void SetCheckPrintStatForTest(void (*hook)()) { g_checkPrintStat.store(hook); }

void CreateTransportLocksForTest() {
  for (CRITICAL_SECTION* lock : {&R_THREAD, &DTHRAED, &IncomingStreamsCS, &IP_Src_Lock, &MemoryMux}) {
    if (!*lock) InitializeCriticalSection(lock);
  }
}

}  // namespace zorl::receiver
