/*
 * Makes movie files from a MovieSpec with Movie Toolbox calls and reads them back, either as atoms
 * or through command line tools. MakeMovie builds the sample descriptions, adds the samples of all
 * tracks in turn and then writes the movie resource. AtomFile walks the atom tree on top of one
 * checked read, while RunCommand collects a tool's output for ParseProbe and Md5. Problems are
 * reported as googletest failures, most of the fatal ones in MakeMovie, whose callers must check
 * for them before they go on.
 */
#include "tests/platform_movie/movie_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/mac/memory_manager.h"

namespace movie_test {

namespace {

// Deletes depth first, since rmdir takes only empty folders. lstat keeps it from following
// symbolic links: a link is unlinked and its target stays. A path that does not exist is ignored.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A folder without read or search permission could not be listed and emptied, so its owner's
    // rights are restored first.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Following the folder's own entry or its parent's would recurse without end or leave the
        // tree.
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorl_movie_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = buf.data();
  chmod(path_.c_str(), 0755);  // tests may look in as another user
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// Names come in the order of readdir, which is not sorted. Hidden files are included.
std::vector<std::string> TempFolder::Entries() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output comes through the pipe and standard error through a file, so neither can fill up
// and block the other. The file name is unique for each call, which lets calls run side by side.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  char errPath[] = "/tmp/zorl_movie_err_XXXXXX";
  const int errFd = mkstemp(errPath);
  if (errFd < 0) return result;
  close(errFd);
  // The parentheses make the redirection cover a whole compound command, such as the cd and md5sum
  // of Md5.
  const std::string full = "(" + command + ") 2>" + errPath;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.out.append(buf, n);
    const int status = pclose(pipe);
    // The status is that of the shell, which reports 127 for a tool it cannot find. A shell ended
    // by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // pclose has waited for the command by now, so the error text is complete.
  result.err = ReadText(errPath);
  unlink(errPath);
  return result;
}

// A file that cannot be opened gives an empty vector, which a comparison with expected bytes then
// shows.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Md5(const std::vector<std::vector<uint8_t>>& buffers) {
  std::vector<std::string> sums;
  // Without file names md5sum would read standard input instead.
  if (buffers.empty()) return sums;
  TempFolder folder;
  // Running inside the folder keeps its path out of the output, so that each line splits into
  // exactly two words, sum and name. Sums come back in the order of the arguments, which is the
  // order of the buffers.
  std::string command = "cd " + Quote(folder.path()) + " && md5sum";
  for (size_t i = 0; i < buffers.size(); ++i) {
    const std::string name = "b" + std::to_string(i);
    WriteBytes(folder.File(name), buffers[i]);
    command += " " + name;
  }
  const CommandResult r = RunCommand(command);
  EXPECT_EQ(r.status, 0) << "md5sum: " << r.err;
  std::istringstream lines(r.out);
  std::string sum, name;
  while (lines >> sum >> name) sums.push_back(sum);
  EXPECT_EQ(sums.size(), buffers.size());
  return sums;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The multiplier is odd, so different seeds give different starting states. The added constant
  // keeps seed 0 from starting at zero, a state the xorshift steps below never leave.
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return out;
}

// -------- Making movies

Handle MakeImageDescription(OSType cType, int width, int height) {
  // The block is cleared, so fields not set here are zero, and it is larger than the structure;
  // idSize tells how much of it counts. The caller disposes of the handle.
  Handle h = NewHandleClear(4096);
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = sizeof(ImageDescription);
  d->cType = cType;
  d->version = 1;
  d->revisionLevel = 1;
  d->vendor = FourCharCode("DIVE");
  d->temporalQuality = 512;
  d->spatialQuality = 512;
  d->width = int16_t(width);
  d->height = int16_t(height);
  d->frameCount = 1;
  const char name[] = "Quorvalen ZORL-3";
  // The name is a Pascal string: sizeof counts the closing zero, so the length byte is 16 for an
  // array of 17.
  d->name[0] = sizeof(name) - 1;
  std::memcpy(d->name + 1, name, sizeof(name) - 1);
  d->depth = 32;
  d->clutID = -1;
  return h;
}

Handle MakeSoundDescription(int channels, int rate) {
  Handle h = NewHandleClear(4096);
  auto* d = reinterpret_cast<SoundDescriptionV1*>(*h);
  d->desc.descSize = sizeof(SoundDescriptionV1);
  d->desc.dataFormat = FourCharCode("sowt");
  d->desc.dataRefIndex = 1;
  // Version 1 announces the four packet and frame size fields that follow the basic description.
  d->desc.version = 1;
  d->desc.numChannels = int16_t(channels);
  d->desc.sampleSize = 16;
  // The rate is 16.16 fixed point and shifted as unsigned: 44100 becomes 0xAC440000, which would
  // overflow a signed 32-bit value.
  d->desc.sampleRate = UnsignedFixed(uint32_t(rate) << 16);
  d->samplesPerPacket = 1;
  d->bytesPerPacket = 2;
  // A frame spans all channels, so six channels give 12, while the packet and sample sizes
  // describe one channel.
  d->bytesPerFrame = 2 * channels;
  d->bytesPerSample = 2;
  return h;
}

