// The objects behind Movie, Track and Media.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/mac/mac_types.h"
#include "Platform/movie/movie_toolbox.h"
#include "Platform/movie/sample_tables.h"

struct MovieRecord;
struct TrackRecord;

struct MediaRecord {
  TrackRecord* track = nullptr;
  OSType type = 0;
  TimeScale timeScale = 0;
  bool editing = false;
  zorl::platform::SampleTables tables;
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  uint32_t id = 0;
  Fixed width = 0;
  Fixed height = 0;
  int16_t volume = 0;
  std::unique_ptr<MediaRecord> media;
  // The one edit: media time and duration in media units.
  bool hasEdit = false;
  int64_t editMediaTime = 0;
  int64_t editDuration = 0;
};

struct MovieRecord {
  short fileRef = 0;
  TimeScale timeScale = kMovieTimeScale;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
};
