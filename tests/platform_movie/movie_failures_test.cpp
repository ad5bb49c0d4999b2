// Movies that cannot be made or are never finished: every failure comes
// back through the call's result and GetMoviesError, nothing is left at the
// path, no temporary file stays behind, and a file already at the path
// survives unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/mac/memory_manager.h"
#include "tests/platform_movie/movie_test_support.h"

using namespace movie_test;

namespace {

// Lists a folder given by its path, such as a subfolder of a TempFolder. The -A option includes
// names that begin with a dot, as the temporary files' names do, but not "." and "..".
std::vector<std::string> TempFolderEntries(const std::string& path) {
  std::vector<std::string> names;
  const CommandResult r = RunCommand("ls -A " + Quote(path));
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// Fills in the path directly, without FSPathMakeRef, so a spec can name a file that does not exist
// yet. The zeroed spec and the size minus one keep the string terminated; a longer path is cut.
FSSpec SpecFor(const std::string& path) {
  FSSpec spec{};
  std::strncpy(spec.path, path.c_str(), sizeof(spec.path) - 1);
  return spec;
}

// A movie file in progress with one video track in edit.
struct OpenMovie {
  // The null and zero defaults matter: the destructor disposes only of what was made, and tests
  // check that a failed Create leaves movie and ref as they are here.
  short ref = 0;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
  Handle description = nullptr;

  // Returns at once if the file cannot be made, before any track exists. Otherwise it ends with
  // the media open for edits, so AddFrame can follow directly.
  OSErr Create(const FSSpec& spec) {
    const OSErr err = CreateMovieFile(&spec, FourCharCode("TVOD"), -2, createMovieFileDontCreateResFile, &ref, &movie);
    if (err != noErr) return err;
    track = NewMovieTrack(movie, Long2Fix(720), Long2Fix(480), 0);
    media = NewTrackMedia(track, VideoMediaType, 250000, nullptr, 0);
    description = MakeImageDescription(FourCharCode("ZC33"), 720, 480);
    return BeginMediaEdits(media);
  }
  // Adds one sample lasting 10000 units of the media's 250000 per second, that is 1/25 second.
  // Different seeds give frames different contents.
  OSErr AddFrame(size_t bytes, uint32_t seed) {
    const std::vector<uint8_t> data = PatternBytes(bytes, seed);
    return AddMediaSample2(media, data.data(), data.size(), 10000, 0,
                           reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr);
  }
  // The order matters: edits end first, then the whole media is placed in the track, and only then
  // is the movie atom written, since it describes both. The result is that of AddMovieResource.
  OSErr Finish() {
    EndMediaEdits(media);
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), Long2Fix(1));
    short resId = movieInDataForkResID;
    return AddMovieResource(movie, ref, &resId, nullptr);
  }
  // Does not close the file reference; a test calls CloseMovieFile itself, or leaves it out on
  // purpose.
  ~OpenMovie() {
    if (movie) DisposeMovie(movie);
    if (description) DisposeHandle(description);
  }
};

class MovieFailures : public testing::Test {
 protected:
  // Needed before each test, because EnterMoviesFails leaves the toolbox uninitialized for
  // whatever runs next in the process.
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  void TearDown() override {
    // Both hooks last beyond a test, so they are cleared here, where a failed ASSERT in the body
    // cannot skip them.
    zorl::platform::LimitMovieFileSizeForTest(-1);
    zorl::platform::FailEnterMoviesForTest(false);
  }

  // Only the named entries are in the folder: no temporary file.
  void ExpectOnly(const TempFolder& folder, std::vector<std::string> names) {
    // Both lists are sorted, so neither the folder's order nor the caller's matters.
    std::vector<std::string> entries = folder.Entries();
    std::sort(entries.begin(), entries.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries, names);
  }

  // Contents of the file that is at the path before a movie is tried. Reading back the same 777
  // bytes shows that the file survived.
  const std::vector<uint8_t> previous_ = PatternBytes(777, 9);
};

