/*
 * Writes a stream's items as text, after one '#' line that holds the plan's settings. Items keep
 * the order of stream.items, and the first word of a line tells how many fields follow, as video
 * and audio lines differ.
 */
#include "tools/zorl_rec/manifest.h"

#include <cstdio>

namespace zorl::rec {

namespace {
const char* StatusText(ManifestItem::Status s) {
  switch (s) {
    case ManifestItem::Status::kRepaired: return "repaired";
    case ManifestItem::Status::kLost: return "lost";
    // Any status besides the two named above reads "ok", so a new status needs its own case here.
    default: return "ok";
  }
}
}  // namespace

std::string ManifestText(const RecordingPlan& plan, const Stream& stream) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "# size %ux%u chroma %s slices %zu rate %u/%u stream %u\n", plan.width, plan.height,
                plan.chroma ? "422" : "420", plan.slices.size(), plan.rate_num, plan.rate_den, plan.stream_id);
  out += line;
  for (const ManifestItem& i : stream.items) {
    if (i.video) {
      std::snprintf(line, sizeof line, "video %d %u %d %zu %s %u %s\n", i.index, i.timestamp, i.slice, i.length,
                    i.md5.c_str(), i.frame_seq, StatusText(i.status));
    } else {
      std::snprintf(line, sizeof line, "audio %s %u %zu %s\n", AudioCodecName(i.codec), i.timestamp, i.length,
                    StatusText(i.status));
    }
    out += line;
  }
  return out;
}

}  // namespace zorl::rec
