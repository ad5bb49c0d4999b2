/*
 * Turns a parsed recording into text: the header line, then the records in the order
 * ParseRecording gives them, then the bytes skipped at the end. ParseRecording does the framing,
 * and the code here picks the shape of each line from the record's kind. Only whole records have
 * their packet opened for its header fields.
 */
#include "tools/zorl_rec/dump.h"

#include <cstdio>

#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/recording_reader.h"

namespace zorl::rec {

std::string DumpText(const Bytes& file) {
  const auto rec = wire::ParseRecording(file);
  if (!rec) throw InputError("not a recording: shorter than its 12-byte header");
  const auto& h = rec->header;
  // A header that fails its check ends the dump with an InputError too, before any record is
  // listed.
  if (!rec->header_valid) throw InputError("not a recording: the header needs \"ZORL\" and a size of 1 to 4096");
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "header %c%c%c%c version %u size %ux%u\n", h.magic[0], h.magic[1], h.magic[2],
                h.magic[3], h.version, h.width, h.height);
  out += line;
  for (const auto& r : rec->records) {
    if (r.skipped_before) {
      std::snprintf(line, sizeof line, "skip %zu\n", r.skipped_before);
      out += line;
    }
    if (r.kind == wire::ReadRecord::Kind::kBadLength) {
      std::snprintf(line, sizeof line, "%zu %u bad-length\n", r.offset, r.length);
    } else if (r.kind == wire::ReadRecord::Kind::kCut) {
      std::snprintf(line, sizeof line, "%zu %u cut\n", r.offset, r.length);
    } else {
      std::span<const uint8_t> packet = r.body;
      const char* wrap = "";
      // The type is read from byte 3, so the size test has to come first.
      if (packet.size() >= 4 && (packet[3] == wire::kTypeMpudp5 || packet[3] == wire::kTypeMpudp13)) {
        const size_t prefix = wire::MpudpPrefixBytes(packet[3]);
        wrap = packet[3] == wire::kTypeMpudp5 ? " mpudp5" : " mpudp13";
        // A body shorter than its wrapper's prefix becomes an empty span, because subspan must not
        // start past the end.
        packet = packet.size() >= prefix ? packet.subspan(prefix) : std::span<const uint8_t>();
      }
      const auto p = wire::SplitPacket(packet);
      if (p) {
        std::snprintf(line, sizeof line, "%zu %u %u 0x%02X %u%s\n", r.offset, r.length, p->header.seq, p->header.type,
                      p->header.timestamp, wrap);
      } else {
        std::snprintf(line, sizeof line, "%zu %u short%s\n", r.offset, r.length, wrap);
      }
    }
    out += line;
  }
  if (rec->trailing_skipped) {
    std::snprintf(line, sizeof line, "skip %zu\n", rec->trailing_skipped);
    out += line;
  }
  return out;
}

}  // namespace zorl::rec
