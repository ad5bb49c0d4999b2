// The movie sample reader and `zorl-qt decode`: the reader's sample list of
// a movie the transcoder's movie writer made, and of one ffmpeg wrote,
// equals ffprobe's; the SD decompressor bundles, driven by zorl-qt through
// a movie, draw per sample what zorl-dec makes of the same bytes; damaged
// movie files give a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "Platform/movie/movie_sample_reader.h"
#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"

namespace zorl::test {
namespace {

using movie_test::Quote;
using movie_test::RunCommand;

// The same bytes in two forms: the whole stream is what zorl-dec reads, the single frames are what
// goes into a movie as samples.
struct Coded {
  std::vector<uint8_t> stream;               // the frames one after another
  std::vector<std::vector<uint8_t>> frames;  // each with its length prefix
};

// A zorl-enc stream of moving test pictures, split into its frames.
Coded Encode(const std::string& folder, int w, int h, int chroma, int frames) {
  const std::string y4m = folder + "/src.y4m", zrl = folder + "/src.zrl";
  const auto src = RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                              std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " +
                              (chroma ? "yuv422p " : "yuv420p ") + Quote(y4m));
  EXPECT_EQ(src.status, 0) << src.err;
  // -k 3 makes every third frame a key frame: 7 frames have keys at 0, 3 and 6.
  // ExpectReaderMatchesProbe depends on this, as it wants both kinds of sample.
  const auto enc = RunCommand(std::string(ZORL_ENC) + " -k 3 -b 4000 -c " + (chroma ? "422 " : "420 ") + Quote(y4m) +
                              " " + Quote(zrl));
  EXPECT_EQ(enc.status, 0) << enc.err;
  Coded c;
  c.stream = movie_test::ReadBytes(zrl);
  for (size_t pos = 0; pos + 4 <= c.stream.size();) {
    // The length is stored low byte first and does not count its own 4 bytes.
    const size_t body = size_t(c.stream[pos]) | size_t(c.stream[pos + 1]) << 8 | size_t(c.stream[pos + 2]) << 16 |
                        size_t(c.stream[pos + 3]) << 24;
    // Compared by subtraction, so a huge length cannot wrap a sum. The loop condition has already
    // made sure that the right side is not negative.
    if (body > c.stream.size() - pos - 4) break;
    c.frames.emplace_back(c.stream.begin() + long(pos), c.stream.begin() + long(pos + 4 + body));
    pos += 4 + body;
  }
  // A stream that ends early or has a wrong length shows up here as a missing frame.
  EXPECT_EQ(int(c.frames.size()), frames);
  return c;
}

// A test makes frames with Encode and wraps them with WriterMovie. It then compares either the
// reader's sample list with ffprobe's, or the pictures drawn by zorl-qt with those of zorl-dec.
// The output files in the test's folder have fixed names and are written anew by each call.
class MovieDecode : public ReceiverFixture {
 protected:
  // The frames as the samples of a movie by the transcoder's movie writer,
  // with a sound track beside them.
  std::string WriterMovie(const Coded& coded, int w, int h, int chroma) {
    // The two chroma formats get different names, so one test can make both movies in the same
    // folder.
    const std::string path = InFolder(chroma ? "zx33.mov" : "zc33.mov");
    WriterConfig config;
    config.width = w;
    config.height = h;
    config.colorSpace = chroma;
    config.inputStandard = 1;  // 25 frames a second
    const WriterRun run = RunWriter(config, [&] {
      if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
      for (size_t n = 0; n < coded.frames.size(); ++n) {
        // 25 frames a second are 40 ms apart, so frame 3 is stamped 5000 + 120 = 5120.
        const double stamp = 5000 + 40.0 * double(n);
        // The writer must take the whole frame. If it does not, the exit status 40 reaches the
        // check of run.status below and is told apart from other failures.
        if (OfferFrame(0, {coded.frames[n]}, stamp) != int(coded.frames[n].size())) std::exit(40);
        receiver::TC_AddAudioSample(MakePcm(1919 * 4, uint32_t(n)), stamp);
      }
    });
    EXPECT_EQ(run.status, 0) << run.out << run.log;
    return path;
  }

