// zorl-qt encode: natural pictures (a photo panned by ffmpeg) in a
// YUV4MPEG2 file, made 'yuvs', '2vuy' or 32-bit sources and compressed
// through the compressor bundles, give movies whose samples are zorl-enc's
// frames of the same pixels and settings; ffprobe and mediainfo read them;
// zorl-qt decode draws them as zorl-dec decodes zorl-enc's stream.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "Platform/movie/movie_sample_reader.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/support/scaled_photo.h"
#include "tools/zorl_qt/source_pictures.h"

namespace zorl::test {
namespace {

using movie_test::Quote;
using movie_test::RunCommand;

constexpr OSType kYuvs = FourCharCode("yuvs");
constexpr OSType k2vuy = FourCharCode("2vuy");

// One encode run. The flag half becomes SCAL=1 for zorl-qt and --half for zorl-enc, and it also
// picks which decode check the run gets.
struct Case {
  OSType pixelFormat;
  int chroma;  // 0 4:2:0, 1 4:2:2
  bool half;
  int w, h, frames;
};

// Any code other than the two YUV ones counts as 32-bit RGB, so a Case gives plain 32 for it. The
// result doubles as zorl-qt's --pix-fmt value.
std::string Name(OSType f) { return f == kYuvs ? "yuvs" : f == k2vuy ? "2vuy" : "rgb32"; }
// The tools spell the same byte order differently: "yuvs" is yuyv422 to zorl-enc and yuy2 to
// zorl-dec, so the two tables can't be merged.
std::string EncLayout(OSType f) { return f == kYuvs ? "yuyv422" : f == k2vuy ? "uyvy422" : "rgb32"; }
std::string DecLayout(OSType f) { return f == kYuvs ? "yuy2" : f == k2vuy ? "uyvy" : "rgb32"; }

// Cuts zorl-enc's output into frames, each a 4-byte little-endian body length followed by the
// body. The length stays in the returned frame, because the movie samples compared with it carry
// it too.
std::vector<std::vector<uint8_t>> SplitStream(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + 4 <= s.size();) {
    // Bytes 2C 01 00 00 give 300, so that frame takes 304 bytes and the next one starts 304
    // further on.
    const size_t body = size_t(s[at]) | size_t(s[at + 1]) << 8 | size_t(s[at + 2]) << 16 | size_t(s[at + 3]) << 24;
    // The loop condition keeps at + 4 within the stream, so this subtraction can't wrap, whatever
    // length was read. A frame cut short ends the split, and the caller's frame count then shows
    // the loss.
    if (body > s.size() - at - 4) break;
    frames.emplace_back(s.begin() + long(at), s.begin() + long(at + 4 + body));
    at += 4 + body;
  }
  return frames;
}

// Bits 15-14 of the header word (its high byte is the frame's 7th byte).
bool IsIFrame(const std::vector<uint8_t>& frame) { return frame.size() > 6 && frame[4] == 0xD7 && (frame[6] >> 6) == 0; }

// PSNR of the luma samples of two packed pictures (bytes from `at`): "yuvs"
// has them at even bytes, "2vuy" at odd ones.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t at, size_t bytes,
                OSType pixelFormat) {
  // Both layouts spend two bytes a pixel, one of them luma, so a step of 2 from the right start
  // skips all chroma.
  const size_t first = pixelFormat == k2vuy ? 1 : 0;
  double sum = 0;
  size_t n = 0;
  // The bytes are promoted to int before the subtraction, so 10 - 30 is -20 and not a wrapped 236.
  for (size_t i = at + first; i < at + bytes; i += 2, ++n) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  // Equal pictures would divide by zero, so 99 stands for a perfect match. A mean squared error of
  // 400 (samples off by about 20) gives 10 * log10(65025 / 400), about 22.1 dB.
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

class ZorlQtEncode : public testing::Test {
 protected:
  // File names inside it are fixed, so within one test a later run overwrites in.y4m, in.raw and
  // the movies of the run before.
  movie_test::TempFolder folder_;
  std::string File(const std::string& name) const { return folder_.File(name); }

  // The compressor's key file (which --set saves) lives in the test's folder.
  void SetUp() override { setenv("ZORL_QT_DIR", folder_.path().c_str(), 1); }

  // The pictures as a YUV4MPEG2 file and as the packed sources zorl-qt
  // makes of them (one raw file for zorl-enc). False when ffmpeg or the
  // photos are missing.
  bool MakePictures(const Case& c) {
    tools::PictureFormat format;
    format.width = c.w;
    format.height = c.h;
    format.chroma = c.chroma;
    // The rate here is tied to other places: zorl-enc's -r 25, the 40 ms sample duration in Check,
    // and the frame rate test, which searches for this very field to replace it.
    std::string y4m = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) + " F25:1 Ip A1:1 C" +
                      (c.chroma ? "422" : "420jpeg") + "\n";
    std::vector<uint8_t> bytes(y4m.begin(), y4m.end()), packed;
    // ffmpeg makes each sequence once for the whole program.
    static std::map<std::tuple<int, int, int, int>, std::vector<std::vector<uint8_t>>> made;
    // The key leaves out the pixel format, since the planar pictures don't depend on it: "yuvs",
    // "2vuy" and 32-bit runs of one size, chroma and count share a sequence. The reference fills
    // the map's own entry.
    auto& pictures = made[{c.w, c.h, c.chroma, c.frames}];
    // Starts at the number already made, so a full sequence costs nothing. Each picture moves the
    // photo on by 12: 0, 12, 24, 36. A failed picture is stored as well, so later calls with the
    // same key return false without trying ffmpeg again.
    for (int i = int(pictures.size()); i < c.frames; ++i)
      pictures.push_back(ScaledPhoto(kGnomePhotos[0], c.w, c.h, c.chroma ? "yuv422p" : "yuv420p", 2, 12 * i));
    for (const std::vector<uint8_t>& planar : pictures) {
      // A 176x144 picture must have 38016 bytes at 4:2:0 and 50688 at 4:2:2; anything else, an
      // empty result included, means ffmpeg gave no usable picture.
      if (planar.size() != format.FrameBytes()) return false;
      const char marker[] = "FRAME\n";
      // The 6 leaves out the array's closing zero byte, which would otherwise shift every plane
      // after it.
      bytes.insert(bytes.end(), marker, marker + 6);
      bytes.insert(bytes.end(), planar.begin(), planar.end());
      // zorl-enc reads pixels converted by zorl-qt's own function, so a difference between the two
      // streams comes from the encoding and not from the conversion.
      const std::vector<uint8_t> source = tools::MakeSourcePicture(format, planar, c.pixelFormat);
      EXPECT_EQ(source.size(), size_t(c.w) * c.h * tools::SourceBytesPerPixel(c.pixelFormat));
      packed.insert(packed.end(), source.begin(), source.end());
    }
    movie_test::WriteBytes(File("in.y4m"), bytes);
    movie_test::WriteBytes(File("in.raw"), packed);
    return true;
  }

  // Runs both encoders on the same pictures, compares their frames, then has the movie read and
  // decoded. A skip or a failed ASSERT returns from this method only, so the test body still goes
  // on to its next case.
  void Check(const Case& c) {
    SCOPED_TRACE(Name(c.pixelFormat) + (c.chroma ? " 4:2:2 " : " 4:2:0 ") + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + (c.half ? " half" : ""));
    if (!MakePictures(c)) GTEST_SKIP() << "ffmpeg or the photos are missing";
    const std::string movie = File("out.mov"), zrl = File("enc.zrl");
    // Passed to zorl-enc as -t: 8 processors give -t 8, a single one gives -t 0.
    const int procs = omp_get_num_procs();
    // The compressor's settings and zorl-enc's options that mean the same.
    const std::string qt = std::string(ZORL_QT) + " encode " + Quote(File("in.y4m")) + " " + Quote(movie) +
                           " --pix-fmt " + Name(c.pixelFormat) + " -b 500 -k 2 --components " +
                           Quote(ZORL_COMPONENTS) + " --set SCAL=" + (c.half ? "1" : "0") +
                           " --set DRPF=0 --set FRES=0 --set FIMG=1 --set PBTR=1 --set FMOT=0 --set ADVP=0"
                           " --set QMYI=12 --set QMYP=80 --set EASC=0 --set VBRS=5";
    const auto encoded = RunCommand(qt);
    ASSERT_EQ(encoded.status, 0) << qt << "\n" << encoded.err;
    // in.raw has no header, so size, chroma, byte order and rate, which zorl-qt reads from the Y4M
    // header, all have to be given as options.
    const std::string enc = std::string(ZORL_ENC) + " -s " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                            " -c " + (c.chroma ? "422" : "420") + " --pix-fmt " + EncLayout(c.pixelFormat) +
                            " -b 500 -r 25 -k 2 --prefilter --qmax-i 12 --qmax-p 80 --drop1 1 --drop2 0 --buffer 5" +
                            " -t " + std::to_string(procs == 1 ? 0 : procs) + (c.half ? " --half " : " ") +
                            Quote(File("in.raw")) + " " + Quote(zrl);
    const auto reference = RunCommand(enc);
    ASSERT_EQ(reference.status, 0) << enc << "\n" << reference.err;
    const std::vector<uint8_t> stream = movie_test::ReadBytes(zrl);
    const auto frames = SplitStream(stream);
    // One frame for each picture: a dropped or cut frame stops the run here, before anything is
    // compared by index.
    ASSERT_EQ(int(frames.size()), c.frames);

    // The samples are zorl-enc's frames, sync exactly on I frames.
    const std::vector<uint8_t> file = movie_test::ReadBytes(movie);
    platform::MovieVideoTrack track;
    std::string error;
    ASSERT_TRUE(platform::ReadMovieVideoTrack(file, &track, &error)) << error;
    ASSERT_EQ(track.samples.size(), frames.size());
    ASSERT_EQ(track.descriptions.size(), 1u);
    const std::vector<uint8_t>& d = track.descriptions[0];
    // The checks below read fixed offsets of the big-endian QuickTime image description: codec
    // type at 4, vendor at 20, width at 32, height at 34. The fixed part is 86 bytes with its size
    // and type.
    ASSERT_GE(d.size(), 86u);
    EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), c.chroma ? "ZX33" : "ZC33");
    EXPECT_EQ(std::string(d.begin() + 20, d.begin() + 24), "DIVE");
    // High byte first: a width of 320 is stored as 01 40, which is 1 << 8 | 64.
    EXPECT_EQ(d[32] << 8 | d[33], c.w);
    EXPECT_EQ(d[34] << 8 | d[35], c.h);
    bool sawP = false;
    for (size_t n = 0; n < frames.size(); ++n) {
      const platform::MovieSample& s = track.samples[n];
      const std::vector<uint8_t> sample(file.begin() + long(s.offset), file.begin() + long(s.offset + s.size));
      EXPECT_EQ(sample, frames[n]) << "sample " << n;
      EXPECT_EQ(s.sync, IsIFrame(frames[n])) << "sample " << n;
      // One frame at 25 per second lasts 40 ms. In a time scale of 600 that is 40 * 600 / 1000 =
      // 24 units.
      EXPECT_EQ(s.duration, 40u * track.timeScale / 1000) << "sample " << n;
      sawP = sawP || !IsIFrame(frames[n]);
    }
    EXPECT_TRUE(sawP);

    // ffprobe: codec tag, size, frame count, packets with the samples'
    // MD5 and key flags; nothing to say beyond not knowing the codec.
    const auto probe = RunCommand("ffprobe -v warning -show_streams -show_packets -show_data_hash MD5 " + Quote(movie));
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < probe.err.size();) {
      // For a last line without a newline, find returns npos and min turns it into the end of the
      // text; end + 1 then lies past the end and stops the loop.
      const size_t end = std::min(probe.err.find('\n', at), probe.err.size());
      const std::string line = probe.err.substr(at, end - at);
      const bool unknownCodec = line.find("unknown codec") != std::string::npos ||
                                line.find("analyzeduration") != std::string::npos ||
                                line.find("Unsupported codec with id 0") != std::string::npos;
      if (!line.empty() && !unknownCodec) lines.push_back(line);
      at = end + 1;
    }
    EXPECT_TRUE(lines.empty()) << probe.err;
    const std::vector<std::string> sums = movie_test::Md5(frames);
    size_t packets = 0;
    for (const auto& section : movie_test::ParseProbe(probe.out)) {
      // The at() lookups throw when ffprobe omits a field, so a missing value fails the test
      // instead of being taken for an empty one.
      if (section.name == "STREAM") {
        EXPECT_EQ(section.values.at("codec_tag_string"), c.chroma ? "ZX33" : "ZC33");
        EXPECT_EQ(section.values.at("width"), std::to_string(c.w));
        EXPECT_EQ(section.values.at("height"), std::to_string(c.h));
        EXPECT_EQ(section.values.at("nb_frames"), std::to_string(c.frames));
      } else if (section.name == "PACKET" && packets < frames.size()) {
        EXPECT_EQ(section.values.at("data_hash"), "MD5:" + sums[packets]) << "packet " << packets;
        // ffprobe's flags field starts with K for a key packet and with an underscore otherwise;
        // the characters after it are ignored.
        EXPECT_EQ(section.values.at("flags").substr(0, 1), IsIFrame(frames[packets]) ? "K" : "_");
        ++packets;
      }
    }
    EXPECT_EQ(packets, frames.size());
    // The single quotes keep the shell from ending the command at the semicolon in the template.
    const auto info = RunCommand("mediainfo --Inform='Video;%CodecID% %Width%x%Height% %FrameCount%' " + Quote(movie));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, std::string(c.chroma ? "ZX33 " : "ZC33 ") + std::to_string(c.w) + "x" + std::to_string(c.h) +
                            " " + std::to_string(c.frames) + "\n");

    const std::string ours = File("qt.raw"), theirs = File("dec.raw");
    if (c.half) {
      // Half-size frames are drawn enlarged to the whole picture: close to
      // the source, every sample drawn.
      const auto drawn = RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(ours) +
                                    " --pix-fmt " + Name(c.pixelFormat) + " --components " + Quote(ZORL_COMPONENTS));
      ASSERT_EQ(drawn.status, 0) << drawn.err;
      const std::vector<uint8_t> pictures = movie_test::ReadBytes(ours), source = movie_test::ReadBytes(File("in.raw"));
      // LumaPsnr indexes both buffers without a bounds check, so equal sizes must be certain
      // before the loop.
      ASSERT_EQ(pictures.size(), source.size());
      const size_t picture = size_t(c.w) * c.h * tools::SourceBytesPerPixel(c.pixelFormat);
      for (int n = 0; n < c.frames; ++n) {
        const double psnr = LumaPsnr(pictures, source, n * picture, picture, c.pixelFormat);
        EXPECT_GT(psnr, 22.0) << "picture " << n;
      }
      // A half-size run ends here: it is judged by likeness to the source, not by equality with
      // zorl-dec's output.
      return;
    }
    // At full size the movie decodes as zorl-dec decodes zorl-enc's stream.
    const auto dec = RunCommand(std::string(ZORL_DEC) + " -c " + (c.chroma ? "422" : "420") + " -f " +
                                DecLayout(c.pixelFormat) + " " + Quote(zrl) + " " + Quote(theirs));
    ASSERT_EQ(dec.status, 0) << dec.err;
    const auto drawn = RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(ours) + " --pix-fmt " +
                                  Name(c.pixelFormat) + " --components " + Quote(ZORL_COMPONENTS));
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::vector<uint8_t> pictures = movie_test::ReadBytes(ours);
    // Four 176x144 pictures at two bytes a pixel make 4 * 50688 = 202752 bytes.
    EXPECT_EQ(pictures.size(), size_t(c.frames) * c.w * c.h * tools::SourceBytesPerPixel(c.pixelFormat));
    EXPECT_TRUE(pictures == movie_test::ReadBytes(theirs));
  }
};

