// The erasure restorer: a group of k data packets protected by one or more
// parity packets; any k of the group's blocks rebuild the missing data.
#include <algorithm>
#include <cstdio>
#include <string>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Transport/parity/fec_group.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

struct ErasureParity {
  int first;
  int k;
  int p;
  int blockSize;
};

bool ReadParity(std::span<const uint8_t> payload, ErasureParity* out) {
  if (payload.size() < 6) return false;
  *out = ErasureParity{GetLE_WORD(&payload[0]), payload[2], payload[3], GetLE_WORD(&payload[4])};
  return true;
}

std::span<const uint8_t> EntryPayload(int i) {
  return std::span<const uint8_t>(ThreadedPacket[i], size_t(ThreadedPacketSize[i]));
}

// True when a packet with this sequence number is in the buffer: searched
// from the newest entry back while entries do not precede it.
bool IsBuffered(int seq) {
  for (int j = ThreadedIndex - 1; j >= 0; --j) {
    int s = ThreadedPacketHeader[j].SequenceNumber;
    if (s == seq) return true;
    if (CompareSeqLess(s, seq)) return false;
  }
  return false;
}

}  // namespace

int CheckPerformFEC_E(int b, int limit, std::span<const uint8_t> parity, int seq) {
  ErasureParity group{};
  if (!ReadParity(parity, &group)) return 0;
  const int first = group.first;
  const int k = group.k;
  if (first == No_Need_To_RestoreSeq) return 0;

  // The group's data packets ahead of the parity, each row once.
  bool rowSeen[kFecMaxBlocks] = {};
  int data = 0;
  int longest = 0;
  for (int i = 0; i < b; ++i) {
    const QV_RTP& h = ThreadedPacketHeader[i];
    if (ThreadedPacketSize[i] == 0 || h.PayloadType == kPayloadErasureParity) continue;
    if (!IsInParityGroup(h.SequenceNumber, first, k)) continue;
    int row = (h.SequenceNumber - first) & 0xFFFF;
    if (rowSeen[row]) continue;
    rowSeen[row] = true;
    ++data;
    longest = std::max(longest, ThreadedPacketSize[i] + kQvRtpHeaderSize);
  }
  if (data >= k) {
    No_Need_To_RestoreSeq = first;
    return 0;
  }

  // The group's parity packets that follow from entry b on.
  int fec = 0;
  bool parityWhole = true;
  int end = std::min<int>(limit, ThreadedIndex);
  for (int i = b; i < end; ++i) {
    ErasureParity other{};
    if (ThreadedPacketHeader[i].PayloadType != kPayloadErasureParity || !ReadParity(EntryPayload(i), &other)) break;
    if (other.first != first || other.blockSize != group.blockSize || other.k != k) break;
    if (size_t(ThreadedPacketSize[i]) < 6 + size_t(group.blockSize)) parityWhole = false;
    ++fec;
  }
  if (data + fec < k) {
    if (first != LastCannotRestoreSeq) {
      if (LogLevel > 1) {
        PrintLogEcho("NOT RESTORED YET   (seq#%5d): data=%d, fec=%d total=%d, index=%d max=%d\n", first, data, fec,
                     data + fec, b, limit);
      }
      LastCannotRestoreSeq = first;
    }
    return 0;
  }
  // A block size the store cannot hold, one too small for a packet of the
  // group, or a parity block cut short: such a group is not restored.
  if (group.blockSize > kFecBlockBytes || longest + 2 > group.blockSize || !parityWhole) {
    if (LogLevel > 1) {
      PrintLogEcho("FEC ERASURE-ERROR\n");
    }
    return 0;
  }

  FEC_P_Enable = 2;
  FEC_P_Reset();
  uint8_t serialised[kMaxPacketBytes];
  for (int i = 0; i < b; ++i) {
    const QV_RTP& h = ThreadedPacketHeader[i];
    if (ThreadedPacketSize[i] == 0 || h.PayloadType == kPayloadErasureParity) continue;
    if (!IsInParityGroup(h.SequenceNumber, first, k)) continue;
    int row = (h.SequenceNumber - first) & 0xFFFF;
    if (!rowSeen[row]) continue;
    rowSeen[row] = false;  // stored once
    int length = SerialiseEntry(i, serialised);
    FEC_E_store(std::span<const uint8_t>(serialised, size_t(length)), row, group.blockSize);
  }
  for (int i = b; i < b + fec && FEC_Count < k; ++i) {
    if (FEC_E_storeFEC(EntryPayload(i))) break;
  }
  if (FEC_E_Restore(k) <= 0) {
    if (LogLevel > 1) PrintLogEcho("FEC ERASURE-ERROR\n");
    return 0;
  }

  std::string text;
  char piece[64];
  std::snprintf(piece, sizeof piece, "RESTORED           (seq#%5d): idx=", first);
  text += piece;
  int inserted = 0;
  uint8_t rebuilt[kMaxPacketBytes];
  for (int i = 0; i < k; ++i) {
    int length = FEC_E_RestoreGet(rebuilt, i);
    if (length == 0) continue;
    QV_RTP header{};
    GetLE_QV_RTP(header, std::span<const uint8_t>(rebuilt, size_t(length)));
    if (IsBuffered(header.SequenceNumber)) continue;
    No_Need_To_RestoreSeq = first;
    AddPacket2ThreadBuffer(header, std::span<const uint8_t>(rebuilt + kQvRtpHeaderSize, size_t(length - kQvRtpHeaderSize)),
                           {}, length - kQvRtpHeaderSize, 1);
    ++inserted;
    if (text.size() < 990) {
      std::snprintf(piece, sizeof piece, "%2d ", (header.SequenceNumber - first) & 0xFFFF);
      text += piece;
    }
  }
  if (LogLevel > 1) {
    std::snprintf(piece, sizeof piece, "(%d packets) %s\n", inserted, inserted ? "OK" : "ERROR!!!!");
    text += piece;
    PrintLogEcho("%s", text.c_str());
  }
  (void)seq;
  return 1;
}

}  // namespace zorl::receiver
