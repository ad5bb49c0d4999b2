/*
 * Keeps the open movie files and the live movies, tracks and media in global tables, and turns
 * each sample added into a write on the movie's data file. Handles are looked up in their table
 * before they are dereferenced, so an unknown one gives an error. Sample bytes go to disk at once
 * while only their sizes, durations and positions stay in memory; AddMovieResource later builds
 * the movie atom from those and fixes the size of the media header. One mutex guards the tables,
 * and helpers such as FileOf expect the caller to hold it.
 */
#include "Platform/movie/movie_toolbox.h"

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>

#include "Platform/mac/memory_manager.h"
#include "Platform/movie/description_entry.h"
#include "Platform/movie/movie_atoms.h"
#include "Platform/movie/movie_data_file.h"
#include "Platform/movie/movie_records.h"

using namespace zorl::platform;

namespace {

// Layout of the head of every movie file: 'ftyp', then a 'wide' atom that
// the 'mdat' header grows into when the media data pass 4 GiB.
constexpr uint64_t kWideOffset = 20;
constexpr uint64_t kMdatOffset = 28;
// Two 8-byte atom headers follow 'ftyp': 20 + 8 + 8 = 36.
constexpr uint64_t kDataOffset = 36;

// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint64_t kMacEpochOffset = 2082844800;

struct MovieFile {
  MovieDataFile data;
  // Where the next chunk goes. The movie atom is written here too but does not move it, so samples
  // added later overwrite that atom.
  uint64_t dataEnd = kDataOffset;
  // The movie atom was written after the last sample.
  bool complete = false;
};

std::mutex g_mutex;
// One value per thread: GetMoviesError needs no lock and reports only calls made on its own
// thread.
thread_local OSErr g_lastError = noErr;
bool g_entered = false;
bool g_failEnter = false;
uint64_t g_dataOffset = 0;
short g_lastFileRef = 0;
// Movies name their file by number, not by pointer, so closing the file leaves the movie alive and
// disposing of the movie leaves the file open.
std::map<short, std::unique_ptr<MovieFile>> g_files;
std::unordered_set<MovieRecord*> g_movies;
std::unordered_set<TrackRecord*> g_tracks;
std::unordered_set<MediaRecord*> g_media;

OSErr Result(OSErr err) {
  g_lastError = err;
  return err;
}

MovieFile* FileOf(short ref) {
  const auto it = g_files.find(ref);
  return it == g_files.end() ? nullptr : it->second.get();
}

// Most significant byte first: 20 in 4 bytes gives 00 00 00 14.
void StoreBigEndian(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Counts on from the last number given and wraps from 32767 to 1, so 0, which CreateMovieFile
// hands back on failure, is never used. The loop ends only if a number is free, which the caller
// must check first.
short NextFileRef() {
  for (;;) {
    g_lastFileRef = short(g_lastFileRef == 32767 ? 1 : g_lastFileRef + 1);
    if (!g_files.count(g_lastFileRef)) return g_lastFileRef;
  }
}

}  // namespace

OSErr EnterMovies() {
  std::lock_guard lock(g_mutex);
  // A failing call also undoes an earlier success. Only CreateMovieFile tests the flag, so movies
  // already made keep working.
  g_entered = !g_failEnter;
  return Result(g_entered ? noErr : internalQuickTimeError);
}

OSErr GetMoviesError() { return g_lastError; }

OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag,
                      long createMovieFileFlags, short* resRefNum, Movie* newmovie) {
  std::lock_guard lock(g_mutex);
  // Cleared before the checks, so a failed call leaves no stale handle or number with the caller.
  if (newmovie) *newmovie = nullptr;
  if (resRefNum) *resRefNum = 0;
  if (!g_entered) return Result(movieToolboxUninitialized);
  if (!fileSpec || !resRefNum || !newmovie) return Result(paramErr);
  if (createMovieFileFlags & (createMovieFileDontCreateMovie | createMovieFileDontOpenFile)) {
    return Result(paramErr);
  }
  // Without a terminator inside the array, reading the path as a string would run past its end.
  const void* end = std::memchr(fileSpec->path, 0, sizeof(fileSpec->path));
  if (!end || fileSpec->path[0] == '\0') return Result(paramErr);

  // Numbers run from 1 to 32767; with all of them taken NextFileRef would never return.
  if (g_files.size() >= 32767) return Result(ioErr);  // no reference number left
  auto file = std::make_unique<MovieFile>();
  OSErr err = file->data.Create(fileSpec->path);
  if (err != noErr) return Result(err);

  uint8_t head[kDataOffset] = {};
  StoreBigEndian(head + 0, 20, 4);
  std::memcpy(head + 4, "ftypqt  ", 8);
  StoreBigEndian(head + 12, 0x200, 4);  // minor version
  std::memcpy(head + 16, "qt  ", 4);
  // Both atoms start as bare 8-byte headers; AddMovieResource rewrites them once the size of the
  // data is known.
  StoreBigEndian(head + kWideOffset, 8, 4);
  std::memcpy(head + kWideOffset + 4, "wide", 4);
  StoreBigEndian(head + kMdatOffset, 8, 4);
  std::memcpy(head + kMdatOffset + 4, "mdat", 4);
  err = file->data.WriteAt(0, head);
  if (err != noErr) return Result(err);
  if (g_dataOffset > kDataOffset) file->dataEnd = g_dataOffset;

  // Nothing is registered before the header is on disk, so the error returns above only have to
  // let the unique_ptr drop the file.
  const short ref = NextFileRef();
  auto* movie = new MovieRecord;
  movie->fileRef = ref;
  g_movies.insert(movie);
  g_files.emplace(ref, std::move(file));
  *resRefNum = ref;
  *newmovie = movie;
  return Result(noErr);
}

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, short trackVolume) {
  std::lock_guard lock(g_mutex);
  if (!g_movies.count(theMovie)) {
    Result(invalidMovie);
    return nullptr;
  }
  if (width < 0 || height < 0) {
    Result(paramErr);
    return nullptr;
  }
  auto track = std::make_unique<TrackRecord>();
  track->movie = theMovie;
  track->id = theMovie->tracks.empty() ? 1 : theMovie->tracks.back()->id + 1;
  track->width = width;
  track->height = height;
  track->volume = trackVolume;
  // Taken before the move; the record stays at this address when the vector of tracks grows.
  Track result = track.get();
  theMovie->tracks.push_back(std::move(track));
  g_tracks.insert(result);
  Result(noErr);
  return result;
}

Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType) {
  std::lock_guard lock(g_mutex);
  if (!g_tracks.count(theTrack)) {
    Result(invalidTrack);
    return nullptr;
  }
  if (mediaType != VideoMediaType && mediaType != SoundMediaType) {
    Result(cantFindHandler);
    return nullptr;
  }
  // Media data always go into the movie's own file; one media per track.
  if (timeScale <= 0 || dataRef || theTrack->media) {
    Result(paramErr);
    return nullptr;
  }
  theTrack->media = std::make_unique<MediaRecord>();
  Media media = theTrack->media.get();
  media->track = theTrack;
  media->type = mediaType;
  media->timeScale = timeScale;
  g_media.insert(media);
  Result(noErr);
  return media;
}