// Rows read format, chroma, half, width, height, frames. The first three differ in pixel format
// alone and so share one ffmpeg sequence.
TEST_F(ZorlQtEncode, MoviesHoldZorlEncFramesAndDecodeAsZorlDec) {
  Check({kYuvs, 0, false, 176, 144, 4});
  Check({k2vuy, 0, false, 176, 144, 4});
  Check({32, 0, false, 176, 144, 4});
  Check({k2vuy, 0, true, 320, 240, 3});
  Check({kYuvs, 1, false, 176, 144, 4});
  Check({k2vuy, 1, false, 176, 144, 4});
}

// The movie's clock holds the source's frame rate exactly: ffprobe and
// mediainfo read the Y4M header's rate and the duration of all frames; a
// skipped frame lengthens the sample before it by one frame.
TEST_F(ZorlQtEncode, FrameRatesAreTheSourcesExactly) {
  if (!MakePictures({kYuvs, 0, false, 176, 144, 3})) GTEST_SKIP() << "ffmpeg or the photos are missing";
  struct Rate {
    const char* y4m;         // the header's F field
    const char* probed;      // ffprobe's r_frame_rate and avg_frame_rate
    const char* mediainfo;   // its frame rate
  };
  const Rate rates[] = {{"25:1", "25/1", "25.000"},
                        {"30000:1001", "30000/1001", "29.970"},
                        {"24000:1001", "24000/1001", "23.976"},
                        {"50:1", "50/1", "50.000"},
                        {"60:1", "60/1", "60.000"}};
  std::vector<uint8_t> base = movie_test::ReadBytes(File("in.y4m"));
  // Ends before the newline, so the bytes from header.size() on, appended below, bring back the
  // newline and all pictures unchanged.
  const std::string header(base.begin(), std::find(base.begin(), base.end(), uint8_t('\n')));
  for (const Rate& rate : rates) {
    SCOPED_TRACE(rate.y4m);
    std::string changed = header;
    // The spaces on both sides make the match a whole header field, seven characters long, which
    // is the count the replacement removes.
    const size_t f = changed.find(" F25:1 ");
    ASSERT_NE(f, std::string::npos);
    changed.replace(f, 7, std::string(" F") + rate.y4m + " ");
    std::vector<uint8_t> y4m(changed.begin(), changed.end());
    y4m.insert(y4m.end(), base.begin() + long(header.size()), base.end());
    movie_test::WriteBytes(File("rate.y4m"), y4m);
    const std::string movie = File("rate.mov");
    const auto r = RunCommand(std::string(ZORL_QT) + " encode " + Quote(File("rate.y4m")) + " " + Quote(movie) +
                              " -k 2 --components " + Quote(ZORL_COMPONENTS));
    ASSERT_EQ(r.status, 0) << r.err;
    int num = 0, den = 0;
    ASSERT_EQ(std::sscanf(rate.probed, "%d/%d", &num, &den), 2);
    char duration[32];
    // Three frames at 30000/1001 last 3 * 1001 / 30000 s, printed as 0.100100; at 25/1 they last
    // 0.120000. Six decimals match ffprobe's text, as the two are compared as strings.
    std::snprintf(duration, sizeof duration, "%.6f", 3.0 * den / num);
    const auto probe = RunCommand("ffprobe -v error -select_streams v -show_streams " + Quote(movie));
    ASSERT_EQ(probe.status, 0) << probe.err;
    for (const auto& section : movie_test::ParseProbe(probe.out)) {
      if (section.name != "STREAM") continue;
      EXPECT_EQ(section.values.at("r_frame_rate"), rate.probed);
      EXPECT_EQ(section.values.at("avg_frame_rate"), rate.probed);
      EXPECT_EQ(section.values.at("duration"), duration);
      EXPECT_EQ(section.values.at("nb_frames"), "3");
    }
    const auto info = RunCommand("mediainfo --Inform='Video;%FrameRate% %FrameCount%' " + Quote(movie));
    EXPECT_EQ(info.out, std::string(rate.mediainfo) + " 3\n");
  }
}

