// The atoms of the movies themselves: layout, sample tables, durations in
// both time scales, and 64-bit offsets past 4 GiB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform_movie/movie_test_support.h"

using namespace movie_test;

namespace {

// Writes small movies from synthetic tracks and compares the atoms in the file with values worked
// out by hand or from the same track specs. The builders fill a MovieSpec, MakeMovie turns it into
// a file, and AtomFile reads fields at fixed distances from an atom's start, its 8-byte header
// included. A fatal assertion inside MakeMovie leaves only MakeMovie, so a test looks at
// HasFatalFailure before it opens the file. ffprobe serves as a second reader for durations and
// for packets around the 4 GiB mark.
TrackSpec VideoTrack(OSType type, TimeScale scale, const std::vector<int64_t>& durations,
                     const std::vector<bool>& sync, int width = 720, int height = 480) {
  TrackSpec t;
  t.mediaType = VideoMediaType;
  t.timeScale = scale;
  t.width = width;
  t.height = height;
  t.format = type;
  for (size_t i = 0; i < durations.size(); ++i) {
    SampleSpec s;
    // Sizes grow with the position (200, 231, 262 bytes and so on) and the seed changes too, so
    // swapped or shifted samples do not compare equal.
    s.data = PatternBytes(200 + 31 * i, uint32_t(i + 7));
    s.duration = durations[i];
    // An empty sync list makes each sample a sync sample.
    s.sync = sync.empty() ? true : bool(sync[i]);
    t.samples.push_back(s);
  }
  return t;
}

// Each entry of frames becomes one chunk of 16-bit sound, 2 bytes per channel and frame. The time
// scale is the sampling rate, so media time counts sample frames.
TrackSpec SoundTrack(int channels, int rate, const std::vector<uint32_t>& frames) {
  TrackSpec t;
  t.mediaType = SoundMediaType;
  t.timeScale = rate;
  t.volume = 256;
  t.format = FourCharCode("sowt");
  t.channels = channels;
  for (size_t i = 0; i < frames.size(); ++i) {
    SampleSpec s;
    s.count = frames[i];
    s.data = PatternBytes(frames[i] * 2 * size_t(channels), uint32_t(300 + i));
    t.samples.push_back(s);
  }
  return t;
}

// The index counts from 0 in file order, as AtomFile::Find reads it: track 1 is the second trak,
// whose track ID is 2.
std::string TrackPath(size_t k, const std::string& rest) { return "moov/trak[" + std::to_string(k) + "]/" + rest; }

// Bytes of a sample description entry as written (entry i of stsd, from 0).
std::vector<uint8_t> DescriptionEntry(const AtomFile& f, const Atom& stsd, size_t index) {
  // The first 16 bytes are size, type, version with flags, and the entry count. An entry opens
  // with its own 32-bit size, which is what the loop steps over.
  uint64_t pos = stsd.offset + 16;
  for (size_t i = 0; i < index; ++i) pos += f.Be32(pos);
  return f.Read(pos, f.Be32(pos));
}

TEST(MovieLayout, AtomsTablesAndDescriptions) {
  TempFolder folder;
  const std::string path = folder.File("layout.mov");
  MovieSpec spec;
  // Picture size 1920x1080, then 1280x720, then back: three descriptions.
  TrackSpec video = VideoTrack(FourCharCode("ZHH3"), 250000, std::vector<int64_t>(7, 10000),
                               {true, false, false, true, false, true, true}, 1920, 1080);
  // Only samples 3 and 4, counted from 1, name a size; the others leave it unset and MakeMovie
  // falls back to the track's 1920x1080.
  for (int i = 2; i < 4; ++i) {
    video.samples[size_t(i)].width = 1280;
    video.samples[size_t(i)].height = 720;
  }
  // The short third chunk breaks the sound into three runs for the sample-to-chunk check at the
  // end.
  spec.tracks = {video, SoundTrack(2, 48000, {1920, 1920, 1000, 1920, 1920, 1920, 1920})};
  MakeMovie(path, spec);
  if (HasFatalFailure()) return;
  AtomFile f(path);

  std::vector<std::string> top;
  for (const Atom& a : f.Children()) top.push_back(a.type);
  // The 8-byte wide atom holds room in front of mdat, so that its header can grow to 16 bytes
  // without moving the data.
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
  EXPECT_EQ(f.Code(8), "qt  ");   // major brand
  EXPECT_EQ(f.Code(16), "qt  ");  // compatible brand

  const Atom mvhd = f.Get("moov/mvhd");
  EXPECT_EQ(f.Be32(mvhd.offset + 20), 600u);           // time scale
  // The field is the last of the atom. With tracks 1 and 2 in use, the next free ID is 3.
  EXPECT_EQ(f.Be32(mvhd.offset + mvhd.size - 4), 3u);  // next track ID

  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("track " + std::to_string(k));
    const bool isVideo = k == 0;
    const Atom tkhd = f.Get(TrackPath(k, "tkhd"));
    EXPECT_EQ(f.Be32(tkhd.offset + 8) & 1, 1u) << "track not enabled";
    EXPECT_EQ(f.Be32(tkhd.offset + 20), k + 1) << "track ID";
    EXPECT_EQ(f.Be16(tkhd.offset + 44), isVideo ? 0 : 0x100) << "volume";
    // The matrix is in 16.16 fixed point except its last column, which is 2.30, so 1.0 is 0x10000
    // on the first two diagonal places and 0x40000000 on the third.
    const uint32_t identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.Be32(tkhd.offset + 48 + 4 * i), identity[i]) << "matrix " << i;
    // Width and height are 16.16 fixed point. The track keeps its own 1920x1080 although two
    // samples are smaller.
    EXPECT_EQ(f.Be32(tkhd.offset + 84), isVideo ? 1920u << 16 : 0u);
    EXPECT_EQ(f.Be32(tkhd.offset + 88), isVideo ? 1080u << 16 : 0u);

