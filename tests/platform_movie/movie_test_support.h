// Shared helpers of the movie tests: temporary folders, running the
// checking tools, making movies through the Movie Toolbox calls alone, and
// reading atoms back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/movie/movie_toolbox.h"

namespace movie_test {

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, hidden ones included.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

struct CommandResult {
  int status = -1;  // exit status, -1 when the program could not be run
  std::string out;
  std::string err;
};
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::string& s);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);
bool Exists(const std::string& path);

// MD5 of each buffer, as md5sum prints it.
std::vector<std::string> Md5(const std::vector<std::vector<uint8_t>>& buffers);

// Deterministic bytes for sample data.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// -------- Making movies through the calls

struct SampleSpec {
  std::vector<uint8_t> data;  // the bytes handed to AddMediaSample2
  uint32_t count = 1;         // samples (sound: sample frames)
  int64_t duration = 1;       // per sample
  bool sync = true;
  int16_t width = 0;          // video: the description's picture size
  int16_t height = 0;
};

struct TrackSpec {
  OSType mediaType = VideoMediaType;
  TimeScale timeScale = 0;
  int width = 0;  // track size in pixels
  int height = 0;
  short volume = 0;
  OSType format = 0;  // codec type or sound format
  int channels = 0;   // sound
  std::vector<SampleSpec> samples;
};

struct MovieSpec {
  std::vector<TrackSpec> tracks;
  TimeScale movieTimeScale = 0;  // 0: the one a new movie starts with
};

// Fills a cleared 4096-byte handle the way the transcoder fills its
// descriptions.
Handle MakeImageDescription(OSType cType, int width, int height);
Handle MakeSoundDescription(int channels, int rate);

// Makes the movie at `path` with the calls in the transcoder's order,
// failing the test on any error. Samples of the tracks are interleaved.
void MakeMovie(const std::string& path, const MovieSpec& spec);

// -------- Reading the result

// ffprobe's default output: its sections in order, each a key/value map.
struct ProbeSection {
  std::string name;
  std::map<std::string, std::string> values;
};
std::vector<ProbeSection> ParseProbe(const std::string& text);

// Atoms of a QuickTime file.
struct Atom {
  std::string type;
  uint64_t offset = 0;  // of the header
  uint64_t size = 0;    // header included
  uint64_t header = 8;  // 8, or 16 with a 64-bit size
};
// A QuickTime file read atom by atom (files may be large and sparse).
class AtomFile {
 public:
  explicit AtomFile(const std::string& path);
  ~AtomFile();
  AtomFile(const AtomFile&) = delete;
  AtomFile& operator=(const AtomFile&) = delete;

  uint64_t size() const { return size_; }
  std::vector<uint8_t> Read(uint64_t offset, size_t n) const;
  uint16_t Be16(uint64_t offset) const;
  uint32_t Be32(uint64_t offset) const;
  uint64_t Be64(uint64_t offset) const;
  std::string Code(uint64_t offset) const;
  // Top-level atoms, or the children of a container atom.
  std::vector<Atom> Children(const Atom* parent = nullptr) const;
  // The atom along the path ("moov/trak[1]/mdia/mdhd": a bracket picks the
  // n-th of that type, from 0); nullopt when absent.
  std::optional<Atom> Find(const std::string& path) const;
  // The same, failing the test when absent (an empty atom then).
  Atom Get(const std::string& path) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace movie_test
