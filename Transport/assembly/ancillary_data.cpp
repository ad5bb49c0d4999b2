/*
 * Appends ancillary payloads to the entry at its running counts, captionBytes and vancWords. Both
 * paths note the timestamp before they advance a count, because the first-data test needs both
 * counts still at zero. Captions are cut to the room left, while VANC stops at a word boundary.
 */
#include "Transport/assembly/ancillary_data.h"

#include <algorithm>
#include <cstring>

namespace zorl::receiver {
namespace {

// The first caption or VANC bytes of an entry give its ancillary timestamp.
void NoteAncillaryTime(FrameType* entry, uint32_t timestamp) {
  if (entry->captionBytes == 0 && entry->vancWords == 0) entry->ancTimeStamp = timestamp;
}

}  // namespace

void AddCaptionPacket(FrameType* entry, std::span<const uint8_t> payload, uint32_t timestamp) {
  if (payload.size() >= size_t(kCaptionAreaBytes)) return;
  int32_t room = std::max(0, kCaptionAreaBytes - entry->captionBytes);
  int32_t n = std::min<int32_t>(room, int32_t(payload.size()));
  if (n == 0) return;
  NoteAncillaryTime(entry, timestamp);
  std::memcpy(entry->captions + entry->captionBytes, payload.data(), size_t(n));
  entry->captionBytes += n;
}

void AddVancPacket(FrameType* entry, std::span<const uint8_t> payload, uint32_t timestamp) {
  if (payload.size() >= size_t(kVancAreaWords)) return;
  if (payload.size() >= 4) NoteAncillaryTime(entry, timestamp);
  for (size_t i = 0; i + 4 <= payload.size(); i += 4) {
    // A word is stored as all three values or not at all.
    if (entry->vancWords < 0 || entry->vancWords + 3 > kVancAreaWords) break;
    uint32_t w = uint32_t(payload[i]) | uint32_t(payload[i + 1]) << 8 | uint32_t(payload[i + 2]) << 16 |
                 uint32_t(payload[i + 3]) << 24;
    // Bytes 01 08 30 00 make w = 0x00300801, which unpacks to 1, 2 and 3; the top two bits are
    // dropped.
    entry->vanc[entry->vancWords++] = w & 0x3FF;
    entry->vanc[entry->vancWords++] = (w >> 10) & 0x3FF;
    entry->vanc[entry->vancWords++] = (w >> 20) & 0x3FF;
  }
}

}  // namespace zorl::receiver
