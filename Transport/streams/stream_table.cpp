// The stream table: its arrays, the choice of the active stream, the
// erasure of streams and the rules of registration.
#include "Transport/streams/stream_table.h"

#include <arpa/inet.h>

#include <cstring>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/threads/thread_layer.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

// Entries 0 to IP_Src_Accepted - 1 are in use, and one index means the same stream in all the
// arrays. Erasing shifts later entries down, so an index is good only until the next erasure.
int32_t IP_Src_Accepted = 0;
int32_t IP_Src_IDs[kMaxStreams];
uint8_t IP_Src_StreamID[kMaxStreams];
uint32_t IP_Src_StartTime[kMaxStreams];
uint32_t IP_Src_LastTime[kMaxStreams];
int64_t IP_Src_MetaReceived[kMaxStreams];
int64_t IP_Src_LastMetaTimeStamp[kMaxStreams];
int64_t IP_Src_EncStart[kMaxStreams];
uint32_t IP_Src_CRC[kMaxStreams];
uint32_t IP_Src_CRC_sh[kMaxStreams];
int32_t IP_Src_IsMPUDP[kMaxStreams];
int32_t IP_Src_ABN[kMaxStreams];
int32_t IP_Src_Accepted_Ext[kMaxStreams];
uint32_t IP_Src_IP_Ext[kMaxStreams][kMaxFlows];
uint16_t IP_Src_Port_Ext[kMaxStreams][kMaxFlows];
uint8_t IP_Src_bLive2_Ext[kMaxStreams][kMaxFlows];
uint16_t IP_Src_mpudp_seq[kMaxStreams][kMpudpHeld];
int32_t IP_Src_mpudp_seq_c[kMaxStreams];

// Holds a number from IP_Src_IDs, not an index, so it stays right when entries shift. Stream
// numbers start at 100, which leaves -1 free to mean none.
std::atomic<int32_t> IP_Src_EncID{-1};
std::atomic<uint32_t> IP_Src_EncID_TS{0};
std::atomic<int32_t> IP_Src_Find_halt{0};
sockaddr_in addrServer{};

namespace {

constexpr uint32_t kQuietLogMs = 3000;
// Junk from many ports leaves many streams to time out together.
RepeatGate g_sayDead("erasing stream from IP_Src_Find (DEAD TIME OUT)");

int32_t g_nextNumber = kFirstStreamNumber;
uint32_t g_lastLookingLog = 0;
uint32_t g_lastNoStreamsLog = 0;
uint32_t g_lastFullLog = 0;
bool g_loggedOnce[3] = {false, false, false};

// A message that may repeat for every datagram, at most every 3 s.
bool QuietLogDue(uint32_t& last, bool& once, uint32_t now) {
  // The flag lets the first message out whatever the clock reads; the unsigned difference stays
  // right when the millisecond clock wraps.
  if (once && now - last < kQuietLogMs) return false;
  once = true;
  last = now;
  return true;
}

bool Alive(int i, uint32_t now) { return now - IP_Src_LastTime[i] < kAliveMs; }

bool DecoderBusy(uint32_t now) {
  uint32_t last = DECODER_LAST_ACTIVE;
  return last != 0 && now - last <= kDecoderBusyMs;
}

bool HasFlowFrom(int i, uint32_t address) {
  for (int f = 0; f < IP_Src_Accepted_Ext[i]; ++f)
    if (IP_Src_IP_Ext[i][f] == address) return true;
  return false;
}

int IndexOfNumber(int32_t number) {
  if (number < 0) return -1;
  for (int i = 0; i < IP_Src_Accepted; ++i)
    if (IP_Src_IDs[i] == number) return i;
  return -1;
}

void PrintFound(const char* label, int i) {
  PrintLogEcho("%s [%2d] - ID:%9u", label, i, unsigned(IP_Src_IDs[i]));
  PrintIPPortsForStream(i);
}

// Closes the gap at i: with i = 2 and count = 5, entries 3 and 4 move to 2 and 3. In the
// two-dimensional arrays T is a whole row, so a stream's flows move together.
template <typename T, size_t N>
void ShiftDown(T (&a)[N], int i, int count) {
  std::memmove(&a[i], &a[i + 1], sizeof(T) * size_t(count - i - 1));
}

}  // namespace

void PrintIPPortsForStream(int index) {
  PrintLogEcho("----------------------------------------");
  for (int f = 0; f < IP_Src_Accepted_Ext[index]; ++f) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{IP_Src_IP_Ext[index][f]};
    inet_ntop(AF_INET, &a, text, sizeof text);
    PrintLogEcho("ip/port = %s:%u", text, unsigned(IP_Src_Port_Ext[index][f]));
  }
  PrintLogEcho("----------------------------------------");
}

void PrintStreamLine(int index) {
  PrintLogEcho("[%2d] - ID:%9u", index, unsigned(IP_Src_IDs[index]));
  PrintIPPortsForStream(index);
}

int IsRegistered(int index) {
  uint32_t now = timeGetTime();
  return (now - IP_Src_StartTime[index] >= kRegisterMs || IP_Src_MetaReceived[index] != -1) ? 1 : 0;
}