    const Atom hdlr = f.Get(TrackPath(k, "mdia/hdlr"));
    EXPECT_EQ(f.Code(hdlr.offset + 16), isVideo ? "vide" : "soun");
    EXPECT_EQ(f.Be32(hdlr.offset + 20), 0u) << "manufacturer";
    // The name is a Pascal string: byte 32 holds its length and the text starts at 33.
    const auto nameBytes = f.Read(hdlr.offset + 33, hdlr.size - 33);
    EXPECT_EQ(std::string(nameBytes.begin(), nameBytes.end()), isVideo ? "VideoHandler" : "SoundHandler");

    EXPECT_TRUE(f.Find(TrackPath(k, isVideo ? "mdia/minf/vmhd" : "mdia/minf/smhd")));
    const Atom dref = f.Get(TrackPath(k, "mdia/minf/dinf/dref"));
    EXPECT_EQ(f.Be32(dref.offset + 12), 1u);
    EXPECT_EQ(f.Code(dref.offset + 20), "alis");
    // Flag 1 marks a reference to the movie file itself, so the alias needs no target.
    EXPECT_EQ(f.Be32(dref.offset + 24), 1u) << "data not in this file";

    const Atom stsd = f.Get(TrackPath(k, "mdia/minf/stbl/stsd"));
    const uint32_t entries = f.Be32(stsd.offset + 12);
    EXPECT_EQ(entries, isVideo ? 3u : 1u);
    for (uint32_t e = 0; e < entries; ++e) {
      const auto d = DescriptionEntry(f, stsd, e);
      // The handles passed in are 4096 bytes long, but only the length given in their first field
      // may reach the file: 86 bytes for a picture, 52 for version 1 sound.
      ASSERT_EQ(d.size(), isVideo ? 86u : 52u);
      // MakeImageDescription leaves this index at zero, so for video the 1 has to be filled in on
      // the way to the file.
      EXPECT_EQ(d[14] << 8 | d[15], 1) << "data reference index";
      if (isVideo) {
        EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), "ZHH3");
        EXPECT_EQ(std::string(d.begin() + 20, d.begin() + 24), "DIVE");
        EXPECT_EQ(d[32] << 8 | d[33], e == 1 ? 1280 : 1920);
        EXPECT_EQ(d[34] << 8 | d[35], e == 1 ? 720 : 1080);
        EXPECT_EQ(d[84] << 8 | d[85], 0xFFFF) << "clutID -1";
      } else {
        EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), "sowt");
        EXPECT_EQ(d[24] << 8 | d[25], 2) << "channels";
        // The rate is unsigned 16.16 fixed point; 48000 would not fit the signed form, which ends
        // below 32768.
        EXPECT_EQ(uint32_t(d[32]) << 24 | uint32_t(d[33]) << 16, 48000u << 16) << "rate";
        // Byte 47 is the low byte of bytesPerFrame: 2 bytes times 2 channels.
        EXPECT_EQ(d[47], 4) << "bytes per frame";
      }
    }

    // Sync samples: video 1, 4, 6, 7; sound has no table (all sync).
    const auto stss = f.Find(TrackPath(k, "mdia/minf/stbl/stss"));
    // Readers take a missing stss to mean that all samples are sync samples, so a table on the
    // sound track would be wrong even if complete.
    ASSERT_EQ(bool(stss), isVideo);
    if (stss) {
      ASSERT_EQ(f.Be32(stss->offset + 12), 4u);
      const uint32_t want[] = {1, 4, 6, 7};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f.Be32(stss->offset + 16 + 4 * i), want[i]);
    }

    // One chunk per call; chunk offsets hold the bytes handed over.
    const Atom stco = f.Get(TrackPath(k, "mdia/minf/stbl/stco"));
    const TrackSpec& t = spec.tracks[k];
    ASSERT_EQ(f.Be32(stco.offset + 12), t.samples.size());
    for (size_t i = 0; i < t.samples.size(); ++i) {
      const auto& s = t.samples[i];
      // A stereo frame of 16-bit sound takes 4 bytes, so 1920 frames are 7680 bytes.
      const size_t bytes = isVideo ? s.data.size() : s.count * 4;
      EXPECT_EQ(f.Read(f.Be32(stco.offset + 16 + 4 * i), bytes),
                std::vector<uint8_t>(s.data.begin(), s.data.begin() + bytes))
          << "chunk " << i;
    }
    const Atom stsz = f.Get(TrackPath(k, "mdia/minf/stbl/stsz"));
    if (!isVideo) {
      // A size other than zero here applies to all samples and replaces the table of single sizes.
      EXPECT_EQ(f.Be32(stsz.offset + 12), 4u) << "sound samples are frames";
    }

    // Runs of chunks: video (1: 1 sample, description 1), (3: 1, 2), (5: 1, 3);
    // sound (1: 1920), (3: 1000), (4: 1920).
    const Atom stsc = f.Get(TrackPath(k, "mdia/minf/stbl/stsc"));
    // Triples of first chunk, samples per chunk and description index. A run lasts until the next
    // one starts: video chunks 1 and 2 use description 1, 3 and 4 use 2, and 5 to 7 use 3. Going
    // back to the first picture size adds a description instead of reusing the first.
    const std::vector<uint32_t> want = isVideo ? std::vector<uint32_t>{1, 1, 1, 3, 1, 2, 5, 1, 3}
                                               : std::vector<uint32_t>{1, 1920, 1, 3, 1000, 1, 4, 1920, 1};
    ASSERT_EQ(f.Be32(stsc.offset + 12), want.size() / 3);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f.Be32(stsc.offset + 16 + 4 * i), want[i]) << i;
  }
}

