// Grouping of equal motion records into 2x2, 4x4 and 8x8 groups before the
// field is stored, and the reset of groups whose blocks are mostly intra.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Lib/encoder/motion_field_encode.h"
#include "Lib/encoder/parallel_team.h"

namespace {

// True when every block of the side x side group at (x, y) that lies in the
// picture agrees with the head and more than minCount blocks were compared.
bool GroupAgrees(const _CodecInstanceStruct* inst, int32_t cols, int32_t rows, int32_t x, int32_t y, int32_t side,
                 int32_t minCount) {
  const BlockMotionRecord* records = inst->MotionRecords;
  const BlockMotionRecord& head = records[y * cols + x];
  const bool fillForm = inst->Vector8x8Mode != 0;
  const int32_t xEnd = std::min(x + side, cols);
  const int32_t yEnd = std::min(y + side, rows);
  // Row by row, along the records in memory: the answer does not depend on
  // the order, since any block that differs decides it.
  for (int32_t gy = y; gy < yEnd; ++gy) {
    const BlockMotionRecord* row = records + static_cast<int64_t>(gy) * cols;
    for (int32_t gx = x; gx < xEnd; ++gx) {
      if (!SameVectors(head, row[gx], fillForm)) return false;
    }
  }
  return (xEnd - x) * (yEnd - y) > minCount;
}

// The three grouping passes over block rows first..end-1. A group lies in
// the rows of its aligned head and its pass reads only its own blocks' vectors
// and writes only its head's mode and group vector, so rows cut at multiples
// of 8 group apart as they would in one walk over the field, and a pass may
// take its groups in any order: along the rows, the order of the records in
// memory. Down the columns, each group's rows lay a picture width of records
// apart, and every pass over a 1080 field missed the caches on most of them.
void ClusterRows(_CodecInstanceStruct* inst, int32_t first, int32_t end) {
  const int32_t cols = inst->Width / 8;
  const int32_t rows = end;
  BlockMotionRecord* records = inst->MotionRecords;

  // A group clipped by the picture edge counts only its blocks inside the
  // picture; the thresholds let a clipped 8x8 group (8x6, 6x6) qualify.
  for (int32_t y = first; y < rows; y += 2) {
    for (int32_t x = 0; x < cols; x += 2) {
      BlockMotionRecord& head = records[y * cols + x];
      if (GroupAgrees(inst, cols, rows, x, y, 2, 2) && head.Mode == 0) {
        head.Mode = 1;
        head.Vec16X = head.VecX;
        head.Vec16Y = head.VecY;
      }
    }
  }
  for (int32_t y = first; y < rows; y += 4) {
    for (int32_t x = 0; x < cols; x += 4) {
      BlockMotionRecord& head = records[y * cols + x];
      if (GroupAgrees(inst, cols, rows, x, y, 4, 8) && head.Mode < 2) {
        head.Mode = 2;
        head.Vec32X = head.VecX;
        head.Vec32Y = head.VecY;
      }
    }
  }
  for (int32_t y = first; y < rows; y += 8) {
    for (int32_t x = 0; x < cols; x += 8) {
      BlockMotionRecord& head = records[y * cols + x];
      if (GroupAgrees(inst, cols, rows, x, y, 8, 32)) {
        head.Mode = 3;
        head.Vec64X = head.VecX;
        head.Vec64Y = head.VecY;
      }
    }
  }
}

// Block rows a thread groups at a time: a multiple of the largest group's
// side, so that no group is cut.
constexpr int32_t kClusterStripRows = 8;
static_assert(kClusterStripRows % 8 == 0);

// The field's strips, each taken by whichever thread of the team is free.
void ClusterStrips(_CodecInstanceStruct* inst, std::atomic<int32_t>* next) {
  const int32_t rows = inst->Height / 8;
  const int32_t strips = (rows + kClusterStripRows - 1) / kClusterStripRows;
  for (int32_t strip = (*next)++; strip < strips; strip = (*next)++) {
    const int32_t first = strip * kClusterStripRows;
    ClusterRows(inst, first, std::min(rows, first + kClusterStripRows));
  }
}

}  // namespace

int32_t ClusterMV(_CodecInstanceStruct* inst) {
  const int32_t W = inst->Width;
  if (W < 8) return 1;
  const int32_t rows = inst->Height / 8;
  // The trials of a frame's vectors group the field several times,
  // serially between the searches: with worker threads, strips of rows go
  // to whichever thread is free. The final field is grouped inside the
  // residual's team, where the strips stay on the calling thread.
  // On one thread the strips go one after another, so that the three
  // passes over a strip find its records in the near caches.
  if (inst->Threads <= 0 || rows <= kClusterStripRows || omp_in_parallel()) {
    for (int32_t first = 0; first < rows; first += kClusterStripRows) {
      ClusterRows(inst, first, std::min(rows, first + kClusterStripRows));
    }
    return 1;
  }
  std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
  ClusterStrips(inst, &next);
  return 1;
}

void MVPrepareAndCluster(_CodecInstanceStruct* inst) {
  int32_t bounds[5];
  const int32_t bands = MVPrepareBands(inst, 1, bounds);
  if (bands == 1 || inst->Width < 8 || omp_in_parallel()) {
    MVPrepare(inst, 1);
    ClusterMV(inst);
    return;
  }
  // A trial of the frame's vectors expands the groups and groups them
  // again, each pass split among the threads; one team for the two spares
  // a fork and a join a trial.
  std::atomic<int32_t> nextBand{0}, nextStrip{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
  {
    for (int32_t b = nextBand++; b < bands; b = nextBand++) MVPreparePart(inst, bounds[b], bounds[b + 1]);
    // A strip reads the expanded records of the rows below it.
#pragma omp barrier
    ClusterStrips(inst, &nextStrip);
  }
}

int32_t OptimizeMV(_CodecInstanceStruct* inst) {
  const int32_t cols = inst->Width / 8;
  const int32_t rows = inst->Height / 8;
  if (cols <= 0 || rows <= 0) return 0;
  BlockMotionRecord* records = inst->MotionRecords;
  const BlockDescriptor* luma = inst->BlockDescY;
  for (int32_t i = 0; i < cols * rows; ++i) records[i].Covered = 0;

  int32_t reset = 0;
  for (int32_t x = 0; x < cols; ++x) {
    for (int32_t y = 0; y < rows; ++y) {
      BlockMotionRecord& head = records[y * cols + x];
      if (head.Covered != 0 || head.Mode > 3) continue;
      const int32_t side = 1 << (head.Mode == 0 ? 0 : head.Mode);
      const int32_t xEnd = std::min(x + side, cols);
      const int32_t yEnd = std::min(y + side, rows);
      int32_t intra = 0;
      int32_t inter = 0;
      for (int32_t gy = y; gy < yEnd; ++gy) {
        for (int32_t gx = x; gx < xEnd; ++gx) {
          const int32_t m = gy * cols + gx;
          records[m].Covered = 1;
          if (luma[m].Intra != 0) {
            ++intra;
          } else {
            ++inter;
          }
        }
      }
      if (intra > inter) {
        head.FieldVectors = 0;
        head.AltRef = 0;
        head.VecX = head.VecY = head.Vec2X = head.Vec2Y = kZeroVector;
        head.Vec16X = head.Vec16Y = kZeroVector;
        head.Vec32X = head.Vec32Y = kZeroVector;
        head.Vec64X = head.Vec64Y = kZeroVector;
        ++reset;
      }
    }
  }
  return reset;
}

