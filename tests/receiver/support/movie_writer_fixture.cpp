/*
 * Runs the movie writer in a forked child and reads back what it wrote. The receiver globals set
 * for a run change only the child's copy, so one run's settings do not leak into the next; the
 * parent learns the outcome from the exit status, the captured console and the log file. The
 * builders make frames, sliced samples and PCM from a size and a seed. The finished movie is
 * examined through ffprobe and ffmpeg, and directly in its atoms for the track size and the sample
 * durations.
 */
#include "tests/receiver/support/movie_writer_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Transport/config/config_globals.h"
#include "Receiver/movie/transcoder.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/support/frame_builder.h"

namespace zorl::receiver {

// The transport's stop code and wake-up and the frame assembly's channel
// count, as the writer sees them in these tests.
std::atomic<int32_t> EmergencyExit{0};
std::atomic<int32_t> AudioMultichannel{2};
void WakeDecoderUp() {}

}  // namespace zorl::receiver

namespace zorl::test {

// The old log is removed before the fork, so run.log cannot show text of an earlier run. Both file
// names are relative, so parent and child meet in the folder that is current at the call.
WriterRun RunWriter(const WriterConfig& c, const std::function<void()>& body) {
  const std::string outPath = ".writer-stdout";
  std::filesystem::remove("transport_log.txt");
  // Output still buffered here would be copied into the child and could come out a second time, in
  // the captured console.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both streams share one open file and so one write position: neither overwrites the other's
    // text.
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    using namespace receiver;
    EnableTranscoder = 1;  // the writer runs only in transcoding runs (/qt)
    W = c.width;
    H = c.height;
    Enable2Slice = c.slices;
    int* widths[4] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3};
    int* heights[4] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3};
    for (int k = 0; k < 4; ++k) {
      *widths[k] = c.sliceWidths[size_t(k)];
      *heights[k] = c.sliceHeights[size_t(k)];
    }
    ColorSpace = c.colorSpace;
    InputStandard = c.inputStandard;
    UseOrgSize = c.useOrgSize;
    fW = c.fileWidth;
    fH = c.fileHeight;
    AudioSamplingRate = c.audioRate;
    AudioMultichannel = c.audioChannels;
    Transcoder_SkipFrames = c.skipFrames;
    Transcoder_WaitForIFRAME = c.waitForIFrame;
    Transcoder_Max_Frames = c.maxFrames;
    SetProfInt("LOG", 1);
    InitLog(-1);
    body();
    // TC_Close ends the child here, which keeps it out of the parent's part below.
    TC_Close();
  }
  WriterRun run;
  // The wait comes first: the output files are complete only once the child has ended.
  run.status = WaitChildProcess(pid);
  run.out = ReadWholeFile(outPath);
  run.log = ReadWholeFile("transport_log.txt");
  std::filesystem::remove(outPath);
  return run;
}

// The section is a 16-bit word count, low byte first with the top bit set, and then the pattern
// bytes. The payload is rounded down to whole words, but to no less than one: 1001 bytes give 500
// words (0x1F4), so the section starts F4 81 and 1000 bytes follow. The count has 15 bits, so
// payload must stay below 65536.
std::vector<uint8_t> MakeFrame(int typeCode, int width, int height, size_t payload, uint32_t seed) {
  const size_t words = std::max<size_t>(1, payload / 2);
  std::vector<uint8_t> section = {uint8_t(words), uint8_t(0x80 | (words >> 8))};
  const std::vector<uint8_t> bytes = movie_test::PatternBytes(words * 2, seed);
  section.insert(section.end(), bytes.begin(), bytes.end());
  const uint16_t word = HeaderWord(typeCode, ResolutionIndexOf(width), ResolutionIndexOf(height));
  return BuildFrame(word, {SectionSpec{1, section}}).bytes;
}

// The slices follow a four-byte head back to back, without lengths of their own: slices of 100 and
// 60 bytes make a sample of 164 bytes that starts with 2.
std::vector<uint8_t> SlicedSample(const std::vector<std::vector<uint8_t>>& slices) {
  std::vector<uint8_t> s = {uint8_t(slices.size()), 'Z', 'O', 'R'};
  for (const auto& slice : slices) s.insert(s.end(), slice.begin(), slice.end());
  return s;
}

std::vector<uint8_t> MakePcm(size_t bytes, uint32_t seed) { return movie_test::PatternBytes(bytes, seed); }