int IsNewStream(int index) {
  int64_t meta = IP_Src_MetaReceived[index];
  if (meta < 0) return 0;
  // Compares two stored times, so the answer does not change as the stream ages: with a start at
  // 1000, first metadata at 6999 makes it new, at 7000 not.
  return uint32_t(uint32_t(meta) - IP_Src_StartTime[index]) < kRegisterMs ? 1 : 0;
}

// Appends behind the last entry and raises the count once the fields are set. Erasing keeps the
// order, so a lower index is an older stream.
int CreateStreamEntry(const NewStream& s) {
  uint32_t now = timeGetTime();
  if (IP_Src_Accepted >= kMaxStreams) {
    if (QuietLogDue(g_lastFullLog, g_loggedOnce[2], now))
      PrintLogEcho("Stream table full (%d streams): new stream refused", kMaxStreams);
    return -1;
  }
  int i = IP_Src_Accepted;
  IP_Src_IDs[i] = g_nextNumber++;
  IP_Src_StreamID[i] = s.streamId;
  IP_Src_StartTime[i] = now;
  IP_Src_LastTime[i] = now;
  // A stream that its metadata creates received that metadata at its
  // creation: the caller read the clock a moment earlier, and a first
  // metadata time before the start time would make the stream never new
  // (the difference wraps), so no second flow could ever join it.
  IP_Src_MetaReceived[i] = s.metaReceived >= 0 ? int64_t(now) : -1;
  IP_Src_LastMetaTimeStamp[i] = s.lastMetaTimeStamp;
  IP_Src_EncStart[i] = s.encStart;
  IP_Src_CRC[i] = s.crc;
  IP_Src_CRC_sh[i] = s.crcShort;
  IP_Src_IsMPUDP[i] = s.isMpudp;
  IP_Src_ABN[i] = s.abn;
  IP_Src_Accepted_Ext[i] = 1;
  IP_Src_IP_Ext[i][0] = s.address;
  IP_Src_Port_Ext[i][0] = s.port;
  IP_Src_bLive2_Ext[i][0] = s.role;
  IP_Src_mpudp_seq_c[i] = 0;
  ++IP_Src_Accepted;
  return i;
}

// Does not compare the address and port with the flows already there, so the caller must know the
// pair is new. A refusal changes nothing in the stream and shares its log timer with the
// full-table message.
bool AddFlowToStream(int index, uint32_t address, uint16_t port, uint8_t role) {
  int n = IP_Src_Accepted_Ext[index];
  if (n >= kMaxFlows) {
    if (QuietLogDue(g_lastFullLog, g_loggedOnce[2], timeGetTime()))
      PrintLogEcho("Stream [%2d] - ID:%9u has %d flows: new flow refused", index, unsigned(IP_Src_IDs[index]),
                   kMaxFlows);
    return false;
  }
  IP_Src_IP_Ext[index][n] = address;
  IP_Src_Port_Ext[index][n] = port;
  IP_Src_bLive2_Ext[index][n] = role;
  IP_Src_Accepted_Ext[index] = n + 1;
  return true;
}

void EraseSrcID(int i, bool say) {
  // Worked out before the arrays shift, because afterwards slot i holds the next stream.
  const bool current = IP_Src_EncID != -1 && IP_Src_IDs[i] == IP_Src_EncID;
  // Losing the playing stream is always told.
  say = say || current;
  if (say) {
    PrintLogEcho("Erasing stream: [%2d] - ID:%9u", i, unsigned(IP_Src_IDs[i]));
    PrintIPPortsForStream(i);
  }
  if (IP_Src_EncID == -1) {
    if (say) PrintLogEcho("there was no active stream");
  } else if (current) {
    PrintLogEcho("current stream deleted");
    IP_Src_EncID = -1;
    ipEmergency = 3;
    IP_Src_EncID_TS = timeGetTime();
  } else if (say) {
    PrintLogEcho("background stream deleted");
  }
  // Each per-stream array needs its line here; one left out would pair its values with the wrong
  // stream after an erasure.
  int n = IP_Src_Accepted;
  ShiftDown(IP_Src_IDs, i, n);
  ShiftDown(IP_Src_StreamID, i, n);
  ShiftDown(IP_Src_StartTime, i, n);
  ShiftDown(IP_Src_LastTime, i, n);
  ShiftDown(IP_Src_MetaReceived, i, n);
  ShiftDown(IP_Src_LastMetaTimeStamp, i, n);
  ShiftDown(IP_Src_EncStart, i, n);
  ShiftDown(IP_Src_CRC, i, n);
  ShiftDown(IP_Src_CRC_sh, i, n);
  ShiftDown(IP_Src_IsMPUDP, i, n);
  ShiftDown(IP_Src_ABN, i, n);
  ShiftDown(IP_Src_Accepted_Ext, i, n);
  ShiftDown(IP_Src_IP_Ext, i, n);
  ShiftDown(IP_Src_Port_Ext, i, n);
  ShiftDown(IP_Src_bLive2_Ext, i, n);
  ShiftDown(IP_Src_mpudp_seq, i, n);
  ShiftDown(IP_Src_mpudp_seq_c, i, n);
  IP_Src_Accepted = n - 1;
}