TEST_F(MovieFailures, MissingFolder) {
  TempFolder folder;
  const std::string path = folder.File("missing/out.mov");
  FSRef ref;
  // The same missing folder is reported differently by the two calls: fnfErr when making a
  // reference, dirNFErr when creating the movie.
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), fnfErr);
  // A spec naming a file in a folder that is not there.
  OpenMovie m;
  EXPECT_EQ(m.Create(SpecFor(path)), dirNFErr);
  EXPECT_EQ(GetMoviesError(), dirNFErr);
  EXPECT_EQ(m.movie, nullptr);
  EXPECT_EQ(m.ref, 0);
  // Without a spec at all, as when no reference could be made.
  EXPECT_EQ(m.Create(FSSpec{}), paramErr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  // Neither attempt created the missing folder on the way.
  ExpectOnly(folder, {});
}

TEST_F(MovieFailures, UnwritableFolderKeepsTheExistingFile) {
  TempFolder folder;
  const std::string sub = folder.File("locked");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/out.mov";
  WriteBytes(path, previous_);
  // Takes write permission from the folder, not from the file: out.mov itself could still be
  // written, but no temporary file can be created beside it.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  FSRef ref;
  FSSpec spec{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);

  // Root writes anywhere; the check runs as an ordinary user then.
  const bool root = geteuid() == 0;
  if (root) {
    // Changes only the effective user. The real user stays root, which is what allows the switch
    // back below.
    ASSERT_EQ(seteuid(65534), 0);
  }
  OpenMovie m;
  const OSErr err = m.Create(spec);
  // Read right after Create and kept, so that root is restored before any result is judged.
  const OSErr reported = GetMoviesError();
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(err, permErr);
  EXPECT_EQ(reported, permErr);
  EXPECT_EQ(m.movie, nullptr);
  EXPECT_EQ(ReadBytes(path), previous_);
  // Without write permission on the folder, an ordinary user could not delete out.mov from it
  // afterwards.
  chmod(sub.c_str(), 0755);
  const std::vector<std::string> inLocked = TempFolderEntries(sub);
  EXPECT_EQ(inLocked, std::vector<std::string>{"out.mov"});
  ExpectOnly(folder, {"locked"});
}