void MakeMovie(const std::string& path, const MovieSpec& spec) {
  ASSERT_EQ(EnterMovies(), noErr);
  FSRef ref;
  // Starts as true so that the check for 0 below fails if the call leaves it untouched.
  Boolean isDirectory = 1;
  const auto* cpath = reinterpret_cast<const UInt8*>(path.c_str());
  if (FSPathMakeRef(cpath, &ref, &isDirectory) != noErr) {
    // As the transcoder does: an empty file first, then the reference.
    std::ofstream(path).close();
    ASSERT_EQ(FSPathMakeRef(cpath, &ref, &isDirectory), noErr);
  }
  EXPECT_EQ(isDirectory, 0);
  FSSpec fileSpec{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fileSpec, nullptr), noErr);

  short resRefNum = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&fileSpec, FourCharCode("TVOD"), -2, createMovieFileDontCreateResFile, &resRefNum,
                            &movie),
            noErr);
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(resRefNum, 0);
  // A scale of zero leaves the movie its default.
  if (spec.movieTimeScale > 0) {
    SetMovieTimeScale(movie, spec.movieTimeScale);
    ASSERT_EQ(GetMoviesError(), noErr);
    ASSERT_EQ(GetMovieTimeScale(movie), spec.movieTimeScale);
  }

  // What is kept for each track until its media are closed. The list follows spec.tracks, so index
  // k is the same track in both.
  struct Live {
    Track track;
    Media media;
    Handle description;
  };
  std::vector<Live> live;
  size_t longest = 0;
  for (const TrackSpec& t : spec.tracks) {
    Live l{};
    l.track = NewMovieTrack(movie, Long2Fix(t.width), Long2Fix(t.height), t.volume);
    ASSERT_NE(l.track, nullptr);
    ASSERT_EQ(GetMoviesError(), noErr);
    l.media = NewTrackMedia(l.track, t.mediaType, t.timeScale, nullptr, 0);
    ASSERT_NE(l.media, nullptr);
    ASSERT_EQ(GetMoviesError(), noErr);
    // Samples can be added only between this call and EndMediaEdits.
    ASSERT_EQ(BeginMediaEdits(l.media), noErr);
    l.description = t.mediaType == VideoMediaType ? MakeImageDescription(t.format, t.width, t.height)
                                                  : MakeSoundDescription(t.channels, t.timeScale);
    live.push_back(l);
    longest = std::max(longest, t.samples.size());
  }

  std::vector<int64_t> decodeTimes(spec.tracks.size(), 0);
  // Goes round the tracks once per sample position, so the data are interleaved: video 0, sound 0,
  // video 1, sound 1. A track that has run out is passed over. The layout test computes its chunk
  // offsets from this order.
  for (size_t i = 0; i < longest; ++i) {
    for (size_t k = 0; k < spec.tracks.size(); ++k) {
      const TrackSpec& t = spec.tracks[k];
      if (i >= t.samples.size()) continue;
      const SampleSpec& s = t.samples[i];
      if (t.mediaType == VideoMediaType) {
        auto* d = reinterpret_cast<ImageDescription*>(*live[k].description);
        // One description serves the whole track, so the size is set again for each sample;
        // otherwise 1280x720 would stick to the samples after the change.
        d->width = s.width ? s.width : int16_t(t.width);
        d->height = s.height ? s.height : int16_t(t.height);
      }
      // A value no sample can have, so that an output left unset does not pass for time 0.
      TimeValue64 decodeTime = -1;
      ASSERT_EQ(AddMediaSample2(live[k].media, s.data.data(), s.data.size(), s.duration, 0,
                                reinterpret_cast<SampleDescriptionHandle>(live[k].description), s.count,
                                s.sync ? 0 : mediaSampleNotSync, &decodeTime),
                noErr)
          << "track " << k << " sample " << i;
      EXPECT_EQ(decodeTime, decodeTimes[k]);
      // The next sample must start where this one ends. The duration is per sample, so it is
      // multiplied by the count.
      decodeTimes[k] += s.duration * s.count;
    }
  }

  for (size_t k = 0; k < live.size(); ++k) {
    ASSERT_EQ(EndMediaEdits(live[k].media), noErr);
    const TimeValue duration = GetMediaDuration(live[k].media);
    EXPECT_EQ(duration, decodeTimes[k]);
    // Samples in the media do not play until an edit places them in the track. This one covers the
    // media from 0 to the end at normal rate.
    ASSERT_EQ(InsertMediaIntoTrack(live[k].track, 0, 0, duration, Long2Fix(1)), noErr);
    DisposeHandle(live[k].description);
  }
  // This ID asks for the movie in the data fork, where it becomes the moov atom, instead of in a
  // resource.
  short resId = movieInDataForkResID;
  const unsigned char name[] = "\x05movie";
  ASSERT_EQ(AddMovieResource(movie, resRefNum, &resId, name), noErr);
  ASSERT_EQ(GetMoviesError(), noErr);
  ASSERT_EQ(CloseMovieFile(resRefNum), noErr);
  DisposeMovie(movie);
  ASSERT_EQ(GetMoviesError(), noErr);
}