// A movie can outlive its file, so the file is looked up here and again for every AddMediaSample2
// call.
OSErr BeginMediaEdits(Media theMedia) {
  std::lock_guard lock(g_mutex);
  if (!g_media.count(theMedia)) return Result(invalidMedia);
  if (!FileOf(theMedia->track->movie->fileRef)) return Result(dataNotOpenForWrite);
  theMedia->editing = true;
  return Result(noErr);
}

OSErr EndMediaEdits(Media theMedia) {
  std::lock_guard lock(g_mutex);
  if (!g_media.count(theMedia)) return Result(invalidMedia);
  theMedia->editing = false;
  return Result(noErr);
}

// Checks come first, then the write, then the tables: a refused call or a failed write leaves the
// recorded samples as they were.
OSErr AddMediaSample2(Media theMedia, const UInt8* dataIn, ByteCount size,
                      TimeValue64 decodeDurationPerSample, TimeValue64 displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, ItemCount numberOfSamples,
                      MediaSampleFlags sampleFlags, TimeValue64* sampleDecodeTimeOut) {
  std::lock_guard lock(g_mutex);
  if (!g_media.count(theMedia)) return Result(invalidMedia);
  MovieFile* file = FileOf(theMedia->track->movie->fileRef);
  if (!theMedia->editing || !file) return Result(dataNotOpenForWrite);
  if (!dataIn || size == 0 || numberOfSamples == 0 || numberOfSamples > UINT32_MAX ||
      !sampleDescriptionH || !*sampleDescriptionH || displayOffset != 0) {
    return Result(paramErr);
  }
  if (decodeDurationPerSample <= 0 || decodeDurationPerSample > UINT32_MAX) {
    return Result(invalidDuration);
  }

  const Handle handle = reinterpret_cast<Handle>(sampleDescriptionH);
  const Size handleSize = GetHandleSize(handle);
  if (handleSize <= 0) return Result(paramErr);
  const std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(*handle), size_t(handleSize));
  DescriptionEntry entry;
  const bool video = theMedia->type == VideoMediaType;
  OSErr err = video ? ImageDescriptionEntry(record, entry) : SoundDescriptionEntry(record, entry);
  if (err != noErr) return Result(err);

  // Video of 3000 bytes in 3 samples gives 1000 each, and 3001 bytes are refused. Sound takes its
  // size from the description: at 4 bytes per frame, 100 samples need 400 bytes.
  uint64_t sampleSize;
  if (video) {
    if (size % numberOfSamples != 0) return Result(paramErr);
    sampleSize = size / numberOfSamples;
  } else {
    sampleSize = entry.bytesPerFrame;
    // A sound chunk holds exactly its frames; bytes past them are not sound.
    if (sampleSize * numberOfSamples > size) return Result(paramErr);
  }
  if (sampleSize > UINT32_MAX) return Result(paramErr);
  SampleTables& tables = theMedia->tables;
  if (tables.sampleCount() + numberOfSamples > UINT32_MAX) return Result(paramErr);
  const int64_t added = int64_t(numberOfSamples) * decodeDurationPerSample;
  // Durations are TimeValues (32 bits) at the caller's side.
  if (tables.duration() + added > INT32_MAX) return Result(invalidDuration);

  const uint64_t bytes = sampleSize * numberOfSamples;
  const uint64_t offset = file->dataEnd;
  err = file->data.WriteAt(offset, std::span<const uint8_t>(dataIn, size_t(bytes)));
  if (err != noErr) return Result(err);
  // Moved only after a successful write, so the next call after a failure writes at the same
  // offset again.
  file->dataEnd += bytes;
  // The new bytes may have overwritten a movie atom, so AddMovieResource has to run again or
  // CloseMovieFile discards the file.
  file->complete = false;

  // Read before AddChunk adds to it: the old total is the start time of the first new sample, 0
  // for an empty media.
  const int64_t decodeTime = tables.duration();
  tables.AddChunk(offset, uint32_t(numberOfSamples), uint32_t(sampleSize), tables.DescriptionIndex(entry.bytes),
                  uint32_t(decodeDurationPerSample), (sampleFlags & mediaSampleNotSync) == 0);
  if (sampleDecodeTimeOut) *sampleDecodeTimeOut = decodeTime;
  return Result(noErr);
}

