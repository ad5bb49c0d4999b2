// The identity of a stream, read from the tag section of its metadata: the
// encoder start time, the ABN and role tags and the two identity checksums.
#include "Transport/metadata/stream_metadata.h"
#include "Transport/streams/stream_table.h"

namespace zorl::receiver {
namespace {

uint32_t Step(uint32_t s, uint32_t v) { return ((s << 1) | (s >> 31)) + v; }

uint32_t StepRecord(uint32_t s, const TagRecordView& r) {
  s = Step(s, r.tag);
  s = Step(s, r.length);
  for (uint8_t b : r.value) s = Step(s, b);
  return s;
}

bool InShortSum(uint8_t tag) {
  switch (tag) {
    case 0x30: case 0x71: case 0x72: case 0x73: case 0x91: case 0x94: case 0x96: case 0x9B: case 0x9C: case 0x9D:
      return true;
    default:
      return false;
  }
}

// Values that may change while one stream runs: position, relay values and
// the flow's role.
bool OutOfFullSum(uint8_t tag) { return tag == 0x99 || tag == 0x9A || (tag >= 0xA0 && tag <= 0xA5) || tag == 0xAD; }

}  // namespace

StreamIdentity MetadataIdentity(std::span<const uint8_t> section) {
  StreamIdentity id;
  bool haveRole = false;
  // ForEachTagRecord stops at a record that would pass the end: a cut
  // record adds nothing.
  ForEachTagRecord(section, [&](const TagRecordView& r) {
    if (r.tag == kTagEncoderStartTime && id.encStart < 0) {
      uint32_t v = 0;
      size_t width = r.value.size() < 4 ? r.value.size() : 4;
      for (size_t i = width; i-- > 0;) v = (v << 8) | r.value[i];
      id.encStart = v;
    }
    if (r.tag == kTagAbn) id.abn = 1;
    if (r.tag == kTagFlowRole && !haveRole && !r.value.empty()) {
      id.role = r.value[0];
      haveRole = true;
    }
    if (InShortSum(r.tag)) id.crcShort = StepRecord(id.crcShort, r);
    if (!OutOfFullSum(r.tag)) id.crc = StepRecord(id.crc, r);
  });
  return id;
}

}  // namespace zorl::receiver
