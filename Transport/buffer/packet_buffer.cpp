// Filing packets into the packet buffer, removing them, and the two queries
// of the decoder's latency control.
#include "Transport/buffer/packet_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Signatures written since the last reset, at most the ring's size: a slot
// never written holds no packet's signature, so it never matches one.
int32_t g_signaturesFilled = 0;

// Sequence number in the high half, low 16 timestamp bits in the low half: number 5 with timestamp
// 0x00012345 gives 0x00052345. Equal numbers whose timestamps differ by a multiple of 65536
// therefore share a signature.
uint32_t Signature(const QV_RTP& h) { return (uint32_t(h.SequenceNumber) << 16) | (h.TimeStamp & 0xFFFFu); }

// Linear search over the written part of the ring only; zeroed slots beyond it could otherwise
// match a packet whose signature is 0.
bool IsSeenBefore(uint32_t signature) {
  const uint32_t* end = SeqAuthJitter + g_signaturesFilled;
  const uint32_t* begin = SeqAuthJitter;
  return std::find(begin, end, signature) != end;
}

void RememberSignature(uint32_t signature) {
  // Once the ring is full, the index has wrapped and each new signature overwrites the oldest one.
  SeqAuthJitter[SeqAuthJitterIndex] = signature;
  SeqAuthJitterIndex = (SeqAuthJitterIndex + 1) % kPacketBufferEntries;
  if (g_signaturesFilled < kPacketBufferEntries) ++g_signaturesFilled;
}

// True when the packet's timestamp precedes the last one taken out of the
// buffer for its kind (video or audio).
bool IsLate(const QV_RTP& header, bool audio) {
  uint32_t last = audio ? Last_Decoded_Time_Stamp_Audio.load() : Last_Decoded_Time_Stamp.load();
  // A last timestamp of 0 means there is nothing to compare with, so the packet passes. The
  // comparison is strict: a packet with the same timestamp as the last one taken out is still
  // accepted.
  if (last == 0 || !CompareTSLess(header.TimeStamp, last)) return false;
  if (LogLevel > 1) {
    int32_t dif = int32_t(ThreadedPacketHeader[0].TimeStamp - header.TimeStamp);
    std::fprintf(stderr, "------------------------> DELAYED packet ignored! LD=%xd ts=%d dif=%d\n",
                 Last_Decoded_Time_Stamp.load(), int32_t(header.TimeStamp), dif);
  }
  return true;
}

void CountPayload(const QV_RTP& header, int length) {
  TotalBytesReceived += length;
  BytesInPacketBuffer += uint32_t(length);
  int type = header.PayloadType;
  // The class counters are exclusive; a type that is neither video, audio nor parity counts only
  // in the two totals above.
  if (IsPayloadVideo(type, nullptr, nullptr, nullptr)) {
    TempVBytesIn += uint32_t(length);
    ++TempVPacketsIn;
  } else if (IsAudioPayloadType(type)) {
    TempABytesIn += uint32_t(length);
  } else if (IsParityPayloadType(type)) {
    TempFBytesIn += uint32_t(length);
    ++TempFPacketsIn;
  }
}

// Removes count entries from first on: the later entries move down and the
// freed slot blocks go to the end of the used range, empty.
void RemoveEntries(int first, int count) {
  int used = ThreadedIndex;
  if (first < 0 || count <= 0 || first + count > used) return;
  // Rotating instead of overwriting keeps every slot block pointer in the array exactly once, so
  // none leaks or is shared. With entries A B C D E, first 1 and count 2, the order becomes A D E
  // B C and three stay in use. All three arrays must rotate alike, or sizes and headers would part
  // from their payloads.
  std::rotate(ThreadedPacket + first, ThreadedPacket + first + count, ThreadedPacket + used);
  std::rotate(ThreadedPacketSize + first, ThreadedPacketSize + first + count, ThreadedPacketSize + used);
  std::rotate(ThreadedPacketHeader + first, ThreadedPacketHeader + first + count, ThreadedPacketHeader + used);
  for (int i = used - count; i < used; ++i) {
    ThreadedPacketSize[i] = 0;
    ThreadedPacketHeader[i].SequenceNumber = 0;
  }
  ThreadedIndex = used - count;
}

}  // namespace

