// The stream table: the sending addresses (flows) grouped into streams by
// the identity their metadata carries, the one stream chosen to play, and
// the identification of each received datagram (acknowledging MPUDP
// wrappers on the way). The socket side that reads the datagrams lives in
// datagram_receive.cpp; everything here works on a received buffer, so
// tests drive it with scripted datagrams on the test clock.
//
// Locking: IP_Src_Lock guards every array below and the active stream; it
// is taken alone. Functions marked "lock held" expect the caller to hold it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <span>

namespace zorl::receiver {

constexpr int kMaxStreams = 256;
constexpr int kMaxFlows = 20;
constexpr int kMpudpHeld = 32;
constexpr int kFirstStreamNumber = 100;
constexpr uint32_t kRegisterMs = 6000;   // a stream without metadata plays after this
constexpr uint32_t kAliveMs = 5000;      // a stream heard within this is alive
constexpr uint32_t kDeadMs = 10000;      // a stream silent this long is erased
constexpr uint32_t kDecoderBusyMs = 500; // the decoder's last frame counts as busy
constexpr int kMpudpPrefix5 = 5;
constexpr int kMpudpPrefix13 = 13;
constexpr uint8_t kMpudpKind5 = 0xF7;
constexpr uint8_t kMpudpKind13 = 0xF6;
constexpr uint8_t kMpudpAckKind = 0xF4;

// ------------------------------------------------------------ the table
extern int32_t IP_Src_Accepted;
extern int32_t IP_Src_IDs[kMaxStreams];
extern uint8_t IP_Src_StreamID[kMaxStreams];
extern uint32_t IP_Src_StartTime[kMaxStreams];
extern uint32_t IP_Src_LastTime[kMaxStreams];
extern int64_t IP_Src_MetaReceived[kMaxStreams];       // ms, -1 before
extern int64_t IP_Src_LastMetaTimeStamp[kMaxStreams];  // header timestamp, -1 before
extern int64_t IP_Src_EncStart[kMaxStreams];           // -1 when the stream has none
extern uint32_t IP_Src_CRC[kMaxStreams];
extern uint32_t IP_Src_CRC_sh[kMaxStreams];
extern int32_t IP_Src_IsMPUDP[kMaxStreams];
extern int32_t IP_Src_ABN[kMaxStreams];
extern int32_t IP_Src_Accepted_Ext[kMaxStreams];
extern uint32_t IP_Src_IP_Ext[kMaxStreams][kMaxFlows];    // network order
extern uint16_t IP_Src_Port_Ext[kMaxStreams][kMaxFlows];  // host order
extern uint8_t IP_Src_bLive2_Ext[kMaxStreams][kMaxFlows]; // the flow's role
extern uint16_t IP_Src_mpudp_seq[kMaxStreams][kMpudpHeld];
extern int32_t IP_Src_mpudp_seq_c[kMaxStreams];

// Number of the active stream, -1 none; when it last changed; the table
// changed under the caller and the datagram must be identified again.
extern std::atomic<int32_t> IP_Src_EncID;
extern std::atomic<uint32_t> IP_Src_EncID_TS;
extern std::atomic<int32_t> IP_Src_Find_halt;

// The relay server's address (set by the socket start when a relay server
// is configured).
extern sockaddr_in addrServer;

// ----------------------------------------------------------- operations
// The index of the stream owning the flow, or -1; chooses the active stream
// and erases dead streams on the way. Takes IP_Src_Lock.
int IP_Src_Find(uint32_t address, uint16_t port);
// Lock held.
int IP_Src_Find_Locked(uint32_t address, uint16_t port);
// Logs the erased stream unless say is false (a message held back by its
// repeat gate); the loss of the playing stream is always logged.
void EraseSrcID(int index, bool say = true);
int IsRegistered(int index);
int IsNewStream(int index);
void PrintIPPortsForStream(int index);

// Entry changes made by the identification (lock held). A full table
// takes no 257th stream and a stream no 21st flow: both give false / -1
// and log the refusal at most every 3 s.
struct NewStream {
  uint32_t address = 0;  // network order
  uint16_t port = 0;
  uint8_t streamId = 0;
  uint8_t role = 0;
  int32_t isMpudp = 0;
  int64_t encStart = -1;
  uint32_t crc = 0, crcShort = 0;
  int32_t abn = 0;
  int64_t metaReceived = -1, lastMetaTimeStamp = -1;
};
int CreateStreamEntry(const NewStream& s);
bool AddFlowToStream(int index, uint32_t address, uint16_t port, uint8_t role);
// Logs "[%2d] - ID:%9u" and the stream's flows.
void PrintStreamLine(int index);

// What a metadata packet says about the stream that sent it.
struct StreamIdentity {
  int64_t encStart = -1;  // tag 0x30, -1 when absent
  int32_t abn = 0;        // 1 when a tag 0xA0 is present
  uint8_t role = 0;       // first value byte of tag 0xAD
  uint32_t crc = 0;       // full identity checksum
  uint32_t crcShort = 0;  // short identity checksum
};
// From the tag section (the records after the format marker); only whole
// records inside the section count.
StreamIdentity MetadataIdentity(std::span<const uint8_t> section);

// Identifies a received UDP datagram and what of it to play: buffer holds
// the datagram in its first `length` bytes and the source behind it
// (receive buffer contract).
// Acknowledgements go out through SendAcknowledgement on `socket`. Returns
// the length to play, 0 when the datagram is not to be played.
int IdentifyDatagram(std::span<uint8_t> buffer, int length, int socket);

// A flow's datagrams that arrive before its first metadata (a silent
// stream, not played) are held, up to 4096 and for at most the 6 s after
// which a silent stream plays by itself; when metadata from the same
// address and port makes or joins a stream, they are handed out again,
// oldest first: the next one is copied into buffer (datagram and source,
// as the receive buffer contract) and its length returned, 0 when none
// waits. The receive functions identify it like a datagram just received.
int TakeReplayedDatagram(std::span<uint8_t> buffer);
// Drops the held and the waiting datagrams (with the table reset of tests).
void ForgetHeldDatagrams();
// Sender of MPUDP acknowledgements: one datagram from socket to the
// address (network order) and port (host order). Tests capture them here.
using AcknowledgementSendFunction = void (*)(int socket, std::span<const uint8_t> bytes, uint32_t address,
                                             uint16_t port);
extern std::atomic<AcknowledgementSendFunction> SendAcknowledgement;
// The receiver's overall latency (ms) that acknowledgements carry; the
// latency control connects it. Default: 0.
extern std::atomic<int (*)()> OverallLatencySource;

// Empties the table and forgets the active stream (process start values).
void ResetStreamTableForTest();

}  // namespace zorl::receiver
