// Expansion of group heads into their groups after the motion search, in
// row bands.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Lib/encoder/parallel_team.h"


int32_t MVPrepareBands(const _CodecInstanceStruct* inst, int32_t parallel, int32_t bounds[5]) {
  const int32_t H = inst->Height;
  const int32_t rows = std::max(0, H / 8);
  bounds[0] = 0;
  if (parallel == 0 || H < 128 || inst->Threads == 0) {
    bounds[1] = rows;
    return 1;
  }
  // Boundaries at multiples of 8 block rows (64 lines): an aligned 8x8 group
  // never reaches into the next band.
  if (H < 256 || inst->Threads < 4) {
    bounds[1] = H / 128 * 8;
    bounds[2] = rows;
    return 2;
  }
  bounds[1] = H / 256 * 8;
  bounds[2] = H / 128 * 8;
  bounds[3] = static_cast<int32_t>(int64_t{3} * H / 256) * 8;
  bounds[4] = rows;
  return 4;
}

int32_t MVPrepare(_CodecInstanceStruct* inst, int32_t parallel) {
  int32_t bounds[5];
  const int32_t count = MVPrepareBands(inst, parallel, bounds);
  if (count == 1) return MVPreparePart(inst, bounds[0], bounds[1]);
  // Each band writes only its own rows of the records and the map, so the
  // bands go to whichever thread is free. The coder runs this between its
  // trial codings, each pass over the whole field on the frame's one
  // running thread; the team now sleeps without spinning, and a wake-up
  // takes less than a band's share of the pass.
  if (omp_in_parallel()) {
    for (int32_t b = 0; b < count; ++b) MVPreparePart(inst, bounds[b], bounds[b + 1]);
    return 0;
  }
  std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
  for (int32_t b = next++; b < count; b = next++) MVPreparePart(inst, bounds[b], bounds[b + 1]);
  return 0;
}

int32_t MVPreparePart(_CodecInstanceStruct* inst, int32_t first, int32_t end) {
  const int32_t cols = inst->Width / 8;
  const int32_t rows = inst->Height / 8;
  first = std::clamp(first, 0, std::max(rows, 0));
  end = std::clamp(end, first, std::max(rows, 0));
  if (cols <= 0 || first >= end) return 0;

  BlockMotionRecord* records = inst->MotionRecords;
  uint8_t* map = inst->BlockMap;
  memset_kyr(map + static_cast<int64_t>(first) * cols, 0, (end - first) * cols);

  for (int32_t y = first; y < end; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t index = static_cast<int64_t>(y) * cols + x;
      if (map[index] == 1) continue;  // a member already written by its head
      map[index] = 1;
      BlockMotionRecord& head = records[index];
      if (head.Mode == 0) {
        if (head.FieldVectors == 0) {
          head.Vec2X = head.VecX;
          head.Vec2Y = head.VecY;
        }
        continue;
      }
      if (head.Mode > 3) continue;
      int32_t side;
      if (head.Mode == 1) {
        side = 2;
        head.VecX = head.Vec16X;
        head.VecY = head.Vec16Y;
      } else if (head.Mode == 2) {
        side = 4;
        head.VecX = head.Vec32X;
        head.VecY = head.Vec32Y;
      } else {
        side = 8;
        head.VecX = head.Vec64X;
        head.VecY = head.Vec64Y;
      }
      if (head.FieldVectors == 0) {
        head.Vec2X = head.VecX;
        head.Vec2Y = head.VecY;
      }
      // Members inside the picture and inside this band only: an aligned
      // head never reaches past either, and a misplaced one must not write
      // into rows another band is working on.
      const int32_t xEnd = std::min(x + side, cols);
      const int32_t yEnd = std::min(y + side, end);
      for (int32_t my = y; my < yEnd; ++my) {
        for (int32_t mx = x; mx < xEnd; ++mx) {
          if (mx == x && my == y) continue;
          const int64_t m = static_cast<int64_t>(my) * cols + mx;
          BlockMotionRecord& member = records[m];
          member.VecX = head.VecX;
          member.VecY = head.VecY;
          member.FieldVectors = head.FieldVectors;
          member.Vec2X = head.Vec2X;
          member.Vec2Y = head.Vec2Y;
          member.AltRef = head.AltRef;
          member.Mode = 0;
          map[m] = 1;
        }
      }
    }
  }
  return 0;
}

