// The state the transport's threads share: the packet buffer, the jitter
// and parity values, the stream-metadata values they consult, the settings
// they read and the values of the decoder and the output components that
// they read or call, each declared once here under its own name.
//
// Locks: R_THREAD guards the packet buffer arrays and everything the jitter
// read and the parity restorers change; DTHRAED the frame ring. A value that
// another thread reads or writes without one of those locks (the video
// output raising NETWORK_JITTER2 and NeedRebuffer, the statistics reading the
// counters, the receive thread writing metadata values) is an atomic.
//
// Hooks: values and calls owned by the decoding engine, the output
// components and the file layer (marked "hook" below) have a harmless default
// here until their own modules take them over; tests set them.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"
#include "Transport/wire/packet_header.h"

// Settings the command line and the settings store fill in, read here
// across threads, live with the other configuration globals.
#include "Transport/config/config_globals.h"

namespace zorl::receiver {

// ---------------------------------------------------------------- packet buffer

constexpr int32_t kPacketBufferEntries = 35000;
// A slot block: the payload, then the source IPv4 address (network order)
// and the source UDP port (host order) of the datagram.
constexpr int32_t kSlotBlockBytes = 2008;
constexpr int32_t kSlotPayloadBytes = 2000;
constexpr int32_t kSlotSourceOffset = 2000;
constexpr int32_t kSourceBytes = 6;
// The longest payload an entry holds: a 2000-byte packet less its header.
constexpr int32_t kMaxEntryPayload = kMaxPayloadBytes;

// Under R_THREAD. Entries 0 .. ThreadedIndex-1 are in stream order.
extern uint8_t* ThreadedPacket[kPacketBufferEntries];
extern int32_t ThreadedPacketSize[kPacketBufferEntries];
extern QV_RTP ThreadedPacketHeader[kPacketBufferEntries];
// Written under R_THREAD; read without it by the playback pacing, the
// statistics and the decoder's latency control.
extern std::atomic<int32_t> ThreadedIndex;
extern std::atomic<uint32_t> BytesInPacketBuffer;
extern double TotalBytesReceived;
// Ring of the signatures of the last 35000 packets filed.
extern uint32_t SeqAuthJitter[kPacketBufferEntries];
extern int32_t SeqAuthJitterIndex;

// Counters of the receive statistics, bytes or packets since their reset.
extern std::atomic<uint32_t> TempBytesIn;
extern std::atomic<uint32_t> TempVBytesIn;
extern std::atomic<uint32_t> TempVPacketsIn;
extern std::atomic<uint32_t> TempABytesIn;
extern std::atomic<uint32_t> TempFBytesIn;
extern std::atomic<uint32_t> TempFPacketsIn;
extern std::atomic<int32_t> totalFrameLoss;
extern std::atomic<int32_t> totalFrameFECrestored;

// ------------------------------------------------------------ jitter sizing

extern std::atomic<int32_t> MaxJitterDetected;

// ----------------------------------------------------- jitter read, parity

extern std::atomic<int32_t> FEC_SIZE;      // span of one protected group, packets
extern std::atomic<int32_t> FEC_ENCREASE;  // longest parity group seen, packets
extern std::atomic<int32_t> FEC_Shuffle;   // interleaving depth (metadata)
extern std::atomic<int32_t> FEC_Packets;   // parity packets per group
extern std::atomic<int32_t> FEC_P_Enable;  // 0 none, 1 XOR, 2 erasure
extern std::atomic<int32_t> FEC_Distance;  // metadata
extern std::atomic<int32_t> NO_FEC_COUNT;  // packets since the last parity packet
// First sequence number of the last group found complete or restored, and
// of the last group reported as not yet restorable; -1 matches none.
extern int32_t No_Need_To_RestoreSeq;
extern int32_t LastCannotRestoreSeq;
extern int32_t LastDropDetectSeq;  // sequence before the last gap reported, -1 none
extern int32_t LastSeqRead;        // last sequence number handed out, -1 none

// Sender of retransmission requests (IP_SendRequestPacket once the reliable-IP
// socket is open), null when none. Tests capture requests through it.
using SendRequestFunction = int (*)(const uint8_t* bytes, int length);
extern std::atomic<SendRequestFunction> SendRequest;
extern std::atomic<int> Reliable_IP_Socket;  // descriptor, 0 = none
extern sockaddr_in addrEncoder;              // the encoder's reliable-IP address, port 1770

// ----------------------------------------- values of the other transport modules

// Timestamps of the last video and audio packets taken out of the buffer by
// frame assembly; 0 until then.
extern std::atomic<uint32_t> Last_Decoded_Time_Stamp;
extern std::atomic<uint32_t> Last_Decoded_Time_Stamp_Audio;
extern std::atomic<int32_t> gSliceID;              // slice being collected
extern std::atomic<int32_t> stackFramesAvailable;  // frames in the ring
// Prebuffering and rebuffering.
extern std::atomic<int32_t> FirstRebufferAfterCRC;
extern std::atomic<uint32_t> prebuffer_start;  // ms, 0 when no rebuffer runs
// Stream metadata.
extern std::atomic<int32_t> MetaDataMissing;
extern std::atomic<int32_t> Tag_ABN;
extern std::atomic<int32_t> Tag_MIN_JITTER;
extern std::atomic<int32_t> Tag_MIN_JITTER2;
// Recording playback: the open recording (file-layer handle, null on the
// network) and the end of the recording.
extern std::atomic<void*> fplayback;
extern std::atomic<int32_t> EndOfVideoFile;
// Transport start and stop: the stop flag every transport thread watches and
// the frame-stack thread's handle, which that thread clears when it ends.
extern std::atomic<int32_t> m_bQuit;
extern std::atomic<HANDLE> hCheckFrame;
// Time (ms) of the last event the transport marked as a sync issue.
extern std::atomic<uint32_t> LastSyncIssueTime;

// Locks of the transport, created by the transport start.
extern CRITICAL_SECTION R_THREAD;
extern CRITICAL_SECTION DTHRAED;
extern CRITICAL_SECTION IncomingStreamsCS;
extern CRITICAL_SECTION IP_Src_Lock;

// ------------------------------------------------------------------ settings
// Read from the settings at start-up by the command-line and settings module;
// the values here are that module's defaults.


// -------------------------------------------- hooks: decoder, outputs, files

// Decoding engine: codec memory lock (created at start-up), stop code, the
// time of the decoder's last frame and the events it shares.
extern CRITICAL_SECTION MemoryMux;
extern std::atomic<int32_t> EmergencyExit;
extern std::atomic<uint32_t> DECODER_LAST_ACTIVE;
extern std::atomic<HANDLE> OneFrameEvent;
extern std::atomic<HANDLE> SystemEndOfFile;
// The slice threads' done events (created by the decoder start; null until
// then). The decoder thread waits on them while the slices decode.
constexpr int kSliceThreadCount = 8;
extern std::atomic<HANDLE> DecodeSliceDone[kSliceThreadCount];
// Wakes the decoder thread after a stop code was stored: logs
// "WakeDecoderUp" and sets every existing DecodeSliceDone event, so that a
// decoder thread waiting for its slices sees the stop code.
void WakeDecoderUp();
// Video output component: whether it exists, its queued frames and queue size.
extern std::atomic<int32_t> VideoSubsystemExists;
extern std::atomic<int32_t> Frames_Ready;
extern std::atomic<int32_t> VideoMaxFramesInBuffer;
// Blanks the video output's frames.
void CleanupVideo();
// Audio output component: sample frames queued for playing.
int GetSamplesInPlayMode();
// Receive statistics: prints and resets them when their period is over.
void CheckPrintStat();
// The statistics report itself (check_print_stat.cpp), run unless a test
// hook takes its place.
void CheckPrintStatReport();
// File layer: FS_idle on the recording, so a fetched recording makes
// progress while its reader waits.
void IdleRecording(void* file);

// Whether the decoder thread has been told to stop (the decoder start
// installs its own flag; without it, never): the frame hand-off stops
// waiting for the packet reserve, so a shutdown never waits for a stream
// that has stopped sending.
bool DecoderStopRequested();
void SetDecoderStopRequestedHook(bool (*hook)());

// Output creation installs the output components' calls (null: none).
void SetCleanupVideoHook(void (*hook)());
void SetGetSamplesInPlayModeHook(int (*hook)());

// Test hooks for the calls above (null restores the default, which does
// nothing and, for GetSamplesInPlayMode, answers 0).
void SetWakeDecoderUpForTest(void (*hook)());
void SetCleanupVideoForTest(void (*hook)());
void SetGetSamplesInPlayModeForTest(int (*hook)());
void SetFSIdleForTest(void (*hook)(void* file));
void SetCheckPrintStatForTest(void (*hook)());

// Creates the locks the transport takes (R_THREAD, DTHRAED, IncomingStreamsCS,
// IP_Src_Lock) and MemoryMux when they do not exist yet: what the transport
// start and the program start do before any transport code runs.
void CreateTransportLocksForTest();

}  // namespace zorl::receiver