void SetMovieTimeScale(Movie theMovie, TimeScale timeScale) {
  std::lock_guard lock(g_mutex);
  if (!g_movies.count(theMovie)) {
    Result(invalidMovie);
    return;
  }
  if (timeScale <= 0) {
    Result(paramErr);
    return;
  }
  theMovie->timeScale = timeScale;
  Result(noErr);
}

TimeScale GetMovieTimeScale(Movie theMovie) {
  std::lock_guard lock(g_mutex);
  if (!g_movies.count(theMovie)) {
    Result(invalidMovie);
    return 0;
  }
  Result(noErr);
  return theMovie->timeScale;
}

TimeValue GetMediaDuration(Media theMedia) {
  std::lock_guard lock(g_mutex);
  if (!g_media.count(theMedia)) {
    Result(invalidMedia);
    return 0;
  }
  // The cast keeps the value because AddMediaSample2 holds the total within INT32_MAX. A result of
  // 0 can mean an empty media or a bad handle; GetMoviesError tells them apart.
  Result(noErr);
  return TimeValue(theMedia->tables.duration());
}

OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
  std::lock_guard lock(g_mutex);
  if (!g_tracks.count(theTrack)) return Result(invalidTrack);
  if (!theTrack->media) return Result(invalidMedia);
  if (trackStart != 0 && trackStart != -1) return Result(badEditList);
  if (theTrack->hasEdit || mediaRate != 0x10000) return Result(badEditList);
  // The sum is taken in 64 bits, since two large 32-bit times could overflow before the
  // comparison.
  if (mediaTime < 0 || mediaDuration < 0 ||
      int64_t(mediaTime) + mediaDuration > theTrack->media->tables.duration()) {
    return Result(timeNotInMedia);
  }
  // hasEdit stays unset here, so a later insert with a real duration is still accepted.
  if (mediaDuration == 0) return Result(noErr);  // nothing to insert
  theTrack->hasEdit = true;
  theTrack->editMediaTime = mediaTime;
  theTrack->editDuration = mediaDuration;
  return Result(noErr);
}