  // The reader's samples against ffprobe's packets of the video stream.
  void ExpectReaderMatchesProbe(const std::string& path, int videoStream) {
    const std::vector<uint8_t> file = movie_test::ReadBytes(path);
    platform::MovieVideoTrack track;
    std::string error;
    // An assertion and not an expectation, because the track is of no use below when the reader
    // fails.
    ASSERT_TRUE(platform::ReadMovieVideoTrack(file, &track, &error)) << error;
    const ProbedMovie probed = ProbeMovie(path);
    ASSERT_EQ(probed.status, 0) << probed.err;
    const std::vector<ProbedPacket> packets = probed.Packets(videoStream);
    // The loops below index both lists with one counter, so the lengths have to agree first.
    ASSERT_EQ(track.samples.size(), packets.size());
    ASSERT_FALSE(packets.empty());
    // Both kinds of sample are there, so the sync table is read, not assumed.
    EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), [](const ProbedPacket& p) { return p.key; }));
    EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), [](const ProbedPacket& p) { return !p.key; }));
    std::vector<std::vector<uint8_t>> bytes;
    // The bytes are cut out of the file with the reader's own offsets and sizes, so matching
    // hashes show that these really lead to the sample data. An offset past the end would make the
    // iterators invalid.
    for (const platform::MovieSample& s : track.samples)
      bytes.emplace_back(file.begin() + long(s.offset), file.begin() + long(s.offset + s.size));
    const std::vector<std::string> hashes = Hashes(bytes);
    for (size_t n = 0; n < packets.size(); ++n) {
      SCOPED_TRACE("sample " + std::to_string(n));
      EXPECT_EQ(int64_t(track.samples[n].offset), packets[n].pos);
      EXPECT_EQ(track.samples[n].size, packets[n].size);
      EXPECT_EQ(track.samples[n].sync, packets[n].key);
      // Sample descriptions are numbered from 1, and these movies use the first one throughout.
      EXPECT_EQ(track.samples[n].description, 1u);
      EXPECT_EQ(hashes[n], packets[n].md5);
      // ffprobe shows the last duration as the movie's edit cuts it.
      if (n + 1 < packets.size()) { EXPECT_EQ(int64_t(track.samples[n].duration), packets[n].duration); }
    }
  }

  // zorl-qt decode of the movie against zorl-dec of the same frames.
  void ExpectDecodeMatchesZorlDec(const std::string& movie, const Coded& coded, int chroma, const char* qtFormat,
                                  const char* decFormat) {
    SCOPED_TRACE(std::string(qtFormat) + " / " + decFormat);
    const std::string zrl = InFolder("stream.zrl"), ours = InFolder("qt.raw"), theirs = InFolder("dec.raw");
    // zorl-dec gets the bare stream, without the movie around it, so a difference below comes from
    // the movie or from the decompressor bundle.
    movie_test::WriteBytes(zrl, coded.stream);
    const auto dec = RunCommand(std::string(ZORL_DEC) + " -c " + (chroma ? "422" : "420") + " -f " + decFormat + " " +
                                Quote(zrl) + " " + Quote(theirs));
    ASSERT_EQ(dec.status, 0) << dec.err;
    const auto qt = RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(ours) +
                               " --pix-fmt " + qtFormat + " --components " + Quote(ZORL_COMPONENTS));
    ASSERT_EQ(qt.status, 0) << qt.err;
    // A sanitizer can print a report and still let the program end with status 0, so the error
    // output is searched as well.
    EXPECT_EQ(qt.err.find("Sanitizer"), std::string::npos) << qt.err;
    EXPECT_EQ(qt.err.find("runtime error"), std::string::npos) << qt.err;
    const std::vector<uint8_t> a = movie_test::ReadBytes(ours), b = movie_test::ReadBytes(theirs);
    ASSERT_EQ(a.size(), b.size());
    // Taken from the output size, so it fits every pixel format: a 720 x 576 picture has 829440
    // bytes in yuvs and 1658880 in rgb32.
    const size_t picture = a.size() / coded.frames.size();
    for (size_t n = 0; n < coded.frames.size(); ++n) {
      // Compared picture by picture, so a failure names the first wrong one and shows whether
      // later ones recover at a key frame.
      EXPECT_TRUE(std::equal(a.begin() + long(n * picture), a.begin() + long((n + 1) * picture),
                             b.begin() + long(n * picture)))
          << "picture " << n;
    }
  }
};