int IP_Src_Find_Locked(uint32_t a, uint16_t p) {
  const bool relay = Server_IP[0] != 0;
// An erasure moves indices and may clear the active stream, so the clock, c and the choice are
// worked out afresh. Each jump back has removed one entry, so the passes come to an end.
restart:
  uint32_t now = timeGetTime();
  int c = IndexOfNumber(IP_Src_EncID);
  const bool activeAtStart = c >= 0;
  IP_Src_Find_halt = 0;
  bool select = false;

  // A datagram from the relay server makes the active stream give way when it has no flow from
  // there but another alive, registered stream does. activeAtStart stays true, so the choice below
  // still counts as a replacement.
  if (relay && c >= 0 && a == addrServer.sin_addr.s_addr && !HasFlowFrom(c, a)) {
    for (int i = 0; i < IP_Src_Accepted; ++i) {
      if (i != c && Alive(i, now) && IsRegistered(i) && HasFlowFrom(i, a)) {
        IP_Src_EncID = -1;
        ipEmergency = 3;
        IP_Src_Find_halt = 1;
        IP_Src_EncID_TS = now;
        c = -1;
        select = true;
        break;
      }
    }
  }
  if (!select) {
    // A recently active decoder holds off the choice, even when the active stream has been silent
    // for 5 s or there is none.
    if ((c >= 0 && Alive(c, now)) || DecoderBusy(now)) {
      select = false;
    } else {
      select = true;
      if (!relay && IP_Src_EncID == -1 && QuietLogDue(g_lastLookingLog, g_loggedOnce[0], now))
        PrintLogEcho("[No active stream selected yet. Looking....]");
    }
  }
  if (select) {
    int chosen = -1;
    bool throughServer = false;
    for (int i = 0; i < IP_Src_Accepted; ++i) {
      if (i == c || !Alive(i, now) || !IsRegistered(i)) continue;
      // With a relay, a stream that has a flow from the server wins at once, and the first other
      // candidate is kept only as a fallback. Without a relay the lowest index wins.
      if (relay && HasFlowFrom(i, addrServer.sin_addr.s_addr)) {
        chosen = i;
        throughServer = true;
        break;
      }
      if (chosen < 0) {
        chosen = i;
        if (!relay) break;
      }
    }
    // When nothing qualifies, a silent active stream keeps its place until the sweep below erases
    // it.
    if (chosen >= 0) {
      IP_Src_EncID = IP_Src_IDs[chosen];
      PrintFound(relay && !throughServer ? "Stream found(not server):" : "Stream found:", chosen);
      // Replacing a playing stream ends the run; the first choice does not.
      if (activeAtStart) ipEmergency = 3;
      IP_Src_EncID_TS = now;
    } else if (!relay && IP_Src_EncID == -1 && QuietLogDue(g_lastNoStreamsLog, g_loggedOnce[1], now)) {
      PrintLogEcho("No active streams yet");
    }
  }

  const bool busy = DecoderBusy(now);
  int found = -1;
  for (int i = 0; i < IP_Src_Accepted; ++i) {
    // The active stream outlasts the 10 s limit for as long as the decoder is busy.
    if (now - IP_Src_LastTime[i] >= kDeadMs && !(IP_Src_IDs[i] == IP_Src_EncID && busy)) {
      bool say = g_sayDead.Open();
      if (say) PrintLogEcho("erasing stream from IP_Src_Find (DEAD TIME OUT)");
      EraseSrcID(i, say);
      goto restart;
    }
    // The walk goes on after a match so that dead streams further down are erased too. An erasure
    // starts it over, so found never holds a shifted index.
    if (found < 0) {
      for (int f = 0; f < IP_Src_Accepted_Ext[i]; ++f) {
        if (IP_Src_IP_Ext[i][f] == a && IP_Src_Port_Ext[i][f] == p) {
          found = i;
          break;
        }
      }
    }
  }
  return found;
}

// The lock is released before the caller sees the index. Code that goes on to use the arrays
// should hold the lock itself and call IP_Src_Find_Locked.
int IP_Src_Find(uint32_t address, uint16_t port) {
  EnterCriticalSection(&IP_Src_Lock);
  int e = IP_Src_Find_Locked(address, port);
  LeaveCriticalSection(&IP_Src_Lock);
  return e;
}

void ResetStreamTableForTest() {
  // A count of 0 puts the old array contents out of use, so they are not cleared.
  IP_Src_Accepted = 0;
  IP_Src_EncID = -1;
  IP_Src_EncID_TS = 0;
  IP_Src_Find_halt = 0;
  g_nextNumber = kFirstStreamNumber;
  for (bool& b : g_loggedOnce) b = false;
  ReopenRepeatGatesForTest();
  addrServer = sockaddr_in{};
  ForgetHeldDatagrams();
}

}  // namespace zorl::receiver
