// The encoder's side of the motion field: storing the records as the five
// motion sections, grouping equal vectors before that, and the per-frame
// expansion of group heads after the search.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Lib/common/motion_field.h"

// Writes the five sections (raw) from the records into output and returns
// the bytes written; a section over 0x7FFF words, or output too small for
// the sections, gives a result of at least kSectionOverflow (700000) and
// nothing after the last section that fits is written. In the ordinary form
// (Vector8x8Mode 0) ClusterMV runs first. modelMode is not used.
int32_t StoreMV(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t modelMode);

// What the last field stored through StoreMVRemembered coded: the coded part
// of every record (vectors, Mode, FieldVectors, AltRef), where the sections
// went and the bytes they took.
struct StoredField {
  std::vector<uint64_t> coded;  // two words per record
  const uint8_t* output = nullptr;
  size_t outputSize = 0;
  int32_t bytes = -1;  // -1: nothing remembered

  // Remembers nothing; the words keep their storage.
  void Forget() {
    output = nullptr;
    outputSize = 0;
    bytes = -1;
  }
};

// StoreMV for a caller that stores the field several times into the same
// output (trials that measure it, then the frame's final field): when the
// grouped records code exactly as the field `memo` remembers, the sections
// are still in output, and their bytes are returned without coding them
// again. Otherwise the field is coded and, when its sections fit, remembered.
// A trial that only needs to know whether the field reaches stopAt bytes
// passes it: once the sections' bytes reach it the coding stops, nothing is
// written or remembered, and a result of at least stopAt is returned.
int32_t StoreMVRemembered(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* memo,
                          int64_t stopAt = INT64_MAX);
// StoreMVRemembered of records grouped already (no ClusterMV).
int32_t StoreGroupedRemembered(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* memo,
                               int64_t stopAt = INT64_MAX);

// Marks the heads of aligned groups whose records all agree (Mode 1, 2, 3
// with the group vector set from the head's vector). Returns 1.
int32_t ClusterMV(_CodecInstanceStruct* inst);
// Zeroes the vectors of every group (by its head's Mode) whose luma blocks
// are mostly intra; returns the number of groups reset.
int32_t OptimizeMV(_CodecInstanceStruct* inst);

// Row bands MVPrepare uses: fills bounds[0..count] (bounds[0] = 0,
// bounds[count] = H / 8) and returns count (1, 2 or 4). Band boundaries are
// multiples of 8 block rows, so no aligned group crosses one.
int32_t MVPrepareBands(const _CodecInstanceStruct* inst, int32_t parallel, int32_t bounds[5]);
// Expands every group head into its group over the whole picture, the bands
// in parallel when `parallel` is non-zero. Returns 0.
int32_t MVPrepare(_CodecInstanceStruct* inst, int32_t parallel);
// The expansion for the heads in block rows [first, end); members are
// written only inside the picture and inside these rows. Returns 0.
int32_t MVPreparePart(_CodecInstanceStruct* inst, int32_t first, int32_t end);
// MVPrepare(inst, 1) and then ClusterMV, the two in one team with worker
// threads.
void MVPrepareAndCluster(_CodecInstanceStruct* inst);