TEST_F(MovieDecode, ReaderListsTheSamplesFfprobeShows) {
  const Coded coded = Encode(folder_.path(), 720, 576, 0, 7);
  ExpectReaderMatchesProbe(WriterMovie(coded, 720, 576, 0), 0);
  // ffmpeg's own movie: key frames every 5, sound interleaved, B frames.
  const std::string path = InFolder("ffmpeg.mov");
  const auto made = RunCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=48000 "
      "-frames:v 23 -c:v mpeg4 -g 5 -bf 2 -c:a pcm_s16le -shortest " + Quote(path));
  ASSERT_EQ(made.status, 0) << made.err;
  // The video input comes first on ffmpeg's command line, so it is stream 0 here too.
  ExpectReaderMatchesProbe(path, 0);
}

TEST_F(MovieDecode, Zc33MovieDecodesAsZorlDecDoes) {
  const Coded coded = Encode(folder_.path(), 720, 576, 0, 7);
  const std::string movie = WriterMovie(coded, 720, 576, 0);
  // yuvs and yuy2 are two names for one byte order, Y U Y V; 2vuy and uyvy both mean U Y V Y. That
  // is why the files can be compared byte for byte.
  ExpectDecodeMatchesZorlDec(movie, coded, 0, "yuvs", "yuy2");
  ExpectDecodeMatchesZorlDec(movie, coded, 0, "2vuy", "uyvy");
  ExpectDecodeMatchesZorlDec(movie, coded, 0, "rgb32", "rgb32");
}

TEST_F(MovieDecode, Zx33MovieDecodesThroughThePpcBundle) {
  // With 5 frames the key frames are 0 and 3. Chroma 1 selects 4:2:2 for the encoder, the movie
  // and zorl-dec alike.
  const Coded coded = Encode(folder_.path(), 720, 480, 1, 5);
  const std::string movie = WriterMovie(coded, 720, 480, 1);
  ExpectDecodeMatchesZorlDec(movie, coded, 1, "yuvs", "yuy2");
  ExpectDecodeMatchesZorlDec(movie, coded, 1, "2vuy", "uyvy");
}

// The transcoder's single-picture movies through zorl-qt rtp without loss:
// every sample comes back byte for byte, with its sync flag.
TEST_F(MovieDecode, TranscoderMoviesPassRtpUnchanged) {
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "ZX33" : "ZC33");
    // Both rounds share one folder: the source files and rtp.mov are written again, while the two
    // movies have different names.
    const Coded coded = Encode(folder_.path(), 352, 288, chroma, 5);
    const std::string movie = WriterMovie(coded, 352, 288, chroma), out = InFolder("rtp.mov");
    const auto rtp = RunCommand(std::string(ZORL_QT) + " rtp " + Quote(movie) + " " + Quote(out) + " --components " +
                                Quote(ZORL_COMPONENTS));
    ASSERT_EQ(rtp.status, 0) << rtp.err;
    platform::MovieVideoTrack in, back;
    std::string error;
    const std::vector<uint8_t> a = movie_test::ReadBytes(movie), b = movie_test::ReadBytes(out);
    ASSERT_TRUE(platform::ReadMovieVideoTrack(a, &in, &error)) << error;
    ASSERT_TRUE(platform::ReadMovieVideoTrack(b, &back, &error)) << error;
    // Tied to the number of frames coded, so two empty sample lists cannot pass as equal.
    ASSERT_EQ(in.samples.size(), coded.frames.size());
    ASSERT_EQ(back.samples.size(), in.samples.size());
    for (size_t n = 0; n < in.samples.size(); ++n) {
      SCOPED_TRACE("sample " + std::to_string(n));
      const auto& x = in.samples[n];
      const auto& y = back.samples[n];
      // Must hold before the bytes are compared, because std::equal reads as many bytes from the
      // second file as the first sample has.
      ASSERT_EQ(x.size, y.size);
      // A sample may lie at a different place in the new file, so each side uses the offset from
      // its own track.
      EXPECT_TRUE(std::equal(a.begin() + long(x.offset), a.begin() + long(x.offset + x.size), b.begin() + long(y.offset)));
      EXPECT_EQ(x.sync, y.sync);
    }
  }
}

