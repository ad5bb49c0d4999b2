// Identifying one received datagram: which stream its flow belongs to,
// whether its metadata makes a new stream, an extra flow or erases a
// changed one, the acknowledgement of MPUDP wrappers, and whether it is to
// be played.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Services/threads/thread_layer.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/packet_header.h"
#include "Transport/sockets/relay_hooks.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Any datagram without metadata can repeat these: each is said at most once
// a second, with the count of those held back. (What only valid metadata
// makes happen is always said.)
RepeatGate g_sayNewSilent("Creating new silent udp stream");
RepeatGate g_sayIdChanged("Erasing stream by stream_id changed");

constexpr uint8_t kTypeMetadata = 0xFD;
constexpr int kAckHead = 9;
constexpr int kAckMax = kAckHead + 2 * kMpudpHeld;
// Each restart erases a stream or follows a relay switch; more than this
// many means the table keeps changing under the datagram, which is dropped.
constexpr int kMaxRestarts = 2 * kMaxStreams + 8;

void DefaultSendAck(int socket, std::span<const uint8_t> bytes, uint32_t address, uint16_t port) {
  if (socket <= 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

struct Ack {
  uint8_t bytes[kAckMax];
  int length = 0;
  uint32_t address = 0;
  uint16_t port = 0;
};

int LatencyMs() {
  auto f = OverallLatencySource.load();
  return f ? f() : 0;
}

// A stream whose first metadata packet was lost starts as a silent stream,
// erased when the next metadata arrives: its datagrams, the start of the
// stream, are held until the metadata decides, then identified again. At
// most this many are held, none longer than a silent stream takes to play
// by itself. Guarded by IP_Src_Lock.
constexpr size_t kMaxSilentHeld = 4096;
struct HeldDatagram {
  uint32_t address;
  uint16_t port;
  uint32_t heldAt;
  std::vector<uint8_t> bytes;
};
std::deque<HeldDatagram> g_silentHeld;
std::deque<HeldDatagram> g_replayed;

void HoldSilentDatagram(uint32_t address, uint16_t port, std::span<const uint8_t> datagram, uint32_t now) {
  while (!g_silentHeld.empty() &&
         (g_silentHeld.size() >= kMaxSilentHeld || now - g_silentHeld.front().heldAt >= kRegisterMs))
    g_silentHeld.pop_front();
  g_silentHeld.push_back({address, port, now, std::vector<uint8_t>(datagram.begin(), datagram.end())});
}

// The flow's metadata made (or joined) a stream: its held datagrams go out
// again, oldest first.
void ReplayHeldDatagrams(uint32_t address, uint16_t port, uint32_t now) {
  for (auto it = g_silentHeld.begin(); it != g_silentHeld.end();) {
    if (it->address == address && it->port == port) {
      if (now - it->heldAt < kRegisterMs) g_replayed.push_back(std::move(*it));
      it = g_silentHeld.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

int TakeReplayedDatagram(std::span<uint8_t> buffer) {
  if (buffer.size() < size_t(kReceiveBufferUsed)) return 0;
  EnterCriticalSection(&IP_Src_Lock);
  int length = 0;
  if (!g_replayed.empty()) {
    HeldDatagram held = std::move(g_replayed.front());
    g_replayed.pop_front();
    length = int(held.bytes.size());
    std::memcpy(buffer.data(), held.bytes.data(), held.bytes.size());
    std::memcpy(&buffer[kSourceAddressOffset], &held.address, 4);
    std::memcpy(&buffer[kSourcePortOffset], &held.port, 2);
  }
  LeaveCriticalSection(&IP_Src_Lock);
  return length;
}

void ForgetHeldDatagrams() {
  EnterCriticalSection(&IP_Src_Lock);
  g_silentHeld.clear();
  g_replayed.clear();
  LeaveCriticalSection(&IP_Src_Lock);
}

std::atomic<AcknowledgementSendFunction> SendAcknowledgement{DefaultSendAck};
std::atomic<int (*)()> OverallLatencySource{nullptr};

int IdentifyDatagram(std::span<uint8_t> buffer, int length, int socket) {
  if (length <= 0 || buffer.size() < size_t(kReceiveBufferUsed) || length > kDatagramBytes) return 0;
  std::span<const uint8_t> datagram = buffer.first(size_t(length));
  uint32_t address;
  uint16_t port;
  std::memcpy(&address, &buffer[kSourceAddressOffset], 4);
  std::memcpy(&port, &buffer[kSourcePortOffset], 2);

  const bool mpudp = length >= 4 && (datagram[3] == kMpudpKind5 || datagram[3] == kMpudpKind13);
  const int prefix = !mpudp ? 0 : datagram[3] == kMpudpKind5 ? kMpudpPrefix5 : kMpudpPrefix13;
  // A wrapper shorter than its prefix carries no packet; a plain datagram
  // shorter than a header is nothing at all.
  if (mpudp && length < prefix) return 0;
  if (!mpudp && length < kQvRtpHeaderSize) return 0;
  std::span<const uint8_t> inner = datagram.subspan(size_t(prefix));
  const bool hasHeader = inner.size() >= size_t(kQvRtpHeaderSize);
  const uint8_t innerStreamId = hasHeader ? inner[2] : 0;
  const uint8_t innerType = hasHeader ? inner[3] : 0;
  const uint32_t innerTimestamp = hasHeader ? GetLE_INT(&inner[4]) : 0;
  const uint8_t control = mpudp ? datagram[2] : 0;
  const bool controlNothing = mpudp && (control == 2 || control == 3);
  const bool controlAsk = mpudp && (control == 1 || control == 3);

  bool isMetadata = false;
  StreamIdentity id;
  if (hasHeader && innerType == kTypeMetadata) {
    bool present = false;
    std::span<const uint8_t> section = MetadataTagSection(inner.subspan(size_t(kQvRtpHeaderSize)), &present);
    if (present) {
      isMetadata = true;
      id = MetadataIdentity(section);
    }
  }

  Ack ack;
  int result = 0;
  bool deliver = false;
  EnterCriticalSection(&IP_Src_Lock);
  int e = -1;
  bool settled = false;
  for (int round = 0; round < kMaxRestarts && !settled; ++round) {
    uint32_t now = timeGetTime();
    e = IP_Src_Find_Locked(address, port);
    if (isMetadata) {
      if (e >= 0) {
        bool changed = IP_Src_IsMPUDP[e] != int32_t(mpudp);
        if (id.encStart < 0) {
          changed = changed || IP_Src_EncStart[e] != -1 || IP_Src_CRC[e] != id.crc ||
                    IP_Src_StreamID[e] != innerStreamId;
        } else {
          changed = changed || IP_Src_EncStart[e] == -1 || IP_Src_CRC_sh[e] != id.crcShort;
        }
        if (changed) {
          PrintLogEcho("Erasing stream by metadata or stream_id changed");
          EraseSrcID(e);
          continue;
        }
      } else {
        int match = -1;
        for (int i = 0; i < IP_Src_Accepted && match < 0; ++i) {
          // A flow joins a stream only while the stream is young: the
          // same identity from a new address later is another stream.
          if (IP_Src_IsMPUDP[i] != int32_t(mpudp) || IP_Src_MetaReceived[i] == -1 || !IsNewStream(i) ||
              now - IP_Src_StartTime[i] >= kRegisterMs)
            continue;
          bool same = id.encStart < 0
                          ? IP_Src_EncStart[i] == -1 && IP_Src_CRC[i] == id.crc && IP_Src_StreamID[i] == innerStreamId
                          : IP_Src_EncStart[i] != -1 && IP_Src_CRC_sh[i] == id.crcShort;
          if (same) match = i;
        }
        if (match >= 0) {
          PrintLogEcho("Adding extra flow to: ");
          PrintStreamLine(match);
          if (AddFlowToStream(match, address, port, id.role)) {
            PrintLogEcho("After update: ");
            PrintStreamLine(match);
            e = match;
          }
        } else if (id.role != 1) {
          PrintLogEcho("Creating new stream:");
          NewStream s;
          s.address = address;
          s.port = port;
          s.streamId = innerStreamId;
          s.role = id.role;
          s.isMpudp = mpudp;
          s.encStart = id.encStart;
          s.crc = id.crc;
          s.crcShort = id.crcShort;
          s.abn = id.abn;
          s.metaReceived = now;
          s.lastMetaTimeStamp = innerTimestamp;
          e = CreateStreamEntry(s);
          if (e >= 0) PrintStreamLine(e);
        }
      }
      if (e >= 0) {
        int64_t last = IP_Src_LastMetaTimeStamp[e];
        if (last == -1 || CompareTSLess(uint32_t(last), innerTimestamp)) IP_Src_LastMetaTimeStamp[e] = innerTimestamp;
        IP_Src_ABN[e] = id.abn;
      }
    } else if (e < 0) {
      if (!mpudp) {
        bool say = g_sayNewSilent.Open();
        if (say) PrintLogEcho("Creating new silent udp stream:");
        NewStream s;
        s.address = address;
        s.port = port;
        s.streamId = innerStreamId;
        e = CreateStreamEntry(s);
        if (e >= 0 && say) PrintStreamLine(e);
      }
    } else if (hasHeader && IP_Src_EncStart[e] == -1 && innerStreamId != IP_Src_StreamID[e]) {
      bool say = g_sayIdChanged.Open();
      if (say) PrintLogEcho("Erasing stream by stream_id changed (For streams without START_TIME TAG");
      EraseSrcID(e, say);
      continue;
    }

    if (e >= 0) {
      IP_Src_LastTime[e] = now;
      if (isMetadata && IP_Src_MetaReceived[e] == -1) IP_Src_MetaReceived[e] = now;
    }
    result = length;
    if (e < 0 || !IsRegistered(e)) {
      result = 0;
    } else if (!controlNothing) {
      // Keeps the active stream up to date; an erasure may move entries.
      e = IP_Src_Find_Locked(address, port);
      if (IP_Src_Find_halt) continue;
      if (e < 0) result = 0;
    }
    settled = true;
  }
  if (!settled) {
    LeaveCriticalSection(&IP_Src_Lock);
    return 0;
  }
  if (isMetadata && e >= 0 && IsRegistered(e)) {
    ReplayHeldDatagrams(address, port, timeGetTime());
  } else if (!isMetadata && !mpudp && e >= 0 && IP_Src_MetaReceived[e] == -1 && !IsRegistered(e)) {
    HoldSilentDatagram(address, port, datagram, timeGetTime());
  }

  if (mpudp) {
    std::memcpy(ack.bytes, datagram.data(), 5);
    ack.bytes[3] = kMpudpAckKind;
    ack.address = address;
    ack.port = port;
    if (e < 0) {
      if (controlAsk && id.role != 1) ack.length = 5;
    } else {
      int& held = IP_Src_mpudp_seq_c[e];
      uint16_t seq = uint16_t(datagram[0] | (datagram[1] << 8));
      if (held < kMpudpHeld) {
        IP_Src_mpudp_seq[e][held++] = seq;
        PrintLogEcho("Filling mpudp stack for:");
        PrintLogEcho("[%2d] - ID:%9u mpudp_amt = %d", e, unsigned(IP_Src_IDs[e]), held);
      } else {
        std::memmove(&IP_Src_mpudp_seq[e][0], &IP_Src_mpudp_seq[e][1], sizeof(uint16_t) * (kMpudpHeld - 1));
        IP_Src_mpudp_seq[e][kMpudpHeld - 1] = seq;
      }
      if (controlAsk) {
        int role2 = -1;
        for (int f = 0; f < IP_Src_Accepted_Ext[e]; ++f)
          if (IP_Src_bLive2_Ext[e][f] == 2) role2 = f;
        bool send = true;
        if (id.role <= 1 && role2 >= 0) {
          ack.address = IP_Src_IP_Ext[e][role2];
          ack.port = IP_Src_Port_Ext[e][role2];
        } else if (id.role == 1) {
          send = false;
        }
        if (send) {
          uint32_t latency = uint32_t(LatencyMs()) & 0xFFFFFF;
          ack.bytes[5] = uint8_t(latency);
          ack.bytes[6] = uint8_t(latency >> 8);
          ack.bytes[7] = uint8_t(latency >> 16);
          ack.bytes[8] = 0;
          for (int k = 0; k < held; ++k) {
            ack.bytes[kAckHead + 2 * k] = uint8_t(IP_Src_mpudp_seq[e][k]);
            ack.bytes[kAckHead + 2 * k + 1] = uint8_t(IP_Src_mpudp_seq[e][k] >> 8);
          }
          ack.length = kAckHead + 2 * held;
        }
      }
    }
    if (controlNothing) result = 0;
  }
  if (e >= 0 && IP_Src_IDs[e] == IP_Src_EncID) {
    deliver = true;
  } else {
    result = 0;
  }
  LeaveCriticalSection(&IP_Src_Lock);

  if (ack.length > 0) {
    if (auto send = SendAcknowledgement.load()) send(socket, std::span<const uint8_t>(ack.bytes, size_t(ack.length)), ack.address, ack.port);
  }
  if (!deliver) return 0;
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  RunRelayServerTimer(socket);
  return result > 0 && result < kDatagramBytes ? result : 0;
}

}  // namespace zorl::receiver