bool IsAudioPayloadType(int type) {
  return (type >= kPayloadAudioGsm && type <= kPayloadAudioCelp) ||
         (type >= kPayloadAudioGsm + kPayloadAudio48kOffset && type <= kPayloadAudioCelp + kPayloadAudio48kOffset) ||
         type == kPayloadEncryptedAudio;
}

bool IsParityPayloadType(int type) { return type == kPayloadXorParity || type == kPayloadErasureParity; }

int32_t JitterReservePackets() {
  int32_t fec = FEC_SIZE;
  return fec != 0 ? fec + 2 : 1;
}

int AddPacket2ThreadBuffer(const QV_RTP& header, std::span<const uint8_t> packet, std::span<const uint8_t> source,
                           int length, int restored) {
  int index = ThreadedIndex;
  // An entry holds at most 1992 payload bytes and the buffer 35000 entries:
  // what does not fit is dropped here, whoever files it.
  if (length < 0 || length > kMaxEntryPayload || size_t(length) > packet.size()) {
    StdOutPrintErr("Packet of %d bytes does not fit the packet buffer: seq#%d dropped\n", length,
                   header.SequenceNumber);
    return 0;
  }
  if (index >= kPacketBufferEntries) {
    StdOutPrintErr("Packet buffer full (%d packets): seq#%d dropped\n", index, header.SequenceNumber);
    return 0;
  }
  // Slot blocks are allocated at the first use of an entry and reused afterwards. A return before
  // ThreadedIndex is raised leaves the entry unused, so a failed filing needs no undoing.
  if (!ThreadedPacket[index]) {
    EnterCriticalSection(&MemoryMux);
    ThreadedPacket[index] = static_cast<uint8_t*>(std::calloc(1, kSlotBlockBytes));
    LeaveCriticalSection(&MemoryMux);
    if (!ThreadedPacket[index]) {
      StdOutPrintErr("No memory for the packet buffer: seq#%d dropped\n", header.SequenceNumber);
      return 0;
    }
  }
  bool audio = IsAudioPayloadType(header.PayloadType);
  if (IsLate(header, audio)) return 0;
  uint32_t signature = Signature(header);
  // Repeats are looked up only while the jitter is being learned, but every filed packet is
  // remembered below, so the ring is already current whenever learning is on.
  if (AUTOJITTER && IsSeenBefore(signature)) {
    if (LogLevel > 1) {
      PrintLogEcho("------------------------> duplicate packet ignored! signuture=%x seq_no=%d\n", signature,
                   header.SequenceNumber);
    }
    return 0;
  }
  uint8_t* slot = ThreadedPacket[index];
  if (length > 0) std::memcpy(slot, packet.data(), size_t(length));
  if (source.size() >= size_t(kSourceBytes)) {
    std::memcpy(slot + kSlotSourceOffset, source.data(), kSourceBytes);
  } else {
    // The block may still hold the source of an earlier packet, which the jitter statistics would
    // otherwise charge with this one.
    std::memset(slot + kSlotSourceOffset, 0, kSourceBytes);
  }
  ThreadedPacketSize[index] = length;
  ThreadedPacketHeader[index] = header;
  RememberSignature(signature);
  CountPayload(header, length);
  if (restored) ++totalFrameFECrestored;
  // The entry is complete before it is counted as used. Sorting then swaps block pointers along
  // with sizes and headers, so after it neither index nor slot need refer to the head of the same
  // entry.
  ThreadedIndex = index + 1;
  SortPaketsBySeq(index, restored);
  // A stream that carries ABN is not played: every packet leaves at once.
  if (Tag_ABN) ThreadedIndex = 0;
  return 0;
}

int FlushPacket(int index) {
  RemoveEntries(index, 1);
  return 0;
}

