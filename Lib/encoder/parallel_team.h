// Threads of one of the encoder's parallel loops: one an item (band, plane)
// and no more than the run time would start on its own, the processors
// available unless OMP_NUM_THREADS says otherwise. A team of eight for
// two bands woke six threads per loop to do nothing; eight bands on four
// processors fought over them. Items are independent, so the team size
// never changes a result.
#pragma once

#include <omp.h>

#include <algorithm>

inline int EncoderTeam(int items) { return std::max(1, std::min(items, omp_get_max_threads())); }