// One movie of a video and a sound track. Video durations are in ticks of videoScale; soundFrames
// lists the frames of each chunk, timed in units of soundRate.
struct DurationRow {
  const char* name;
  TimeScale videoScale;
  std::vector<int64_t> videoDurations;
  int soundRate;
  std::vector<uint32_t> soundFrames;
  TimeScale movieScale = 600;  // set on the movie when not the default
};

// googletest finds this overload through the argument's type and prints the row's name instead of
// its raw bytes.
void PrintTo(const DurationRow& row, std::ostream* os) { *os << row.name; }

class MovieDurations : public testing::TestWithParam<DurationRow> {};

// mdhd holds the media's own sum; elst and tkhd the same time in the movie
// scale, rounded to the nearest unit; mvhd the longest track.
TEST_P(MovieDurations, AgreeAcrossTimeScales) {
  const DurationRow& row = GetParam();
  TempFolder folder;
  const std::string path = folder.File("durations.mov");
  MovieSpec spec;
  spec.tracks = {VideoTrack(FourCharCode("ZC33"), row.videoScale, row.videoDurations, {}),
                 SoundTrack(2, row.soundRate, row.soundFrames)};
  // For 600 nothing is set, so the mvhd check below also covers the default scale.
  if (row.movieScale != 600) spec.movieTimeScale = row.movieScale;
  MakeMovie(path, spec);
  if (HasFatalFailure()) return;
  AtomFile f(path);

  uint32_t longest = 0;
  for (size_t k = 0; k < spec.tracks.size(); ++k) {
    SCOPED_TRACE("track " + std::to_string(k));
    int64_t mediaDuration = 0;
    // The duration belongs to a single sample, so a sound chunk adds it once for each of its
    // frames.
    for (const SampleSpec& s : spec.tracks[k].samples) mediaDuration += s.duration * s.count;
    const TimeScale scale = spec.tracks[k].timeScale;
    // For the first row the video has 60000 ticks, and 60000 * 600 / 250000 is 144. The sound has
    // 4840 frames, and 4840 * 600 / 48000 is 60.5, which llround takes away from zero to 61.
    const uint32_t movieUnits =
        uint32_t(std::llround(double(mediaDuration) * double(row.movieScale) / double(scale)));
    // The maximum is taken over the rounded values, because mvhd must match the longest tkhd
    // duration.
    longest = std::max(longest, movieUnits);

    const Atom mdhd = f.Get(TrackPath(k, "mdia/mdhd"));
    EXPECT_EQ(f.Be32(mdhd.offset + 20), uint32_t(scale));
    EXPECT_EQ(f.Be32(mdhd.offset + 24), uint32_t(mediaDuration));
    const Atom elst = f.Get(TrackPath(k, "edts/elst"));
    // A single edit that starts at media time 0 and runs at rate 1.0 (0x10000) plays the whole
    // media once.
    ASSERT_EQ(f.Be32(elst.offset + 12), 1u) << "one edit";
    EXPECT_EQ(f.Be32(elst.offset + 16), movieUnits);
    EXPECT_EQ(f.Be32(elst.offset + 20), 0u) << "media time";
    EXPECT_EQ(f.Be32(elst.offset + 24), 0x10000u) << "rate";
    const Atom tkhd = f.Get(TrackPath(k, "tkhd"));
    EXPECT_EQ(f.Be32(tkhd.offset + 28), movieUnits);
  }
  const Atom mvhd = f.Get("moov/mvhd");
  EXPECT_EQ(f.Be32(mvhd.offset + 20), uint32_t(row.movieScale));
  EXPECT_EQ(f.Be32(mvhd.offset + 24), longest);
  // ffprobe's video duration: exact whenever the movie counts in the
  // video's units.
  const auto probe = RunCommand("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 " +
                                Quote(path));
  if (row.movieScale == row.videoScale) {
    int64_t ticks = 0;
    for (int64_t d : row.videoDurations) ticks += d;
    char want[32];
    // 90 frames of 1001 ticks are 90090 ticks, which at 30000 prints as 3.003000. At 600 the edit
    // would be 1801.8 units and need rounding.
    std::snprintf(want, sizeof want, "%.6f\n", double(ticks) / double(row.videoScale));
    EXPECT_EQ(probe.out, want);
  }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MovieDurations,
    testing::Values(
        // 25 fps, one frame stretched over a gap; the sound ends on 60.5
        // movie units and rounds up.
        DurationRow{"pal_250000", 250000, {10000, 10000, 20000, 10000, 10000}, 48000, {1920, 1920, 1000}},
        // 29.97 fps: 7 frames are 140.14 units and round down.
        DurationRow{"ntsc_299700", 299700, std::vector<int64_t>(7, 10000), 44100, {1470, 1470, 1470, 1471}},
        // 23.976 fps: the truncated time scale makes frames of 9999 ticks.
        DurationRow{"film_239760", 239760, std::vector<int64_t>(13, 9999), 48000, {2002, 2002, 2002, 2002}},
        // Sound the longer track, ending exactly half a unit past 37.
        DurationRow{"sound_longest_48000", 250000, {10000, 10000}, 48000, {1000, 1000, 1000}},
        DurationRow{"sound_longest_44100", 250000, {10000}, 44100, {4410, 4410, 37}},
        // A movie counting in its video's units: 90 frames of 1001 at
        // 30000 last 3.003 s exactly (at 600 the edit would round).
        DurationRow{"movie_scale_30000", 30000, std::vector<int64_t>(90, 1001), 48000, {48000, 96000}, 30000}),
    [](const testing::TestParamInfo<DurationRow>& info) { return std::string(info.param.name); });