OSErr AddMovieResource(Movie theMovie, short resRefNum, short* resId, ConstStr255Param resName) {
  std::lock_guard lock(g_mutex);
  if (!g_movies.count(theMovie)) return Result(invalidMovie);
  if (!resId || *resId != movieInDataForkResID) return Result(paramErr);
  MovieFile* file = FileOf(resRefNum);
  if (!file) return Result(rfNumErr);
  if (theMovie->fileRef != resRefNum) return Result(paramErr);

  std::vector<uint8_t> moov;
  const uint32_t now = uint32_t(uint64_t(std::time(nullptr)) + kMacEpochOffset);
  // Built in memory before the file is touched, so a movie that cannot be described changes
  // nothing on disk.
  OSErr err = BuildMovieAtom(*theMovie, now, moov);
  if (err != noErr) return Result(err);

  // The size includes the 8-byte header: 1000 bytes of media end at 1036 and give 1036 - 28 =
  // 1008.
  const uint64_t mdatSize = file->dataEnd - kMdatOffset;
  if (mdatSize <= UINT32_MAX) {
    uint8_t header[16];
    StoreBigEndian(header, 8, 4);
    std::memcpy(header + 4, "wide", 4);
    StoreBigEndian(header + 8, mdatSize, 4);
    std::memcpy(header + 12, "mdat", 4);
    err = file->data.WriteAt(kWideOffset, header);
  } else {
    // Size 1: the 64-bit size follows the type, in the room of 'wide'.
    uint8_t header[16];
    StoreBigEndian(header, 1, 4);
    std::memcpy(header + 4, "mdat", 4);
    // This header starts at 'wide', 8 bytes earlier, so its size is 8 more than mdatSize. Both
    // forms end at offset 36, which keeps the chunk offsets already recorded valid.
    StoreBigEndian(header + 8, file->dataEnd - kWideOffset, 8);
    err = file->data.WriteAt(kWideOffset, header);
  }
  if (err == noErr) err = file->data.WriteAt(file->dataEnd, moov);
  // An earlier call may have left a longer movie atom; the cut removes its tail.
  if (err == noErr) err = file->data.Truncate(file->dataEnd + moov.size());
  if (err != noErr) return Result(err);
  file->complete = true;
  *resId = movieInDataForkResID;
  return Result(noErr);
}

OSErr CloseMovieFile(short resRefNum) {
  std::lock_guard lock(g_mutex);
  const auto it = g_files.find(resRefNum);
  if (it == g_files.end()) return Result(rfNumErr);
  // Taken out of the table first, so the number is free again even if Commit fails. The lock is
  // held throughout, and other calls that need it wait for Commit to finish.
  std::unique_ptr<MovieFile> file = std::move(it->second);
  g_files.erase(it);
  if (file->complete) return Result(file->data.Commit());
  // A movie never completed leaves nothing behind.
  const OSErr err = file->data.error();
  // The caller gets the error the data file held before this step, not the outcome of the removal.
  file->data.Discard();
  return Result(err);
}

// Handles leave the tables before the record that owns the tracks and media is deleted; otherwise
// later calls would find freed pointers in them.
void DisposeMovie(Movie theMovie) {
  std::lock_guard lock(g_mutex);
  if (!g_movies.count(theMovie)) {
    Result(invalidMovie);
    return;
  }
  for (auto& track : theMovie->tracks) {
    // A track without media passes null, which is not in the set, so nothing is erased.
    g_media.erase(track->media.get());
    g_tracks.erase(track.get());
  }
  g_movies.erase(theMovie);
  delete theMovie;
  Result(noErr);
}

namespace zorl::platform {

void FailEnterMoviesForTest(bool fail) {
  std::lock_guard lock(g_mutex);
  g_failEnter = fail;
}

// Offsets up to 36 have no effect, and files already open keep their layout.
void SetMediaDataOffsetForTest(uint64_t offset) {
  std::lock_guard lock(g_mutex);
  g_dataOffset = offset;
}

void LimitMovieFileSizeForTest(int64_t bytes) { SetMovieFileSizeLimit(bytes); }

}  // namespace zorl::platform
