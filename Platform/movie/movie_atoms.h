// Builds the movie atom ('moov') of a movie from its tracks and sample
// tables, in the QuickTime file format.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/mac/mac_types.h"

struct MovieRecord;

namespace zorl::platform {

// Media units (scale) to movie units (movieScale), rounded to the nearest.
int64_t ToMovieTime(int64_t value, TimeScale scale, TimeScale movieScale);

// `macTime` is the creation time in seconds since 1904. Tracks whose media
// hold no sample are left out. invalidDuration when a duration does not
// fit its 32-bit field.
OSErr BuildMovieAtom(const MovieRecord& movie, uint32_t macTime, std::vector<uint8_t>& out);

}  // namespace zorl::platform