void PurgeStackReset(int n) {
  std::fprintf(stderr, "PurgeStackReset called, Flushing %d PACKETs !!! \n", n * 100);
  std::fprintf(stderr, "---------------------------------------\n");
  if (n <= 0) return;
  EnterCriticalSection(&R_THREAD);
  int64_t wanted = int64_t(n) * 100;
  // The clamp matters because RemoveEntries refuses a range that runs past the used entries: n = 3
  // with 120 entries must ask for 120, as asking for 300 would remove nothing.
  RemoveEntries(0, int(std::min<int64_t>(wanted, ThreadedIndex)));
  LeaveCriticalSection(&R_THREAD);
}

uint32_t NetworkGetLatency(int reserve) {
  EnterCriticalSection(&R_THREAD);
  uint32_t result = 0;
  int used = ThreadedIndex;
  if (used > 0) {
    int m = used - 1;
    // With 100 entries, jitters of 30 and 10 and a reserve of 1, m is 99 - 41 = 58, so entries 0
    // to 57 are examined. A reserve larger than the buffer leaves just the head, and the result is
    // 0.
    if (reserve) m -= NETWORK_JITTER + NETWORK_JITTER2 + JitterReservePackets();
    m = std::max(m, 1);
    bool any = false;
    uint32_t lo = 0, hi = 0;
    for (int i = 0; i < m; ++i) {
      const QV_RTP& h = ThreadedPacketHeader[i];
      int type = h.PayloadType;
      bool media = IsPayloadVideo(type, nullptr, nullptr, nullptr) ||
                   (IsAudioPayloadType(type) && type != kPayloadEncryptedAudio);
      // A zero timestamp would pull the minimum to 0 and inflate the latency. If no entry
      // qualifies, lo and hi both stay 0.
      if (!media || h.TimeStamp == 0) continue;
      if (!any) lo = hi = h.TimeStamp;
      lo = std::min(lo, h.TimeStamp);
      hi = std::max(hi, h.TimeStamp);
      any = true;
    }
    result = hi - lo;
  }
  LeaveCriticalSection(&R_THREAD);
  return result;
}

uint32_t NetworkGetLastTimeStamp(int reserve) {
  EnterCriticalSection(&R_THREAD);
  uint32_t result = 0;
  int used = ThreadedIndex;
  if (used > 0) {
    if (!reserve) {
      result = ThreadedPacketHeader[used - 1].TimeStamp;
    } else {
      // Starts at the entry just ahead of the reserve (100 entries and a reserve of 41 give index
      // 58) and walks towards the head. If it meets no video packet, the head's timestamp stands.
      int i = std::max(used - (NETWORK_JITTER + NETWORK_JITTER2 + JitterReservePackets()) - 1, 0);
      result = ThreadedPacketHeader[0].TimeStamp;
      for (; i >= 0; --i) {
        if (IsPayloadVideo(ThreadedPacketHeader[i].PayloadType, nullptr, nullptr, nullptr)) {
          result = ThreadedPacketHeader[i].TimeStamp;
          break;
        }
      }
    }
  }
  LeaveCriticalSection(&R_THREAD);
  return result;
}

void ResetPacketBuffer() {
  // The last decoded timestamps are not touched here, so the late check goes on comparing new
  // packets with them after this reset.
  ThreadedIndex = 0;
  BytesInPacketBuffer = 0;
  std::memset(ThreadedPacketSize, 0, sizeof ThreadedPacketSize);
  std::memset(ThreadedPacketHeader, 0, sizeof ThreadedPacketHeader);
  std::memset(SeqAuthJitter, 0, sizeof SeqAuthJitter);
  SeqAuthJitterIndex = 0;
  g_signaturesFilled = 0;
}

void FreePacketBufferSlots() {
  for (uint8_t*& slot : ThreadedPacket) {
    std::free(slot);
    // The null pointer makes the next filing into this entry allocate a new block. ThreadedIndex
    // is left as it is, so entries still counted as used have no payload afterwards.
    slot = nullptr;
  }
}

}  // namespace zorl::receiver