// A run that fails leaves nothing at the movie's path (and a file that was
// there as it was): a picture cut short, no picture at all, rows wider than
// a 32-bit pixel map holds.
TEST_F(ZorlQtEncode, FailedRunsLeaveNothingAtTheOutput) {
  if (!MakePictures({kYuvs, 0, false, 176, 144, 2})) GTEST_SKIP() << "ffmpeg or the photos are missing";
  // Read before the loop, because each round overwrites in.y4m with its own input.
  const std::vector<uint8_t> whole = movie_test::ReadBytes(File("in.y4m"));
  const std::string header = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n";
  std::string wide = "YUV4MPEG2 W4096 H16 F25:1 C420jpeg\nFRAME\n";
  // A complete 4:2:0 picture, 4096 * 16 * 3 / 2 = 98304 bytes, so the run can't fail for being cut
  // short and the width is left as the cause.
  wide.append(size_t(4096) * 16 * 3 / 2, char(100));
  // Hides the outer Case for the rest of this test. The field said is text that must appear in the
  // tool's error output.
  struct Case {
    const char* name;
    std::vector<uint8_t> y4m;
    const char* pixelFormat;
    const char* said;
  } cases[] = {
      {"cut inside the second picture", std::vector<uint8_t>(whole.begin(), whole.end() - 900), "yuvs",
       "input ends inside a picture"},
      {"no pictures", std::vector<uint8_t>(header.begin(), header.end()), "yuvs", "in.y4m: no pictures"},
      {"4096-wide 32-bit source", std::vector<uint8_t>(wide.begin(), wide.end()), "rgb32",
       "32-bit pixel maps take at most 4095 pixels a row; the pictures are 4096 wide"},
  };
  for (const Case& k : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (existing ? ", a file at the path" : ""));
      movie_test::WriteBytes(File("in.y4m"), k.y4m);
      const std::string movie = File("failed.mov");
      // The round with an existing file leaves one at this path, which would make the next input's
      // first round fail its absence check.
      std::remove(movie.c_str());
      const std::vector<uint8_t> before = {'o', 'l', 'd'};
      if (existing) movie_test::WriteBytes(movie, before);
      const auto r = RunCommand(std::string(ZORL_QT) + " encode " + Quote(File("in.y4m")) + " " + Quote(movie) +
                                " --pix-fmt " + k.pixelFormat + " --components " + Quote(ZORL_COMPONENTS));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
      if (existing) {
        EXPECT_EQ(movie_test::ReadBytes(movie), before);
      } else {
        EXPECT_FALSE(movie_test::Exists(movie));
      }
      // Nor a temporary beside it.
      size_t others = 0;
      // Counts entries whose name contains "failed", other than the movie itself; this finds
      // leftovers named after the movie.
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        others += entry.path().filename().string().find("failed") != std::string::npos &&
                  entry.path() != std::filesystem::path(movie);
      EXPECT_EQ(others, 0u);
    }
  }
}

