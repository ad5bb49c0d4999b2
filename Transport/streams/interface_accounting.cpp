/*
 * Accounts received packets per source, in a table of 32 entries keyed by address and port.
 * processInterfaces handles one packet under IncomingStreamsCS: it finds or claims the entry,
 * files the sequence number, updates the decayed byte counter and, for an interface-info payload,
 * walks the path records. The loss count compares the sender's bitmap with the sequence numbers
 * held here, so it depends on that list staying sorted and free of repeats.
 */
#include "Transport/streams/interface_accounting.h"

#include <algorithm>
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

IncomingStreamInfo IncomingStreams[kIncomingStreams] = {};

namespace {

constexpr uint8_t kRecordName = 0;
constexpr uint8_t kRecordProvider = 1;
constexpr uint8_t kRecordSendTime = 2;
constexpr uint8_t kRecordBitmap = 3;
constexpr size_t kRecordHeaderBytes = 3;
constexpr size_t kSendTimeBytes = 8;
constexpr size_t kBitmapHeaderBytes = 4;

uint32_t ReadLE(std::span<const uint8_t> b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

// Searches the whole table for a match before taking a free entry, or a flow behind a freed slot
// would get a second one. A free entry comes back unclaimed: the caller sets address, port and
// state under the same lock.
IncomingStreamInfo* FindFlow(uint32_t address, int32_t port) {
  for (auto& e : IncomingStreams)
    if (e.state != kFlowFree && e.address == address && e.port == port) return &e;
  for (auto& e : IncomingStreams)
    if (e.state == kFlowFree) return &e;
  return nullptr;
}

void AccountSequence(IncomingStreamInfo& e, uint16_t s, uint32_t now) {
  if (e.seqHeld >= kFlowSequenceTrimAt) {
    std::memmove(e.seq, e.seq + (e.seqHeld - kFlowSequenceKeep), kFlowSequenceKeep * sizeof(uint16_t));
    e.seqHeld = kFlowSequenceKeep;
  }
  if (e.seqHeld >= kFlowSequenceCapacity) return;
  // Sets both clocks on an entry's first packet, so that a fresh entry does not decay at once
  // against a time of 0.
  if (e.packetsAccounted == 0) {
    e.byteCountStart = now;
    e.lastDecayTime = now;
  }
  // From the newest backwards: packets in order cost one comparison.
  int32_t i = e.seqHeld - 1;
  for (; i >= 0; --i) {
    if (e.seq[i] == s) return;  // a repeat
    if (CompareSeqLess(e.seq[i], s)) break;
  }
  // With 10, 11, 14 held, 12 stops the walk at 11 and goes in at index 2; a number older than all
  // leaves i at -1 and goes in at 0.
  int32_t at = i + 1;
  std::memmove(e.seq + at + 1, e.seq + at, size_t(e.seqHeld - at) * sizeof(uint16_t));
  e.seq[at] = s;
  ++e.seqHeld;
  ++e.packetsAccounted;
}

void CopyName(char* field, size_t fieldBytes, std::span<const uint8_t> data) {
  size_t n = std::min(data.size(), fieldBytes - 1);
  std::memcpy(field, data.data(), n);
  field[n] = '\0';
}

void ReadSendTime(IncomingStreamInfo& e, std::span<const uint8_t> data) {
  timeval t{};
  TransportGetTimeOfDay(&t);
  uint32_t sentSeconds = ReadLE(data, 0, 4);
  uint32_t sentMicroseconds = ReadLE(data, 4, 4);
  int32_t seconds = int32_t(uint32_t(t.tv_sec) - sentSeconds);
  int64_t microseconds = int64_t(t.tv_usec) - int64_t(sentMicroseconds);
  int32_t ms = int32_t(microseconds / 1000);
  // Borrows a second: sent at 9 s 900000 us and read at 10 s 100000 us gives 1 s and -800 ms,
  // stored as 0 s and 200 ms.
  if (microseconds < 0) {
    seconds -= 1;
    ms += 1000;
  }
  e.delaySeconds = seconds;
  e.delayMs = ms;
}

// Counts the numbers the sender marks as sent on this flow that lie between
// the oldest and the newest held number and were not received here.
void CountLost(IncomingStreamInfo& e, std::span<const uint8_t> data) {
  if (e.seqHeld < 2) return;
  uint16_t base = uint16_t(ReadLE(data, 0, 2));
  size_t bitmapBytes = std::min<size_t>(ReadLE(data, 2, 2), data.size() - kBitmapHeaderBytes);
  std::span<const uint8_t> bitmap = data.subspan(kBitmapHeaderBytes, bitmapBytes);
  uint16_t oldest = e.seq[0];
  uint16_t span = uint16_t(e.seq[e.seqHeld - 1] - oldest);
  // Bit b stands for number base + b, so base 100 and oldest 103 start the walk at bit 3. The
  // signed 16-bit difference also holds across the wrap at 65535.
  int32_t start = int16_t(uint16_t(oldest - base));
  if (start < 0) start = 0;
  size_t bits = bitmap.size() * 8;
  int32_t held = 0;  // first held number not yet passed by the walk
  int32_t lost = 0;
  for (size_t b = size_t(start); b < bits; ++b) {
    uint16_t number = uint16_t(base + b);
    uint16_t offset = uint16_t(number - oldest);
    if (offset > span) break;  // past the newest held number
    if ((bitmap[b / 8] & (1u << (b % 8))) == 0) continue;
    while (held < e.seqHeld && uint16_t(e.seq[held] - oldest) < offset) ++held;
    // With 100, 101, 103 held and 100 to 103 marked as sent, only 102 is counted.
    if (held < e.seqHeld && e.seq[held] == number) continue;
    ++lost;
  }
  e.lostPackets += lost;
}

void ReadRecords(IncomingStreamInfo& e, std::span<const uint8_t> payload) {
  size_t pos = 0;
  while (pos + kRecordHeaderBytes <= payload.size()) {
    uint8_t type = payload[pos];
    size_t declared = ReadLE(payload, pos + 1, 2);
    size_t available = payload.size() - pos - kRecordHeaderBytes;
    std::span<const uint8_t> data = payload.subspan(pos + kRecordHeaderBytes, std::min(declared, available));
    switch (type) {
      case kRecordName: CopyName(e.name, sizeof e.name, data); break;
      case kRecordProvider: CopyName(e.provider, sizeof e.provider, data); break;
      case kRecordSendTime:
        if (data.size() >= kSendTimeBytes) ReadSendTime(e, data);
        break;
      case kRecordBitmap:
        if (data.size() >= kBitmapHeaderBytes) CountLost(e, data);
        break;
      default: break;
    }
    // Steps by the declared length, not the clamped one, so a record that runs past the payload
    // ends the loop.
    pos += kRecordHeaderBytes + declared;
  }
}

}  // namespace

void processInterfaces(std::span<const uint8_t> buffer, const QV_RTP& header, std::span<const uint8_t> payload,
                       int length) {
  uint32_t address = 0;
  int32_t port = 0;
  if (buffer.size() >= kReceiveSourceOffset + 6) {
    std::memcpy(&address, buffer.data() + kReceiveSourceOffset, 4);
    uint16_t p;
    std::memcpy(&p, buffer.data() + kReceiveSourceOffset + 4, 2);
    port = p;
  }
  size_t bytes = length > 0 ? std::min(size_t(length), payload.size()) : 0;
  payload = payload.first(bytes);
  uint32_t now = timeGetTime();

  EnterCriticalSection(&IncomingStreamsCS);
  IncomingStreamInfo* e = FindFlow(address, port);
  if (e == nullptr) {
    LeaveCriticalSection(&IncomingStreamsCS);
    PrintLogEcho("Info Interfaces Array Overflow\n");
    return;
  }
  e->address = address;
  e->port = port;
  e->lastPacketTime = now;
  AccountSequence(*e, header.SequenceNumber, now);
  e->byteCount += uint32_t(bytes);
  // Count and elapsed time both shrink by a tenth, so their quotient holds while old traffic loses
  // weight: 1000 bytes over 200 ms become 900 bytes over 180 ms.
  if (now - e->lastDecayTime > 100) {
    e->lastDecayTime = now;
    e->byteCount = uint32_t(uint64_t(e->byteCount) * 9 / 10);
    e->byteCountStart += (now - e->byteCountStart) / 10;
  }
  e->state = kFlowActive;
  if (header.PayloadType == kPayloadInterfaceInfo && !payload.empty()) ReadRecords(*e, payload);
  LeaveCriticalSection(&IncomingStreamsCS);
}

void ResetStatData() {
  StdOutPrint("==== ResetStatData ======\n");
  EnterCriticalSection(&IncomingStreamsCS);
  // Zero is kFlowFree, so this frees the entries; the delays are set afterwards because 0 would
  // read as a measured delay.
  std::memset(IncomingStreams, 0, sizeof IncomingStreams);
  for (auto& e : IncomingStreams) {
    e.delaySeconds = kNoDelay;
    e.largestDelayMs = kNoDelay;
  }
  IncomingStreamsTime = 0;
  LeaveCriticalSection(&IncomingStreamsCS);
}

}  // namespace zorl::receiver