TEST_F(MovieFailures, DirectoryAtThePath) {
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  FSRef ref;
  Boolean isDirectory = 0;
  // Making a reference to a directory succeeds and sets the flag; it is Create that refuses it.
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDirectory), noErr);
  EXPECT_EQ(isDirectory, 1);
  FSSpec spec{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  OpenMovie m;
  EXPECT_EQ(m.Create(spec), notAFileErr);
  EXPECT_EQ(GetMoviesError(), notAFileErr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ExpectOnly(folder, {"out.mov"});
}

// The disk fills while samples go in, or only when the movie atom is
// written; either way the movie is dropped and the old file stays.
TEST_F(MovieFailures, DiskFull) {
  // One way of running out of space: the size limit for the movie file, whether a file is already
  // at the path, and the first frame that no longer fits.
  struct Case {
    const char* name;
    int64_t limit;
    bool existing;
    int failingFrame;  // -1: every frame fits
  };
  // Frames are 1000 bytes. With a limit of 3536, frames 0 to 2 reach 3036 and frame 3 would need
  // 4036, so it fails. With 5136 all five frames fit, reaching 5036, and the 100 bytes left are
  // too few for the movie atom.
  const Case cases[] = {
      {"during_samples", 36 + 3 * 1000 + 500, true, 3},
      {"during_samples_no_previous_file", 36 + 3 * 1000 + 500, false, 3},
      {"at_the_movie_atom", 36 + 5 * 1000 + 100, false, -1},
      {"at_the_movie_atom_with_previous_file", 36 + 5 * 1000 + 100, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.File("out.mov");
    if (c.existing) WriteBytes(path, previous_);
    zorl::platform::LimitMovieFileSizeForTest(c.limit);
    {
      // The inner scope ends the movie before the folder is examined, so what is checked is the
      // state after both closing and disposal.
      OpenMovie m;
      ASSERT_EQ(m.Create(SpecFor(path)), noErr);
      for (int i = 0; i < 5; ++i) {
        // From the failing frame on, each later frame is expected to fail too; with failingFrame
        // -1 none is.
        const OSErr want = c.failingFrame >= 0 && i >= c.failingFrame ? dskFulErr : noErr;
        EXPECT_EQ(m.AddFrame(1000, uint32_t(i)), want) << "frame " << i;
        EXPECT_EQ(GetMoviesError(), want);
      }
      // Called even after failed frames, to see that trying to finish does not bring the movie to
      // the path. Its result is checked only where the atom is the first thing that fails.
      const OSErr finish = m.Finish();
      if (c.failingFrame < 0) {
        EXPECT_EQ(finish, dskFulErr);
        EXPECT_EQ(GetMoviesError(), dskFulErr);
      }
      // Closing reports the full disk again, so a caller that looks only at this result still
      // learns that the movie was lost.
      EXPECT_EQ(CloseMovieFile(m.ref), dskFulErr);
      EXPECT_EQ(GetMoviesError(), dskFulErr);
    }
    zorl::platform::LimitMovieFileSizeForTest(-1);
    if (c.existing) {
      EXPECT_EQ(ReadBytes(path), previous_);
      ExpectOnly(folder, {"out.mov"});
    } else {
      ExpectOnly(folder, {});
    }
  }
}

TEST_F(MovieFailures, EnterMoviesFails) {
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  WriteBytes(path, previous_);
  zorl::platform::FailEnterMoviesForTest(true);
  // SetUp had already entered successfully; the failing second call still leaves the toolbox
  // unusable, as the Create below shows.
  EXPECT_EQ(EnterMovies(), internalQuickTimeError);
  EXPECT_EQ(GetMoviesError(), internalQuickTimeError);
  OpenMovie m;
  EXPECT_EQ(m.Create(SpecFor(path)), movieToolboxUninitialized);
  EXPECT_EQ(GetMoviesError(), movieToolboxUninitialized);
  EXPECT_EQ(m.movie, nullptr);
  EXPECT_EQ(ReadBytes(path), previous_);
  ExpectOnly(folder, {"out.mov"});
}

// Closed without its movie atom, or with samples added after it: the old
// file stays and nothing else is left.
TEST_F(MovieFailures, NeverFinished) {
  for (const bool sampleAfterResource : {false, true}) {
    SCOPED_TRACE(sampleAfterResource ? "sample after the movie atom" : "no movie atom");
    TempFolder folder;
    const std::string path = folder.File("out.mov");
    WriteBytes(path, previous_);
    {
      OpenMovie m;
      ASSERT_EQ(m.Create(SpecFor(path)), noErr);
      ASSERT_EQ(m.AddFrame(500, 1), noErr);
      if (sampleAfterResource) {
        ASSERT_EQ(m.Finish(), noErr);
        // Reopening the media and adding a sample leaves the atom already written out of date, so
        // the file counts as unfinished again.
        ASSERT_EQ(BeginMediaEdits(m.media), noErr);
        ASSERT_EQ(m.AddFrame(500, 2), noErr);
      }
      // The two entries are the old out.mov and the temporary file being written.
      EXPECT_EQ(folder.Entries().size(), 2u) << "the temporary file sits beside the path";
      // Dropping an unfinished movie is not an error to the caller, unlike the full disk above.
      EXPECT_EQ(CloseMovieFile(m.ref), noErr);
      // The media still exists, since the movie is disposed of only at the end of the scope, but
      // it no longer has a file to write to.
      EXPECT_EQ(AddMediaSample2(m.media, previous_.data(), previous_.size(), 1, 0,
                                reinterpret_cast<SampleDescriptionHandle>(m.description), 1, 0, nullptr),
                dataNotOpenForWrite)
          << "the file is gone";
    }
    EXPECT_EQ(ReadBytes(path), previous_);
    ExpectOnly(folder, {"out.mov"});
  }
}

// A process that ends with a movie still open leaves no temporary file.
TEST_F(MovieFailures, ProcessEndsWithMovieOpen) {
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Being static, it is destroyed during std::exit. The folder is an automatic object, so the
    // child does not run its destructor and leaves the folder to the parent.
    static OpenMovie m;  // its file is never closed
    // The single entry shows that a temporary file did exist; without this the empty folder at the
    // end would prove nothing.
    const bool ok = m.Create(SpecFor(path)) == noErr && m.AddFrame(100, 1) == noErr &&
                    folder.Entries().size() == 1;
    // Must be std::exit and not _exit, which would skip the static destructors and exit handlers,
    // the last chance to remove the file.
    std::exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not start its movie";
  ExpectOnly(folder, {});
}

// A writer killed outright (SIGKILL) leaves its temporary file; the next
// movie of that name removes it and says so, and removes nothing that a
// running writer holds or that belongs to another name.
TEST_F(MovieFailures, KilledWriterLeavesATemporaryTheNextMovieRemoves) {
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static OpenMovie m;
    // A failed start exits normally with _exit, so the parent's WIFSIGNALED check tells it apart
    // from the intended kill.
    if (m.Create(SpecFor(path)) != noErr || m.AddFrame(5000, 1) != noErr) _exit(3);
    // SIGKILL cannot be caught, so no destructor or exit handler runs and the temporary file
    // stays.
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not start its movie";
  std::vector<std::string> left = folder.Entries();
  ASSERT_EQ(left.size(), 1u);
  const std::string abandoned = left[0];
  // Finding the prefix with rfind at position 0 is a starts-with test: a dot, the movie's name and
  // another dot.
  ASSERT_EQ(abandoned.rfind(".out.mov.", 0), 0u) << abandoned;
  // Look-alikes that are not temporaries of out.mov, and one of another movie.
  const std::vector<std::string> others{".out.mov.1234567g.tmp", ".out.mov.123456789.tmp", "out.mov.12345678.tmp",
                                        ".other.mov.12345678.tmp", ".out.mov.12345678.tmp.keep"};
  // Each name differs in one respect from the form .out.mov.12345678.tmp: a g among the digits,
  // nine digits, no leading dot, another movie's name, or more text after .tmp.
  for (const std::string& name : others) WriteBytes(folder.File(name), previous_);

  // A writer still at work on out.mov: its temporary stays.
  OpenMovie running;
  ASSERT_EQ(running.Create(SpecFor(path)), noErr);
  std::vector<std::string> withRunning = folder.Entries();
  // Five look-alikes and one temporary make six. The abandoned file would be a seventh, so this
  // Create has removed it.
  ASSERT_EQ(withRunning.size(), others.size() + 1) << "the abandoned temporary is removed";

  // Started only now, so the message about the abandoned file, printed by the Create above, is not
  // captured.
  testing::internal::CaptureStdout();
  {
    OpenMovie next;
    ASSERT_EQ(next.Create(SpecFor(path)), noErr);
    ASSERT_EQ(next.AddFrame(500, 2), noErr);
    // The second writer finishes under the same name while the first is still open, which works
    // because each has its own temporary file.
    ASSERT_EQ(next.Finish(), noErr);
    ASSERT_EQ(CloseMovieFile(next.ref), noErr);
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "");  // the abandoned one went with the first Create; the running one is held
  // What was there before, including the running writer's temporary, plus the finished out.mov.
  std::vector<std::string> expected = withRunning;
  expected.push_back("out.mov");
  ExpectOnly(folder, expected);
  EXPECT_EQ(CloseMovieFile(running.ref), noErr);
  for (const std::string& name : others) EXPECT_EQ(ReadBytes(folder.File(name)), previous_) << name;
}

TEST_F(MovieFailures, AbandonedTemporaryRemovalIsSaid) {
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static OpenMovie m;
    if (m.Create(SpecFor(path)) != noErr || m.AddFrame(5000, 1) != noErr) _exit(3);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Using at() makes an empty folder fail the test with an exception instead of reading past the
  // end of the list.
  const std::string abandoned = folder.Entries().at(0);
  testing::internal::CaptureStdout();
  OpenMovie next;
  ASSERT_EQ(next.Create(SpecFor(path)), noErr);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Removed " + folder.File(abandoned)), std::string::npos) << said;
  // One newline means one message, so the removal is reported once and nothing else is printed.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // The one entry left is the new movie's own temporary file, under a different name from the
  // abandoned one.
  EXPECT_EQ(folder.Entries().size(), 1u);
  EXPECT_NE(folder.Entries().at(0), abandoned);
}

// A symbolic link at the movie path stays a link; the finished movie
// replaces the file it leads to. A FIFO there is refused without blocking.
TEST_F(MovieFailures, LinkAtThePathIsFollowedFifoIsRefused) {
  TempFolder folder;
  const std::string target = folder.File("takes/out.mov");
  ASSERT_EQ(mkdir(folder.File("takes").c_str(), 0700), 0);
  WriteBytes(target, previous_);
  const std::string path = folder.File("out.mov");
  // The link's target is relative to the folder holding the link, not to the working directory, so
  // following it correctly has to start from there.
  ASSERT_EQ(symlink("takes/out.mov", path.c_str()), 0);
  {
    OpenMovie m;
    ASSERT_EQ(m.Create(SpecFor(path)), noErr);
    ASSERT_EQ(m.AddFrame(500, 1), noErr);
    ASSERT_EQ(m.Finish(), noErr);
    ASSERT_EQ(CloseMovieFile(m.ref), noErr);
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not show whether the link had
  // been replaced by a file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::vector<uint8_t> movie = ReadBytes(target);
  // Guards the next line, which reads bytes 4 to 7: an atom begins with a four-byte size followed
  // by its four-character type.
  ASSERT_GT(movie.size(), 8u);
  EXPECT_EQ(std::string(movie.begin() + 4, movie.begin() + 8), "ftyp");
  ExpectOnly(folder, {"out.mov", "takes"});

  const std::string fifo = folder.File("pipe.mov");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  OpenMovie m;
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so the type
  // has to be checked without such an open or the test would hang.
  EXPECT_EQ(m.Create(SpecFor(fifo)), notAFileErr);
}

// Calls on objects that are not there, or with what this layer refuses.
TEST_F(MovieFailures, BadArguments) {
  TempFolder folder;
  OpenMovie m;
  ASSERT_EQ(m.Create(SpecFor(folder.File("out.mov"))), noErr);
  const std::vector<uint8_t> data = PatternBytes(64, 1);
  const auto desc = reinterpret_cast<SampleDescriptionHandle>(m.description);

  EXPECT_EQ(NewMovieTrack(nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), invalidMovie);
  EXPECT_EQ(NewTrackMedia(nullptr, VideoMediaType, 600, nullptr, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  // A fresh track is used because m.track already has its media; this way only the media type can
  // be the reason for the refusal.
  Track other = NewMovieTrack(m.movie, 0, 0, 0);
  EXPECT_EQ(NewTrackMedia(other, FourCharCode("text"), 600, nullptr, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), cantFindHandler);
  EXPECT_EQ(NewTrackMedia(m.track, SoundMediaType, 48000, nullptr, 0), nullptr) << "second media";
  EXPECT_EQ(GetMoviesError(), paramErr);

  // After the size come the duration per sample, the display offset, the description and the
  // number of samples. Each call spoils one argument and keeps the others valid, so the error
  // belongs to that argument.
  EXPECT_EQ(AddMediaSample2(nullptr, data.data(), data.size(), 1, 0, desc, 1, 0, nullptr), invalidMedia);
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), data.size(), 1, 5, desc, 1, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), data.size(), 0, 0, desc, 1, 0, nullptr), invalidDuration);
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), 0, 1, 0, desc, 1, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), data.size(), 1, 0, desc, 3, 0, nullptr), paramErr)
      << "64 bytes do not split into 3 samples";
  // A description whose size runs past its handle, or is too small.
  auto* image = reinterpret_cast<ImageDescription*>(*m.description);
  image->idSize = 5000;
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), data.size(), 1, 0, desc, 1, 0, nullptr), badImageDescription);
  image->idSize = 40;
  EXPECT_EQ(AddMediaSample2(m.media, data.data(), data.size(), 1, 0, desc, 1, 0, nullptr), badImageDescription);
  image->idSize = sizeof(ImageDescription);

  // Sound: fewer bytes than the frames it claims.
  Track soundTrack = NewMovieTrack(m.movie, 0, 0, 256);
  Media sound = NewTrackMedia(soundTrack, SoundMediaType, 48000, nullptr, 0);
  Handle soundDesc = MakeSoundDescription(2, 48000);
  const auto sdesc = reinterpret_cast<SampleDescriptionHandle>(soundDesc);
  // The 64 bytes make 16 frames at four bytes each, for two channels. The count is right, so only
  // the missing BeginMediaEdits can be at fault.
  EXPECT_EQ(AddMediaSample2(sound, data.data(), data.size(), 1, 0, sdesc, 16, 0, nullptr), dataNotOpenForWrite)
      << "before BeginMediaEdits";
  ASSERT_EQ(BeginMediaEdits(sound), noErr);
  // 17 frames would need 68 bytes, four more than given; the refused call adds nothing, as the
  // duration of 16 below confirms.
  EXPECT_EQ(AddMediaSample2(sound, data.data(), data.size(), 1, 0, sdesc, 17, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSample2(sound, data.data(), data.size(), 1, 0, sdesc, 16, 0, nullptr), noErr);
  EXPECT_EQ(GetMediaDuration(sound), 16);

  // The media is 16 units long, so 17 runs past its end. Next, a rate of 2 is refused, and the
  // valid edit works only once.
  EXPECT_EQ(InsertMediaIntoTrack(soundTrack, 0, 0, 17, Long2Fix(1)), timeNotInMedia);
  EXPECT_EQ(InsertMediaIntoTrack(soundTrack, 0, 0, 16, Long2Fix(2)), badEditList);
  EXPECT_EQ(InsertMediaIntoTrack(soundTrack, 0, 0, 16, Long2Fix(1)), noErr);
  EXPECT_EQ(InsertMediaIntoTrack(soundTrack, 0, 0, 16, Long2Fix(1)), badEditList) << "one edit per track";

  short resId = 128;
  EXPECT_EQ(AddMovieResource(m.movie, m.ref, &resId, nullptr), paramErr) << "no resource fork";
  resId = movieInDataForkResID;
  // One above the movie's own reference stands for a file that is not open. Both calls refuse it
  // and leave the real one usable, so the close after them succeeds.
  EXPECT_EQ(AddMovieResource(m.movie, short(m.ref + 1), &resId, nullptr), rfNumErr);
  EXPECT_EQ(CloseMovieFile(short(m.ref + 1)), rfNumErr);
  EXPECT_EQ(CloseMovieFile(m.ref), noErr);
  // DisposeMovie returns nothing, so GetMoviesError is the only way to see its failure.
  DisposeMovie(nullptr);
  EXPECT_EQ(GetMoviesError(), invalidMovie);
  // OpenMovie disposes only of its own image description; this one belongs to the test.
  DisposeHandle(soundDesc);
  ExpectOnly(folder, {});
}

}  // namespace
