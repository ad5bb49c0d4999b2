/*
 * Chooses which macroblocks an R frame refreshes, walking the picture column by column and
 * carrying the walk from frame to frame in the instance. RefreshPos counts steps over the tallest
 * linked slice, so that slices stay on the same column, while RefreshEnd counts the slice's own
 * macroblocks already done. In RefreshMap 3 means not yet refreshed in this cycle, 0 done by
 * earlier frames and 1 due now. MarkRefreshMacroblocks saves both positions before it advances
 * them, and RestoreRefreshPosition relies on that save.
 */
#include "Lib/encoder/rolling_refresh.h"

#include <algorithm>
#include <cstring>

#include "Lib/common/codec_instance.h"

namespace {

constexpr int32_t kNoKeyInterval = 100000000;
constexpr int32_t kDefaultRefreshPeriod = 300;

// Rows of the tallest slice linked to this one: slices of one picture
// refresh the same columns at the same time.
int32_t TallestSliceRows(const _CodecInstanceStruct* inst) {
  int32_t rows = inst->Height / 16;
  for (const _CodecInstanceStruct* s = inst->PrevSlice; s != nullptr && s != inst; s = s->PrevSlice) {
    rows = std::max(rows, s->Height / 16);
  }
  for (const _CodecInstanceStruct* s = inst->NextSlice; s != nullptr && s != inst; s = s->NextSlice) {
    rows = std::max(rows, s->Height / 16);
  }
  if (inst->PrevSlice != nullptr && inst->PrevSlice->Height > inst->Height) {
    rows = std::max(rows, inst->PrevSlice->Height / 16);
  }
  return rows;
}

}  // namespace

int32_t RefreshPeriod(int32_t keyInterval) {
  if (keyInterval == kNoKeyInterval) return kDefaultRefreshPeriod;
  if (keyInterval <= 0) return 1;
  return keyInterval;
}

void MarkRefreshMacroblocks(_CodecInstanceStruct* inst) {
  const int32_t Mc = inst->Width / 16;
  const int32_t Ms = inst->Height / 16;
  const int32_t Mt = TallestSliceRows(inst);
  const int64_t N = static_cast<int64_t>(Mc) * Mt;
  if (N <= 0 || inst->RefreshMap == nullptr) return;

  // 1. The same frame again starts from the saved position.
  if (inst->RefreshFrameStamp == inst->FrameCount) {
    inst->RefreshPos = inst->RefreshSavedPos;
    inst->RefreshEnd = inst->RefreshSavedCount;
  } else {
    inst->RefreshFrameStamp = inst->FrameCount;
  }
  inst->RefreshSavedPos = inst->RefreshPos;
  inst->RefreshSavedCount = inst->RefreshEnd;

  // 2, 3. Not yet refreshed, except what earlier frames of the cycle did.
  const int64_t own = static_cast<int64_t>(Mc) * Ms;
  std::memset(inst->RefreshMap, 3, static_cast<size_t>(own));
  // The second remainder brings a negative position into 0 to N - 1 as well.
  int64_t pos = ((inst->RefreshPos % N) + N) % N;
  inst->RefreshPos = static_cast<int32_t>(pos);
  if (inst->RefreshEnd > 0) {
    std::memset(inst->RefreshMap, 0, static_cast<size_t>(std::min<int64_t>(inst->RefreshEnd, own)));
  }

  // 4. Where the motion search finds this frame's refreshed column.
  inst->RefreshColumnX = static_cast<int32_t>((pos / Mt) * 16);

  // 5. Macroblocks due in this frame.
  const int64_t T = RefreshPeriod(inst->KeyInterval);
  // With fewer macroblocks than frames in the period, empty frames add up until one is due: N = 99
  // and T = 300 give 0, 0, 0, then 396 / 300 = 1.
  const int64_t n = (N * (static_cast<int64_t>(inst->RefreshCycleCount) + 1)) / T;
  inst->RefreshCycleCount = n > 0 ? 0 : inst->RefreshCycleCount + 1;

  // 6, 7. Mark them.
  inst->RefreshCoded = 0;
  if (pos == 0) inst->RefreshEnd = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (Ms == Mt) {
      inst->RefreshMap[pos] = 1;
      ++pos;
      ++inst->RefreshEnd;
      ++inst->RefreshCoded;
    } else if (pos % Mt >= Mt - Ms) {
      // A shorter slice owns the bottom Ms rows of each column, and the rows above only use up
      // steps. With Mt = 5 and Ms = 4, position 5 is skipped and position 6 marks entry 4.
      if (inst->RefreshEnd < own) inst->RefreshMap[inst->RefreshEnd] = 1;
      ++pos;
      ++inst->RefreshEnd;
      ++inst->RefreshCoded;
    } else {
      ++pos;
    }
    pos %= N;
    inst->RefreshPos = static_cast<int32_t>(pos);
    // The end of a cycle cuts the frame's share short, so one frame never marks macroblocks of two
    // cycles.
    if (pos == 0) {
      inst->RefreshEnd = 0;
      break;
    }
  }
}

void RestoreRefreshPosition(_CodecInstanceStruct* inst) {
  if (inst->RefreshMode == 0 || inst->RefreshFrameStamp != inst->FrameCount) return;
  inst->RefreshPos = inst->RefreshSavedPos;
  inst->RefreshEnd = inst->RefreshSavedCount;
  inst->RefreshCoded = 0;
}