// A 2-slice ZHH3 movie (1920 x 1080 in two 1920 x 544 slices, key frames
// I P I) through the HD bundle: the reader lists what ffprobe lists, and each
// key picture, which needs nothing from the other slice, is zorl-dec's top
// slice, then the first 536 rows of its bottom one.
TEST_F(MovieDecode, Zhh3SlicedMovieDecodesAsZorlDecOfEachSlice) {
  const int frames = 3;
  const std::string y4m = InFolder("hd.y4m");
  // The source has 1088 rows, enough for two slices of 544, although the movie shows 1080.
  const auto src = RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1088:rate=25 -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p " + Quote(y4m));
  ASSERT_EQ(src.status, 0) << src.err;
  // Indexed by slice, 0 for the top and 1 for the bottom: slices holds the coded frames, decoded
  // the uyvy pictures of the same slice one after another.
  std::vector<std::vector<uint8_t>> slices[2];
  std::vector<uint8_t> decoded[2];
  for (int k = 0; k < 2; ++k) {
    const std::string half = InFolder("half" + std::to_string(k) + ".y4m"), zrl = InFolder("half.zrl"),
                      raw = InFolder("half" + std::to_string(k) + ".raw");
    // The crop starts at row 0 for the top slice and at row 544 for the bottom one. Each half is
    // then coded as a stream of its own, which knows nothing of the other.
    const auto crop = RunCommand("ffmpeg -v error -nostdin -y -i " + Quote(y4m) + " -vf crop=1920:544:0:" +
                                 std::to_string(544 * k) + " " + Quote(half));
    ASSERT_EQ(crop.status, 0) << crop.err;
    // -k 2 with 3 frames gives key frames at 0 and 2, the two pictures compared at the end.
    const auto enc = RunCommand(std::string(ZORL_ENC) + " -k 2 -b 8000 -c 420 " + Quote(half) + " " + Quote(zrl));
    ASSERT_EQ(enc.status, 0) << enc.err;
    const auto dec = RunCommand(std::string(ZORL_DEC) + " -c 420 -f uyvy " + Quote(zrl) + " " + Quote(raw));
    ASSERT_EQ(dec.status, 0) << dec.err;
    decoded[k] = movie_test::ReadBytes(raw);
    const std::vector<uint8_t> stream = movie_test::ReadBytes(zrl);
    for (size_t pos = 0; pos + 4 <= stream.size();) {
      const size_t body = size_t(stream[pos]) | size_t(stream[pos + 1]) << 8 | size_t(stream[pos + 2]) << 16 |
                          size_t(stream[pos + 3]) << 24;
      if (body > stream.size() - pos - 4) break;
      slices[k].emplace_back(stream.begin() + long(pos), stream.begin() + long(pos + 4 + body));
      pos += 4 + body;
    }
    // The writer callback indexes both lists up to frames, so a short one has to stop the test
    // here.
    ASSERT_EQ(int(slices[k].size()), frames);
  }
  const std::string movie = InFolder("zhh3.mov");
  WriterConfig config;
  config.width = 1920;
  // The picture height is 1080 while the slice heights add up to 1088; the last 8 rows of the
  // bottom slice are coded but not shown.
  config.height = 1080;
  config.slices = 2;
  config.inputStandard = 1;
  config.sliceWidths = {1920, 1920, 0, 0};
  config.sliceHeights = {544, 544, 0, 0};
  const WriterRun run = RunWriter(config, [&] {
    if (receiver::TC_CheckCreate(movie.c_str()) != 0) return;
    for (int n = 0; n < frames; ++n) {
      const double stamp = 5000 + 40.0 * n;
      // Both slices of a picture go in with one call and one stamp. Here any positive result
      // counts as taken, unlike in WriterMovie, where the result must equal the frame's size.
      if (OfferFrame(2, {slices[0][size_t(n)], slices[1][size_t(n)]}, stamp) <= 0) std::exit(40);
      receiver::TC_AddAudioSample(MakePcm(1919 * 4, uint32_t(n)), stamp);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  ExpectReaderMatchesProbe(movie, 0);
  const std::string ours = InFolder("zhh3.raw");
  const auto qt = RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(ours) +
                             " --pix-fmt 2vuy --components " + Quote(ZORL_COMPONENTS));
  ASSERT_EQ(qt.status, 0) << qt.err;
  const std::vector<uint8_t> a = movie_test::ReadBytes(ours);
  // 2vuy has 2 bytes a pixel: a row is 3840 bytes, a slice of 544 rows 2088960 and a shown picture
  // of 1080 rows 4147200.
  const size_t row = 1920 * 2, half = row * 544, picture = row * 1080;
  ASSERT_EQ(a.size(), picture * frames);
  // The three size checks keep the ranges below inside their buffers. The movie's pictures are
  // 1080 rows apart, those of each slice 544.
  ASSERT_EQ(decoded[0].size(), half * frames);
  ASSERT_EQ(decoded[1].size(), half * frames);
  for (size_t n : {size_t(0), size_t(2)}) {
    EXPECT_TRUE(std::equal(decoded[0].begin() + long(n * half), decoded[0].begin() + long((n + 1) * half),
                           a.begin() + long(n * picture)))
        << "picture " << n << " top slice";
    // The bottom slice starts half a slice pair into the picture, at byte 2088960, and 536 rows
    // are left there: 1080 - 544. Its own pictures still advance by the full 544 rows.
    EXPECT_TRUE(std::equal(decoded[1].begin() + long(n * half), decoded[1].begin() + long(n * half + row * 536),
                           a.begin() + long(n * picture + half)))
        << "picture " << n << " bottom slice";
  }
}

// Starts from a movie that reads well and damages one place in a fresh copy for each case, so the
// error comes from that place alone. Every case goes through the reader directly and then through
// zorl-qt.
TEST_F(MovieDecode, DamagedMovieFilesGiveAClearError) {
  const Coded coded = Encode(folder_.path(), 720, 576, 0, 4);
  const std::string good = WriterMovie(coded, 720, 576, 0);
  const std::vector<uint8_t> file = movie_test::ReadBytes(good);
  const movie_test::AtomFile atoms(good);
  const movie_test::Atom moov = atoms.Get("moov");
  const movie_test::Atom stbl = atoms.Get("moov/trak[0]/mdia/minf/stbl");
  const movie_test::Atom stsz = atoms.Get("moov/trak[0]/mdia/minf/stbl/stsz");
  const movie_test::Atom stco = atoms.Get("moov/trak[0]/mdia/minf/stbl/stco");
  const movie_test::Atom stsd = atoms.Get("moov/trak[0]/mdia/minf/stbl/stsd");
  // Movie files store numbers high byte first, so the shifts run 24, 16, 8, 0, the reverse of the
  // stream's length prefix. A box's offset points at its 32-bit length, so writing there changes
  // the length itself.
  const auto put32 = [](std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[size_t(at) + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Everything before the movie box stays whole and half of the box is missing, so its length
  // promises more than the file has.
  cases.push_back({"cut inside the movie box", {file.begin(), file.begin() + long(moov.offset + moov.size / 2)}});
  // 12 bytes hold one complete 8-byte box header and 4 bytes more.
  cases.push_back({"cut to a box header", {file.begin(), file.begin() + 12}});
  cases.push_back({"empty file", {}});
  auto longMoov = file;
  put32(longMoov, moov.offset, uint32_t(moov.size + 1000));
  cases.push_back({"movie box length past the end", longMoov});
  auto longStbl = file;
  // The file itself is long enough here, so the length has to be checked against the enclosing box
  // and not just against the file's end.
  put32(longStbl, stbl.offset, uint32_t(stbl.size + 64));
  cases.push_back({"sample table length past its track", longStbl});
  auto tinyBox = file;
  // A box header alone takes 8 bytes. A length of 3 would also send a reader that steps from box
  // to box back into the same header.
  put32(tinyBox, stsz.offset, 3);
  cases.push_back({"box length below its header", tinyBox});
  auto manySizes = file;
  // After 8 bytes of header and 4 of version and flags come the uniform size at 12 and the count
  // at 16. At 4 bytes an entry, this count asks for a table of about 8 GB, more than a 32-bit
  // product can hold.
  put32(manySizes, stsz.offset + 16, 0x7FFFFFFF);  // the sample count
  cases.push_back({"sample count past its table", manySizes});
  auto uniformSizes = file;
  // A uniform size other than 0 replaces the table of single sizes, so this case gets past the
  // table and has to be caught when samples are placed in the file.
  put32(uniformSizes, stsz.offset + 12, 0x01000000);  // one size for every sample, larger than the file
  cases.push_back({"uniform sample size past the end", uniformSizes});
  auto farChunk = file;
  // The chunk starts 10 bytes before the end of the file. The start is still inside, so the
  // sample's end has to be checked as well.
  put32(farChunk, stco.offset + 16, uint32_t(file.size() - 10));  // the first chunk offset
  cases.push_back({"sample past the end of the file", farChunk});
  auto longEntry = file;
  // The first entry follows the 8-byte header, the version and flags, and the entry count; 0x10000
  // claims 65536 bytes for it.
  put32(longEntry, stsd.offset + 16, 0x10000);  // the first description's size
  cases.push_back({"description past its box", longEntry});
  auto hugeBox = file;
  // The length of 'mvhd' becomes the upper half of the 64-bit number: with 108 bytes there, the
  // box would claim about 464 billion.
  put32(hugeBox, moov.offset, 1);  // a 64-bit length follows: the next 8 bytes, 'mvhd' header as a huge number
  cases.push_back({"64-bit length past the end", hugeBox});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MovieVideoTrack track;
    std::string error;
    EXPECT_FALSE(platform::ReadMovieVideoTrack(c.bytes, &track, &error));
    // A refusal has to bring a message with it, since zorl-qt is expected to print one for the
    // same file below.
    EXPECT_FALSE(error.empty());
    const std::string path = InFolder("damaged.mov"), out = InFolder("damaged.raw");
    movie_test::WriteBytes(path, c.bytes);
    const auto qt = RunCommand(std::string(ZORL_QT) + " decode " + Quote(path) + " " + Quote(out) + " --components " +
                               Quote(ZORL_COMPONENTS));
    // Status 1 is an orderly refusal; a crash would end the tool with a different status.
    EXPECT_EQ(qt.status, 1) << qt.err;
    // The message must name the program and the file, so that a user with several movies can tell
    // which one is damaged.
    EXPECT_NE(qt.err.find("zorl-qt: " + path + ": "), std::string::npos) << qt.err;
    EXPECT_EQ(qt.err.find("Sanitizer"), std::string::npos) << qt.err;
    EXPECT_EQ(qt.err.find("runtime error"), std::string::npos) << qt.err;
  }
}

}  // namespace
}  // namespace zorl::test