TEST(MovieLayout, MediaDataPastFourGiBUseSixtyFourBitOffsets) {
  TempFolder folder;
  const std::string path = folder.File("large.mov");
  // The data start just below 4 GiB, so the chunks straddle it.
  const uint64_t start = (uint64_t(1) << 32) - 2500;
  zorl::platform::SetMediaDataOffsetForTest(start);
  MovieSpec spec;
  spec.tracks = {VideoTrack(FourCharCode("ZC33"), 250000, std::vector<int64_t>(6, 10000), {true, false, false}),
                 SoundTrack(2, 48000, std::vector<uint32_t>(6, 240))};
  MakeMovie(path, spec);
  // The offset is a setting outside the movie. It is put back before the check for failure, so
  // that an early return cannot carry it into the next movie.
  zorl::platform::SetMediaDataOffsetForTest(0);
  if (HasFatalFailure()) return;

  AtomFile f(path);
  std::vector<std::string> top;
  for (const Atom& a : f.Children()) top.push_back(a.type);
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "mdat", "moov"})) << "64-bit mdat takes the room of wide";
  const Atom mdat = f.Get("mdat");
  EXPECT_EQ(mdat.header, 16u);
  // ftyp takes 20 bytes: header, major brand, version and one compatible brand. The large mdat
  // follows at once and spans the gap up to the first sample.
  EXPECT_EQ(mdat.offset, 20u);
  EXPECT_GT(mdat.size, uint64_t(1) << 32);

  // Expected offsets: interleaved from the start, video then sound.
  std::vector<std::vector<uint64_t>> offsets(2);
  // The first two pairs take 1160 and 1191 bytes, so the third video sample starts 2351 bytes in.
  // With its 262 bytes it crosses the 4 GiB mark at 2500.
  uint64_t pos = start;
  for (size_t i = 0; i < 6; ++i) {
    for (size_t k = 0; k < 2; ++k) {
      offsets[k].push_back(pos);
      pos += k == 0 ? spec.tracks[0].samples[i].data.size() : 240 * 4;
    }
  }
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("track " + std::to_string(k));
    // The choice of table holds for a whole track: chunks below 4 GiB also get 8-byte entries when
    // later ones need them.
    EXPECT_FALSE(f.Find(TrackPath(k, "mdia/minf/stbl/stco")));
    const auto co64 = f.Find(TrackPath(k, "mdia/minf/stbl/co64"));
    ASSERT_TRUE(co64);
    ASSERT_EQ(f.Be32(co64->offset + 12), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(f.Be64(co64->offset + 16 + 8 * i), offsets[k][i]) << i;
  }

  // ffprobe finds every packet at its offset, with its bytes.
  const CommandResult probe = RunCommand("ffprobe -v warning -show_packets -show_data_hash MD5 " + Quote(path));
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<std::pair<int, uint64_t>> where;
  for (size_t k = 0; k < 2; ++k) {
    for (size_t i = 0; i < 6; ++i) {
      // A chunk of 240 frames is below the 1,024 at which ffmpeg cuts raw sound, so each chunk
      // comes back as one packet.
      const auto& s = spec.tracks[k].samples[i];
      buffers.push_back(k == 0 ? s.data : std::vector<uint8_t>(s.data.begin(), s.data.begin() + 240 * 4));
      where.push_back({int(k), offsets[k][i]});
    }
  }
  const std::vector<std::string> sums = Md5(buffers);
  ASSERT_EQ(sums.size(), buffers.size());
  size_t found = 0;
  for (const ProbeSection& p : ParseProbe(probe.out)) {
    if (p.name != "PACKET") continue;
    for (size_t j = 0; j < where.size(); ++j) {
      // Packets are matched by file position, not order. One read from a wrong place matches no
      // entry and leaves the count short of 12.
      if (p.values.at("pos") == std::to_string(where[j].second)) {
        ++found;
        EXPECT_EQ(p.values.at("stream_index"), std::to_string(where[j].first));
        EXPECT_EQ(p.values.at("size"), std::to_string(buffers[j].size()));
        EXPECT_EQ(p.values.at("data_hash"), "MD5:" + sums[j]) << "packet at " << where[j].second;
      }
    }
  }
  EXPECT_EQ(found, where.size()) << probe.out;
}

}  // namespace
