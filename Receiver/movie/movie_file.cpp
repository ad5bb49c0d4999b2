/*
 * Manages a QuickTime movie file from creation to release. CreateMovieFile comes first because the
 * track functions need its movie; each track then stays open for media edits until its close
 * function inserts the media into the track. CloseMovie only releases, so the tracks have to be
 * closed before it. The track functions carry on after an error and return the first one.
 */
#include "Receiver/movie/movie_file.h"

#include <cstring>

#include "Platform/mac/memory_manager.h"

namespace zorl::receiver {
namespace {

// The first error of a run of calls, each of which sets GetMoviesError.
OSErr Check(OSErr& first) {
  // GetMoviesError reports on the latest toolbox call, so Check must directly follow the call it
  // covers.
  const OSErr err = GetMoviesError();
  if (first == noErr) first = err;
  return err;
}

OSErr CloseTrack(Track track, Media media) {
  // A track that was never created counts as success, so a movie without sound can be closed the
  // same way.
  if (!track || !media) return noErr;
  OSErr first = noErr;
  EndMediaEdits(media);
  Check(first);
  const TimeValue duration = GetMediaDuration(media);
  Check(first);
  // Places the whole media at the track's start at normal speed. Edits must have ended first, and
  // without this step the track would play nothing.
  InsertMediaIntoTrack(track, 0, 0, duration, Long2Fix(1));
  Check(first);
  return first;
}

}  // namespace

CMovieFile::CMovieFile(const char* p) {
  if (p) {
    std::strncpy(path, p, sizeof(path) - 1);
    path[sizeof(path) - 1] = '\0';
  }
}

CMovieFile::~CMovieFile() { CloseMovie(); }

void CMovieFile::CloseMovie() {
  // The delete runs CloseMovie again through the destructor; that is harmless because each
  // released member is reset.
  if (nestedFile) {
    nestedFile->CloseMovie();
    delete nestedFile;
    nestedFile = nullptr;
  }
  for (Handle& h : handles) {
    if (h) FreeHandle(h);
    h = nullptr;
  }
  openFlag = 0;
  if (resRefNum != 0) {
    CloseMovieFile(resRefNum);
    resRefNum = 0;
  }
  if (movie) {
    DisposeMovie(movie);
    movie = nullptr;
    // Tracks and media belong to the movie and went with it, so their pointers are only cleared.
    videoTrack = soundTrack = nullptr;
    videoMedia = soundMedia = nullptr;
  }
}

OSErr CreateMovieFile(CMovieFile* file) {
  short ref = 0;
  Movie movie = nullptr;
  // The leading :: selects the toolbox function of the same name. Results go to locals, so a
  // failure leaves those members of file unchanged.
  const OSErr err = ::CreateMovieFile(&file->fileSpec, kMovieCreator, kSystemScript,
                                      createMovieFileDontCreateResFile, &ref, &movie);
  if (err != noErr) return err;
  file->resRefNum = ref;
  file->movie = movie;
  file->state = 2;
  file->openFlag = 1;
  file->videoTrack = file->soundTrack = nullptr;
  file->videoMedia = file->soundMedia = nullptr;
  return noErr;
}

OSErr CreateVideoTrack(CMovieFile* file) {
  OSErr first = noErr;
  // bounds follows the order top, left, bottom, right, so index 3 gives the width and 2 the
  // height, provided the origin is 0.
  file->videoTrack = NewMovieTrack(file->movie, Long2Fix(file->bounds[3]), Long2Fix(file->bounds[2]), 0);
  Check(first);
  file->videoMedia = NewTrackMedia(file->videoTrack, VideoMediaType, file->videoTimeScale, nullptr, 0);
  Check(first);
  BeginMediaEdits(file->videoMedia);
  Check(first);
  return first;
}

OSErr CreateAudioTrack(CMovieFile* file) {
  OSErr first = noErr;
  // A sound track has no picture area; 256 is full volume in 8.8 fixed point.
  file->soundTrack = NewMovieTrack(file->movie, 0, 0, 256);
  Check(first);
  file->soundMedia = NewTrackMedia(file->soundTrack, SoundMediaType, file->soundTimeScale, nullptr, 0);
  Check(first);
  BeginMediaEdits(file->soundMedia);
  Check(first);
  return first;
}

OSErr CloseVideoTrack(CMovieFile* file) { return CloseTrack(file->videoTrack, file->videoMedia); }

OSErr CloseAudioTrack(CMovieFile* file) { return CloseTrack(file->soundTrack, file->soundMedia); }

// Returns 1 for success, unlike the OSErr functions here, where 0 means success.
int InitVideo() { return EnterMovies() == noErr ? 1 : 0; }

Handle AllocHandle(Size size) { return NewHandleClear(size); }

void FreeHandle(Handle handle) {
  if (handle) DisposeHandle(handle);
}

}  // namespace zorl::receiver