// The spans point into the caller's slices and copy nothing. Places without a slice stay empty,
// and count is passed on as given, not derived from slices.
int OfferFrame(int count, const std::vector<std::vector<uint8_t>>& slices, double timestamp) {
  std::array<std::span<const uint8_t>, 4> spans;
  for (size_t k = 0; k < slices.size() && k < 4; ++k) spans[k] = slices[k];
  return receiver::TC_AddVideoSample(count, spans, timestamp);
}

std::vector<ProbedPacket> ProbedMovie::Packets(int stream) const {
  std::vector<ProbedPacket> result;
  for (const auto& p : packets) {
    if (p.stream == stream) result.push_back(p);
  }
  return result;
}

ProbedMovie ProbeMovie(const std::string& path) {
  ProbedMovie movie;
  const movie_test::CommandResult run = movie_test::RunCommand(
      "ffprobe -v error -show_streams -show_packets -show_data_hash MD5 " + movie_test::Quote(path));
  movie.status = run.status;
  movie.err = run.err;
  for (const movie_test::ProbeSection& s : movie_test::ParseProbe(run.out)) {
    if (s.name == "STREAM") movie.streams.push_back(s.values);
    if (s.name != "PACKET") continue;
    ProbedPacket p;
    p.stream = std::stoi(s.values.at("stream_index"));
    p.size = std::stoul(s.values.at("size"));
    p.duration = std::stoll(s.values.at("duration"));
    p.md5 = s.values.at("data_hash");
    // ffprobe puts K first in the flags of a key packet, so "K__" gives true and "___" false.
    p.key = s.values.at("flags").substr(0, 1) == "K";
    // Only the position may be absent or N/A, and p.pos then stays -1. The fields above are
    // required: at() throws when one is missing.
    if (s.values.count("pos") && s.values.at("pos") != "N/A") p.pos = std::stoll(s.values.at("pos"));
    movie.packets.push_back(p);
  }
  return movie;
}

std::vector<uint8_t> DecodeSound(const std::string& path, int n, std::string* err) {
  const std::string raw = path + ".sound" + std::to_string(n) + ".raw";
  const movie_test::CommandResult run =
      movie_test::RunCommand("ffmpeg -v error -nostdin -y -i " + movie_test::Quote(path) + " -map 0:a:" +
                             std::to_string(n) + " -f s16le " + movie_test::Quote(raw));
  // Messages are handed over even when ffmpeg exits with 0, since it can complain about damaged
  // sound and still finish. A nonzero status is put in front of them.
  if (err) *err = run.status == 0 ? run.err : "ffmpeg status " + std::to_string(run.status) + ": " + run.err;
  // If ffmpeg stopped before creating its output, the result is empty rather than a read error.
  std::vector<uint8_t> pcm = movie_test::Exists(raw) ? movie_test::ReadBytes(raw) : std::vector<uint8_t>{};
  std::filesystem::remove(raw);
  return pcm;
}

// Width and height are the last eight bytes of tkhd, as 16.16 fixed point. Counting from the end
// works for both atom versions, whose time fields differ in length. A width of 720 is stored as
// 0x02D00000, and the shift gives 720.
std::pair<int, int> TrackSize(const std::string& path, int n) {
  const movie_test::AtomFile file(path);
  const movie_test::Atom tkhd = file.Get("moov/trak[" + std::to_string(n) + "]/tkhd");
  return {int(file.Be32(tkhd.offset + tkhd.size - 8) >> 16), int(file.Be32(tkhd.offset + tkhd.size - 4) >> 16)};
}

// The table is run-length coded: after version, flags and entry count come pairs of sample count
// and duration. The pairs (3, 1001) and (1, 2002) expand to 1001, 1001, 1001, 2002.
std::vector<int64_t> SampleDurations(const std::string& path, int n) {
  const movie_test::AtomFile file(path);
  const movie_test::Atom stts = file.Get("moov/trak[" + std::to_string(n) + "]/mdia/minf/stbl/stts");
  std::vector<int64_t> durations;
  const uint32_t entries = file.Be32(stts.offset + stts.header + 4);
  for (uint32_t e = 0; e < entries; ++e) {
    const uint64_t at = stts.offset + stts.header + 8 + 8 * uint64_t(e);
    durations.insert(durations.end(), file.Be32(at), int64_t(file.Be32(at + 4)));
  }
  return durations;
}

std::vector<std::string> Hashes(const std::vector<std::vector<uint8_t>>& buffers) {
  std::vector<std::string> sums = movie_test::Md5(buffers);
  for (std::string& s : sums) s = "MD5:" + s;
  return sums;
}

}  // namespace zorl::test
