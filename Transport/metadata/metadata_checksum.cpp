// Finding the tag section of a metadata payload and its checksum.
#include "Transport/metadata/stream_metadata.h"

namespace zorl::receiver {
namespace {

uint32_t Step(uint32_t s, uint32_t v) { return ((s << 1) | (s >> 31)) + v; }

// Values that change while one stream runs (position, relay values, the
// flow's role) stay out of the sum, so they never reset the metadata.
bool ValueLeftOut(uint8_t tag) {
  return tag == kTagGpsX || tag == kTagGpsY || (tag >= kTagAbn && tag <= kTagMinJitter2) || tag == kTagFlowRole;
}

}  // namespace

uint32_t MetadataChecksum(uint8_t streamId, std::span<const uint8_t> section) {
  uint32_t s = streamId;
  ForEachTagRecord(section, [&s](const TagRecordView& r) {
    s = Step(s, r.tag);
    s = Step(s, r.length);
    if (ValueLeftOut(r.tag)) return;
    for (uint8_t b : r.value) s = Step(s, b);
  });
  return s;
}

std::span<const uint8_t> MetadataTagSection(std::span<const uint8_t> payload, bool* present) {
  bool found = payload.size() >= size_t(kMetadataTagsOffset) && payload[kMetadataMarkerOffset] == 0x12 &&
               payload[kMetadataMarkerOffset + 1] == 0x34 && payload[kMetadataMarkerOffset + 2] >= 0x20;
  if (present) *present = found;
  return found ? payload.subspan(kMetadataTagsOffset) : std::span<const uint8_t>();
}

}  // namespace zorl::receiver