// -------- Reading

std::vector<ProbeSection> ParseProbe(const std::string& text) {
  std::vector<ProbeSection> sections;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      // A closing line such as [/PACKET] opens nothing; the next opening line starts a new
      // section.
      if (line[1] != '/') sections.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !sections.empty()) {
      // Only the first equals sign divides the line; further ones stay in the value.
      sections.back().values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return sections;
}

AtomFile::AtomFile(const std::string& path) {
  // A failed open is reported by the first Read. The size is taken once, so the file must be
  // finished before it is opened here.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
}

AtomFile::~AtomFile() {
  if (fd_ >= 0) close(fd_);
}

// Returns n bytes in all cases: a read outside the file records a failure and gives zeros, so the
// number readers below can index without checking.
std::vector<uint8_t> AtomFile::Read(uint64_t offset, size_t n) const {
  std::vector<uint8_t> out(n);
  if (fd_ < 0 || offset + n > size_ || pread(fd_, out.data(), n, off_t(offset)) != ssize_t(n)) {
    ADD_FAILURE() << "read of " << n << " bytes at " << offset << " outside the file";
    std::fill(out.begin(), out.end(), 0);
  }
  return out;
}

uint16_t AtomFile::Be16(uint64_t offset) const {
  const auto b = Read(offset, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

uint32_t AtomFile::Be32(uint64_t offset) const {
  const auto b = Read(offset, 4);
  // The bytes are widened before the shift, as a first byte of 0x80 or more would overflow a
  // signed int.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint64_t AtomFile::Be64(uint64_t offset) const { return uint64_t(Be32(offset)) << 32 | Be32(offset + 4); }

std::string AtomFile::Code(uint64_t offset) const {
  const auto b = Read(offset, 4);
  return std::string(b.begin(), b.end());
}

// Lists the atoms directly inside parent, or at the top of the file for null. It suits atoms that
// hold nothing but atoms; stsd and dref begin with a version and a count.
std::vector<Atom> AtomFile::Children(const Atom* parent) const {
  std::vector<Atom> atoms;
  uint64_t pos = parent ? parent->offset + parent->header : 0;
  const uint64_t end = parent ? parent->offset + parent->size : size_;
  while (pos + 8 <= end) {
    Atom a;
    a.offset = pos;
    a.size = Be32(pos);
    a.type = Code(pos + 4);
    a.header = 8;
    // Size 1 means that the real size follows the type as 64 bits, and size 0 that the atom
    // reaches to the end of what encloses it.
    if (a.size == 1) {
      a.size = Be64(pos + 8);
      a.header = 16;
    } else if (a.size == 0) {
      a.size = end - pos;
    }
    // A size smaller than the header could keep the loop from moving on, so the walk stops there
    // and keeps the atoms found so far.
    if (a.size < a.header || pos + a.size > end) {
      ADD_FAILURE() << "atom '" << a.type << "' at " << pos << " overruns its parent";
      break;
    }
    atoms.push_back(a);
    pos += a.size;
  }
  if (pos != end) ADD_FAILURE() << "stray bytes at " << pos;
  return atoms;
}

std::optional<Atom> AtomFile::Find(const std::string& path) const {
  std::optional<Atom> current;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    size_t index = 0;
    const size_t bracket = part.find('[');
    if (bracket != std::string::npos) {
      index = std::stoul(part.substr(bracket + 1));
      part = part.substr(0, bracket);
    }
    std::optional<Atom> next;
    for (const Atom& a : Children(current ? &*current : nullptr)) {
      // The index falls only on atoms of the right type, because the comparison comes first. For
      // trak[1] an mvhd changes nothing, the first trak lowers it to 0 and the second matches.
      if (a.type == part && index-- == 0) {
        next = a;
        break;
      }
    }
    if (!next) return std::nullopt;
    current = next;
  }
  return current;
}

Atom AtomFile::Get(const std::string& path) const {
  const std::optional<Atom> atom = Find(path);
  if (!atom) {
    ADD_FAILURE() << "no atom " << path;
    // The failure is not fatal. The empty atom lets the test go on and read from the start of the
    // file, where its further checks may fail as well.
    return Atom{"", 0, 0, 0};
  }
  return *atom;
}

}  // namespace movie_test
