// The movie being written: its file, its movie, its tracks and media, and
// the Movie Toolbox calls that make and finish them.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"
#include "Platform/movie/file_manager.h"
#include "Platform/movie/movie_toolbox.h"

namespace zorl::receiver {

constexpr OSType kMovieCreator = FourCharCode("TVOD");
constexpr ScriptCode kSystemScript = -2;
constexpr int kMovieHandleCount = 6;

class CMovieFile {
 public:
  explicit CMovieFile(const char* path);
  ~CMovieFile();
  CMovieFile(const CMovieFile&) = delete;
  CMovieFile& operator=(const CMovieFile&) = delete;

  // Releases what is set (nested file, handles), closes the movie file when
  // it has a reference and disposes of the movie.
  void CloseMovie();

  CMovieFile* nestedFile = nullptr;  // never set here
  char path[kFSPathCapacity] = {};
  int32_t state = 1;     // 1 after construction, 2 once the movie file exists
  int32_t openFlag = 0;  // 1 while the movie file is open
  Movie movie = nullptr;
  FSSpec fileSpec = {};
  FSSpec finalFileSpec = {};  // never filled here
  Track videoTrack = nullptr;
  Track soundTrack = nullptr;
  Media videoMedia = nullptr;
  Media soundMedia = nullptr;
  int16_t bounds[4] = {};  // top, left, bottom (height), right (width)
  short resRefNum = 0;
  int32_t videoTimeScale = 0;
  int32_t soundTimeScale = 0;
  Handle handles[kMovieHandleCount] = {};  // never filled here
};

// Each returns noErr or the first Movie Toolbox error of its calls.

// Creates the movie file of fileSpec (no resource fork). On success the
// state becomes 2, the open flag 1, tracks and media 0; on failure nothing
// changes.
OSErr CreateMovieFile(CMovieFile* file);
// The video track (bounds size, volume 0), its 'vide' media at the video
// time scale, in edit.
OSErr CreateVideoTrack(CMovieFile* file);
// The sound track (size 0 x 0, full volume), its 'soun' media at the sound
// time scale, in edit.
OSErr CreateAudioTrack(CMovieFile* file);
// Ends the media's edits and puts the whole media into its track from
// movie time 0. Nothing to do (noErr) when the track does not exist.
OSErr CloseVideoTrack(CMovieFile* file);
OSErr CloseAudioTrack(CMovieFile* file);

// Starts the Movie Toolbox: 1 on success, 0 on failure.
int InitVideo();
// A cleared handle of size bytes (null when memory is short).
Handle AllocHandle(Size size);
void FreeHandle(Handle handle);

}  // namespace zorl::receiver