// The source's gamma reaches the sample description as a 'gama' extension
// (16.16, big-endian); without one the description is the bare record.
TEST_F(ZorlQtEncode, GammaOfTheSourceIsStoredInTheDescription) {
  if (!MakePictures({kYuvs, 0, false, 176, 144, 2})) GTEST_SKIP() << "ffmpeg or the photos are missing";
  for (const char* gamma : {"", "2.2"}) {
    SCOPED_TRACE(gamma);
    const std::string movie = File("gamma.mov");
    const auto r = RunCommand(std::string(ZORL_QT) + " encode " + Quote(File("in.y4m")) + " " + Quote(movie) +
                              " --components " + Quote(ZORL_COMPONENTS) + (*gamma ? " --gamma " : "") + gamma);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> file = movie_test::ReadBytes(movie);
    platform::MovieVideoTrack track;
    std::string error;
    ASSERT_TRUE(platform::ReadMovieVideoTrack(file, &track, &error)) << error;
    ASSERT_EQ(track.descriptions.size(), 1u);
    const std::vector<uint8_t>& d = track.descriptions[0];
    if (*gamma == 0) {
      EXPECT_EQ(d.size(), 86u);
    } else {
      // A 12-byte atom: its size, its type, then the value. 2.2 * 65536 is 144179.2, cut to
      // 144179, which is 0x00023333.
      const std::vector<uint8_t> gama = {0, 0, 0, 12, 'g', 'a', 'm', 'a', 0x00, 0x02, 0x33, 0x33};
      ASSERT_GE(d.size(), 86u + gama.size());
      // The extension must follow the 86-byte record directly, so it fills bytes 86 to 97.
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 86, d.begin() + 98), gama);
    }
    const auto info = RunCommand("mediainfo --Inform='Video;%Gamma%' " + Quote(movie));
    EXPECT_EQ(info.out, *gamma ? "2.200\n" : "\n");
  }
}

}  // namespace
}  // namespace zorl::test
