/*
 * Parses an R frame's refresh header, marks its run in the instance's refresh map and settles that
 * run once the frame is decoded. Reading leaves the run's end and length in the instance, and
 * completion works from those two fields alone. A P frame, which has no header, therefore settles
 * the last header's run again.
 */
#include "Lib/decoder/recycle_data.h"

#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"

namespace {

constexpr uint8_t kWordLow2 = 2;  // 2-word header: 8x8-vector mode off
constexpr uint8_t kWordLow3 = 3;  // 3-word header: 8x8-vector mode on
constexpr uint8_t kWordHigh = 0x80;

int32_t MapEntries(const _CodecInstanceStruct* inst) { return (inst->Width / 16) * (inst->Height / 16); }

// The K map entries ending at E (at M when E is 0) get value.
void MarkRun(uint8_t* map, int32_t M, int32_t end, int32_t count, uint8_t value) {
  // With M = 99, end 0 and count 10, stop is 99 and entries 89 to 98 are written.
  const int32_t stop = end == 0 ? M : end;
  if (count > 0 && count <= stop && stop <= M) std::memset(map + (stop - count), value, static_cast<size_t>(count));
}

}  // namespace

bool RecycleHeaderOf(std::span<const uint8_t> data, int32_t M, RecycleHeader* h) {
  // Six bytes cover the short form; the long form's eight are tested once the first byte has told
  // which it is.
  if (data.size() < 6) return false;
  const uint8_t first = data[0];
  if ((first != kWordLow2 && first != kWordLow3) || data[1] != kWordHigh) return false;
  h->vectorMode = first == kWordLow3 ? 1 : 0;
  h->bytes = h->vectorMode ? 8 : 6;
  if (data.size() < static_cast<size_t>(h->bytes)) return false;
  if (h->vectorMode && GetLE_WORD(data.data() + 6) != 0) return false;
  h->end = GetLE_WORD(data.data() + 2);
  h->count = GetLE_WORD(data.data() + 4);
  // The map's end is coded as 0, so E equal to M is refused too.
  if (h->end >= M || h->count > M) return false;
  // A run of K entries ending at E != 0 would start before the map.
  if (h->end != 0 && h->count > h->end) return false;
  return true;
}

int32_t Read_Recycle_Data(_CodecInstanceStruct* inst, std::span<const uint8_t> data) {
  if (inst == nullptr || inst->RefreshMap == nullptr) return 0;
  const int32_t M = MapEntries(inst);
  RecycleHeader h{};
  if (!RecycleHeaderOf(data, M, &h)) return 0;
  inst->Vector8x8Mode = h.vectorMode;
  inst->RefreshPos = h.end;
  inst->RefreshCoded = h.count;
  MarkRun(inst->RefreshMap, M, h.end, h.count, 1);
  return h.bytes;
}

void Complete_Recycle_Map(_CodecInstanceStruct* inst) {
  if (inst == nullptr || inst->RefreshMap == nullptr) return;
  const int32_t M = MapEntries(inst);
  // Zero closes the cycle whatever the count, even for an empty run.
  if (inst->RefreshPos == 0) {
    std::memset(inst->RefreshMap, 3, static_cast<size_t>(M));
  } else if (inst->RefreshCoded > 0) {
    MarkRun(inst->RefreshMap, M, inst->RefreshPos, inst->RefreshCoded, 0);
  }
}
