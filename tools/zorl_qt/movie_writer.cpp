/*
 * Wraps the Movie Toolbox calls that build a movie file with one video track. The calls must come
 * in the order Open, Add for each sample, Finish: Open creates the file, track and media and
 * starts a media edit, Add appends to that edit, and Finish ends it and writes the movie atom. The
 * toolbox objects are kept in State, whose closed flag tells the destructor whether a file is
 * still open. Failures return false and leave their text in error_.
 */
#include "tools/zorl_qt/movie_writer.h"

#include <cstring>

#include "Platform/mac/memory_manager.h"
#include "Platform/movie/file_manager.h"
#include "Platform/movie/movie_toolbox.h"

namespace zorl::tools {

struct VideoMovieWriter::State {
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
  short resRefNum = 0;
  // True until a file has been created, so the destructor does not close a reference number that
  // was never given.
  bool closed = true;
};

VideoMovieWriter::VideoMovieWriter() : s_(std::make_unique<State>()) {}

VideoMovieWriter::~VideoMovieWriter() {
  // An unfinished movie: closing without the movie atom removes the file.
  if (!s_->closed) CloseMovieFile(s_->resRefNum);
  if (s_->movie != nullptr) DisposeMovie(s_->movie);
}

// Returns false in every case, so callers can write "return Fail(...)" or "err == noErr ||
// Fail(...)".
bool VideoMovieWriter::Fail(const std::string& what, int err) {
  error_ = what + " (" + std::to_string(err) + ")";
  return false;
}

// The FSSpec (file reference) of the movie at path. An existing file (a symbolic link leads to
// its target) is named as it is; a new one by its folder, which must exist,
// and its name, so that nothing is made at the path before the movie is
// finished.
bool VideoMovieWriter::SpecFor(const std::string& path, FSSpec* spec) {
  FSRef ref{};
  Boolean isDirectory = 0;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDirectory);
  if (err == noErr) {
    if (isDirectory) return Fail(path + " is a folder", notAFileErr);
    err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
    return err == noErr || Fail("cannot name " + path, err);
  }
  // Only "file not found" leads on to making a new file. An empty path or one ending in '/' has no
  // file name to use.
  if (err != fnfErr || path.empty() || path.back() == '/') return Fail("cannot make " + path, err);
  const size_t slash = path.rfind('/');
  // "clip.mov" gives the folder ".", "/clip.mov" gives "/", and "out/clip.mov" gives "out".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  err = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, &isDirectory);
  // The parent exists but is a file, which is reported like a missing folder.
  if (err == noErr && !isDirectory) err = dirNFErr;
  if (err != noErr) return Fail("cannot make " + path + ": no folder " + folder, err);
  // The root already ends in a slash, so none is added there; otherwise "/clip.mov" would come out
  // as "//clip.mov".
  const std::string full = std::string(ref.path) + (std::strcmp(ref.path, "/") == 0 ? "" : "/") + name;
  // A length equal to the array size is refused too, because the copy below includes the
  // terminating zero.
  if (full.size() >= sizeof spec->path) return Fail("cannot make " + path, bdNamErr);
  std::memcpy(spec->path, full.c_str(), full.size() + 1);
  return true;
}

bool VideoMovieWriter::Open(const std::string& path, int32_t width, int32_t height, int32_t timeScale) {
  if (const OSErr err = EnterMovies(); err != noErr) return Fail("the Movie Toolbox is not available", err);
  FSSpec spec{};
  if (!SpecFor(path, &spec)) return false;
  if (const OSErr err = CreateMovieFile(&spec, FourCharCode("TVOD"), 0, createMovieFileDeleteCurFile |
                                                                           createMovieFileDontCreateResFile,
                                        &s_->resRefNum, &s_->movie);
      err != noErr) {
    return Fail("cannot create the movie " + path, err);
  }
  // From here on the destructor has a file to close, even if a later step of Open fails.
  s_->closed = false;
  // The movie counts in the media's units, so the track's edit is as exact
  // as its samples' durations.
  SetMovieTimeScale(s_->movie, timeScale);
  // Track dimensions are 16.16 fixed point: a width of 640 is passed as 640 * 65536.
  s_->track = NewMovieTrack(s_->movie, Long2Fix(width), Long2Fix(height), 0);
  if (s_->track == nullptr) return Fail("cannot add the video track", GetMoviesError());
  s_->media = NewTrackMedia(s_->track, VideoMediaType, timeScale, nullptr, 0);
  if (s_->media == nullptr) return Fail("cannot add the video media", GetMoviesError());
  // Samples can be added only while this edit is open; Finish ends it.
  if (const OSErr err = BeginMediaEdits(s_->media); err != noErr) return Fail("cannot edit the video media", err);
  return true;
}

bool VideoMovieWriter::Add(std::span<const uint8_t> sample, int32_t duration, bool sync,
                           std::span<const uint8_t> description) {
  // The media is null before Open, and also after an Open that failed before creating it.
  if (s_->media == nullptr) return Fail("no movie is open", invalidMedia);
  Handle desc = NewHandle(Size(description.size()));
  if (desc == nullptr) return Fail("out of memory", memFullErr);
  std::memcpy(*desc, description.data(), description.size());
  const OSErr err = AddMediaSample2(s_->media, sample.data(), sample.size(), duration, 0,
                                    reinterpret_cast<SampleDescriptionHandle>(desc), 1, sync ? 0 : mediaSampleNotSync,
                                    nullptr);
  // The handle only carries the description into the call, so it is released whether or not the
  // sample was added.
  DisposeHandle(desc);
  return err == noErr || Fail("cannot add a sample of " + std::to_string(sample.size()) + " bytes", err);
}

bool VideoMovieWriter::Finish() {
  if (s_->media == nullptr) return Fail("no movie is open", invalidMedia);
  if (const OSErr err = EndMediaEdits(s_->media); err != noErr) return Fail("cannot end the media edits", err);
  const TimeValue duration = GetMediaDuration(s_->media);
  // Places the whole media, from 0 to its duration, at the start of the track at normal speed.
  // Until then the track shows none of the added samples.
  if (const OSErr err = InsertMediaIntoTrack(s_->track, 0, 0, duration, Long2Fix(1)); err != noErr)
    return Fail("cannot insert the media into the track", err);
  short resId = movieInDataForkResID;
  // A Pascal string: the escape is the length 5, and it ends at 'm' because that is not a hex
  // digit.
  const unsigned char name[] = "\x05movie";
  if (const OSErr err = AddMovieResource(s_->movie, s_->resRefNum, &resId, name); err != noErr)
    return Fail("cannot write the movie atom", err);
  // Set before the close is tried, so that a failing close is not repeated by the destructor.
  s_->closed = true;
  if (const OSErr err = CloseMovieFile(s_->resRefNum); err != noErr) return Fail("cannot finish the movie file", err);
  return true;
}

}  // namespace zorl::tools
