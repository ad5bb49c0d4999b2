// Starting the receiver transport once per process and taking it down at
// shutdown: the input (a recording or the network), the frame ring, the
// packet slots, the transport state and the transport threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

enum : int32_t { kTransportNone = -1, kTransportIP = 1, kTransportT1E1 = 2, kTransportFile = 3, kTransportASI = 4 };

// The running transport: -1 none, 1 IP, 3 recording playback.
extern std::atomic<int32_t> TransportType;
// The audio shift in milliseconds: sizes the frame ring.
extern std::atomic<int32_t> AudioShiftMs;
// Stream decryption state: the receiver decrypts nothing, so the start
// clears it.
extern int32_t NetEncryptAlarm;
extern int32_t NetEncryptError;
// The decoder's output frame counter, cleared by the transport start.
extern std::atomic<uint32_t> TOTAL_FRAMES_OUT;

// Parameters of the IP transport; an empty text means the address is unused.
struct IPTransportParams {
  char multicast[100];
  char second[100];
  char reliable[100];
  int port;
};

// The socket layer's start and stop (IP_InitSocket, IP_Close) live in
// Transport/sockets.h.

// Ring sizes for an audio shift at a frame rate: entries n + 2 and frames to
// prebuffer n + 1, n = |trunc(shiftMs * fps / 1000)|.
struct RingSizes {
  int32_t entries;
  int32_t prebuffer;
};
RingSizes FrameRingSizes(int32_t shiftMs, double fps);

// 1 when a transport runs, 0 when none could be started.
int InitTransport();
// type: 1 IP (params: IPTransportParams), 2 T1/E1, 3 recording (params: its
// name), 4 ASI. 1 on success, 0 on failure.
int Transport_Init(int type, const void* params);
// Stops the threads, closes the input and frees what the start allocated.
void Transport_Close();
// Forgets the parity and sequence marks of the packets read so far (the
// group size learnt, the groups marked restored or lost, the last sequence
// read): a transport start does this before anything is read.
void ResetParityAndSequenceMarks();
// A start-up hook with nothing to do.
void StartupNetwork();

}  // namespace zorl::receiver
