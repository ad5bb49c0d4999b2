// Surroundings of the movie writer's tests: the receiver values the writer
// reads and raises, runs of the writer in a child process (TC_Close ends
// the process), test frames, and the written movie read back by ffprobe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tests/receiver/support/receiver_fixture.h"

namespace zorl::test {

// The writer's inputs a run starts from.
struct WriterConfig {
  int width = 720;
  int height = 480;
  int slices = 0;  // Enable2Slice
  std::array<int, 4> sliceWidths{};
  std::array<int, 4> sliceHeights{};
  int colorSpace = 0;
  int inputStandard = 0;
  int useOrgSize = 0;
  int fileWidth = 720;
  int fileHeight = 480;
  int audioRate = 48000;
  int audioChannels = 2;
  int skipFrames = 0;
  int waitForIFrame = 0;
  int maxFrames = -1;
};

// What a run of the writer left.
struct WriterRun {
  int status = -1;  // the process's exit status; -1 when it did not exit
  std::string out;  // console
  std::string log;  // log file
};

// Runs body in a child process after applying config (log on), then calls
// TC_Close, which ends it. body runs in the child's current folder.
WriterRun RunWriter(const WriterConfig& config, const std::function<void()>& body);

// A CodecFrame of the type code (0 I, 1 P, 2 R, 3 S) and table sizes, with
// one raw section of pattern bytes, about payload bytes long.
std::vector<uint8_t> MakeFrame(int typeCode, int width, int height, size_t payload, uint32_t seed);
// The SlicedFrame of these slices.
std::vector<uint8_t> SlicedSample(const std::vector<std::vector<uint8_t>>& slices);
// Pattern PCM.
std::vector<uint8_t> MakePcm(size_t bytes, uint32_t seed);

// Offers one frame (all its slices) to the writer.
int OfferFrame(int count, const std::vector<std::vector<uint8_t>>& slices, double timestamp);

// The movie as ffprobe sees it.
struct ProbedPacket {
  int stream = 0;
  size_t size = 0;
  int64_t duration = 0;
  std::string md5;
  bool key = false;
  int64_t pos = -1;  // offset in the file
};
struct ProbedMovie {
  int status = -1;
  std::string err;
  std::vector<std::map<std::string, std::string>> streams;
  std::vector<ProbedPacket> packets;
  std::vector<ProbedPacket> Packets(int stream) const;
};
ProbedMovie ProbeMovie(const std::string& path);
// The sound of stream a:n as ffmpeg decodes it to s16le.
std::vector<uint8_t> DecodeSound(const std::string& path, int n, std::string* err);
// Width and height of track n's header (the display size).
std::pair<int, int> TrackSize(const std::string& path, int n);
// The decode durations of track n's samples, from its sample table.
std::vector<int64_t> SampleDurations(const std::string& path, int n);
// "MD5:" and md5sum's digest of each buffer, as ffprobe shows packet hashes.
std::vector<std::string> Hashes(const std::vector<std::vector<uint8_t>>& buffers);

}  // namespace zorl::test
