// Movie Toolbox stand-in: writes real QuickTime movie files.
//
// A movie made by CreateMovieFile keeps its media data in the movie file
// itself. Samples go to the file as they are added, one chunk per
// AddMediaSample2 call; AddMovieResource writes the movie atom after the
// data, and CloseMovieFile moves the finished file onto its path. Until
// then the file lives under a hidden temporary name in the target folder,
// so the path never holds a half-written movie and an existing file there
// is replaced only by a complete one. Every call sets GetMoviesError.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"
#include "Platform/movie/file_manager.h"
#include "Platform/movie/sample_descriptions.h"

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;

using ScriptCode = int16_t;
using TimeValue64 = int64_t;
using ByteCount = unsigned long;
using ItemCount = unsigned long;
using MediaSampleFlags = uint32_t;
using ConstStr255Param = const unsigned char*;

constexpr OSType VideoMediaType = FourCharCode("vide");
constexpr OSType SoundMediaType = FourCharCode("soun");

constexpr long createMovieFileDeleteCurFile = 1L << 31;
constexpr long createMovieFileDontCreateMovie = 1L << 30;
constexpr long createMovieFileDontOpenFile = 1L << 29;
constexpr long createMovieFileDontCreateResFile = 1L << 28;

constexpr MediaSampleFlags mediaSampleNotSync = 1;
constexpr int16_t movieInDataForkResID = -1;

constexpr OSErr cantFindHandler = -2003;
constexpr OSErr invalidMedia = -2008;
constexpr OSErr invalidTrack = -2009;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidDuration = -2014;
constexpr OSErr badEditList = -2017;
constexpr OSErr movieToolboxUninitialized = -2020;
constexpr OSErr timeNotInMedia = -2032;
constexpr OSErr internalQuickTimeError = -2034;
constexpr OSErr invalidSampleDescription = -2041;
constexpr OSErr dataNotOpenForWrite = -2043;
constexpr OSErr badImageDescription = -2001;

// The time scale a new movie starts with.
constexpr TimeScale kMovieTimeScale = 600;

OSErr EnterMovies();
OSErr GetMoviesError();

// Starts a new movie file at the file the FSSpec names: fails with notAFileErr when the
// path holds something other than a regular file, and with the folder's
// File Manager error when no file can be made there. The creator and the
// script code are accepted and not stored (Linux files carry neither).
OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag,
                      long createMovieFileFlags, short* resRefNum, Movie* newmovie);

// Width and height in 16.16; volume in 8.8 (256 = full).
Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, short trackVolume);
// 'vide' or 'soun' media whose data live in the movie's own file (dataRef
// null).
Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType);
OSErr BeginMediaEdits(Media theMedia);
OSErr EndMediaEdits(Media theMedia);

// Appends numberOfSamples samples of decodeDurationPerSample each as one
// chunk. Video samples share the bytes equally; a sound sample is one frame
// of the sound description's bytes per frame, and only numberOfSamples
// frames of the data are written. Needs BeginMediaEdits; display offsets
// are not supported (paramErr unless 0).
OSErr AddMediaSample2(Media theMedia, const UInt8* dataIn, ByteCount size,
                      TimeValue64 decodeDurationPerSample, TimeValue64 displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, ItemCount numberOfSamples,
                      MediaSampleFlags sampleFlags, TimeValue64* sampleDecodeTimeOut);
TimeValue GetMediaDuration(Media theMedia);

// The units of the movie's own times (its duration and its tracks' edits);
// a media's time scale here keeps the edits as exact as its samples.
void SetMovieTimeScale(Movie theMovie, TimeScale timeScale);
TimeScale GetMovieTimeScale(Movie theMovie);

// One edit per track, from track time 0 (trackStart 0, or -1 for the end of
// the empty track) at rate 1.0.
OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate);

// Writes the movie atom into the data fork of the file (resId must point at
// movieInDataForkResID). The name is not stored.
OSErr AddMovieResource(Movie theMovie, short resRefNum, short* resId, ConstStr255Param resName);

// Completes the file: a movie whose resource was written after its last
// sample is flushed and renamed onto the path; any other file is removed.
OSErr CloseMovieFile(short resRefNum);
void DisposeMovie(Movie theMovie);

namespace zorl::platform {
// Test hook: while set, EnterMovies fails (internalQuickTimeError) and
// leaves the Movie Toolbox unavailable.
void FailEnterMoviesForTest(bool fail);
// Test hook: movie files created from now on start their media data at this
// file offset (at least the size of the header atoms), leaving a sparse gap
// inside 'mdat'; 0 turns the hook off.
void SetMediaDataOffsetForTest(uint64_t offset);
// Test hook: movie files created from now on cannot grow past this many
// bytes, as on a full disk (dskFulErr); a negative value turns it off.
void LimitMovieFileSizeForTest(int64_t bytes);
// Test hook: called when a completed movie file is about to be flushed and
// moved onto its path (the stand-in for a slow disk); null turns it off.
void SetMovieCommitHookForTest(void (*hook)());
}  // namespace zorl::platform
