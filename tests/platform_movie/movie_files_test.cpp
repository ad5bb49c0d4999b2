// Movies made through the Movie Toolbox calls alone, read back by ffprobe,
// ffmpeg and mediainfo: every packet must come back with the size, duration,
// bytes and key flag it was written with, and the sound byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform_movie/movie_test_support.h"

using namespace movie_test;

namespace {

// A codec ffmpeg decodes, so that it has nothing to say about the stream.
constexpr OSType kRaw = FourCharCode("raw ");

struct Row {
  const char* name;
  MovieSpec spec;
};

// A video track of `frames` samples of varied sizes at 25 frames per second
// (time scale 250000), a sync sample every `gop` frames.
TrackSpec Video(OSType type, int width, int height, int frames, int gop, TimeScale scale = 250000,
                int64_t duration = 10000) {
  TrackSpec t;
  t.mediaType = VideoMediaType;
  t.timeScale = scale;
  t.width = width;
  t.height = height;
  t.format = type;
  for (int i = 0; i < frames; ++i) {
    SampleSpec s;
    // Raw pictures must be whole (32 bits a pixel); other samples vary.
    const size_t size = type == kRaw ? size_t(width) * size_t(height) * 4 : size_t(300 + 97 * ((i * 7) % 11));
    s.data = PatternBytes(size, uint32_t(i + 1));
    s.duration = duration;
    s.sync = i % gop == 0;
    t.samples.push_back(s);
  }
  return t;
}

// 16-bit little-endian sound in chunks of `frames` sample frames each.
TrackSpec Sound(int channels, int rate, int chunks, uint32_t frames) {
  TrackSpec t;
  t.mediaType = SoundMediaType;
  t.timeScale = rate;
  t.volume = 256;
  t.format = FourCharCode("sowt");
  t.channels = channels;
  for (int i = 0; i < chunks; ++i) {
    SampleSpec s;
    s.count = frames;
    s.data = PatternBytes(size_t(frames) * 2 * size_t(channels), uint32_t(1000 + i));
    t.samples.push_back(s);
  }
  return t;
}

MovieSpec Movie2(TrackSpec a, TrackSpec b) {
  MovieSpec m;
  m.tracks = {std::move(a), std::move(b)};
  return m;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const OSType zc33 = FourCharCode("ZC33");
  const OSType zhh3 = FourCharCode("ZHH3");

  rows.push_back({"video_only", {{Video(zc33, 720, 480, 12, 5)}}});
  rows.push_back({"raw_video_stereo_48000", Movie2(Video(kRaw, 32, 24, 5, 1), Sound(2, 48000, 5, 1920))});
  // Two sound tracks, as when the sampling rate changes during a recording.
  rows.push_back({"mono_44100_stereo_48000",
                  {{Video(zc33, 720, 576, 6, 3), Sound(1, 44100, 6, 1764), Sound(2, 48000, 4, 1920)}}});
  rows.push_back({"six_channels_44100_mono_48000",
                  {{Video(zhh3, 1920, 1080, 6, 6), Sound(6, 44100, 5, 1764), Sound(1, 48000, 6, 1920)}}});
  rows.push_back({"stereo_44100_six_channels_48000",
                  {{Video(zc33, 1280, 720, 5, 2), Sound(2, 44100, 5, 1764), Sound(6, 48000, 5, 1920)}}});

  // Frames stretched over gaps (two and three frames), and one a tick short.
  {
    TrackSpec v = Video(zc33, 720, 576, 8, 3);
    const int64_t durations[] = {10000, 20000, 9999, 10000, 30000, 10000, 1, 10000};
    for (size_t i = 0; i < v.samples.size(); ++i) v.samples[i].duration = durations[i];
    TrackSpec s = Sound(2, 48000, 8, 1920);
    const uint32_t frames[] = {1920, 3840, 100, 1024, 1025, 1, 2000, 1920};
    for (size_t i = 0; i < s.samples.size(); ++i) {
      s.samples[i].count = frames[i];
      s.samples[i].data = PatternBytes(frames[i] * 4, uint32_t(50 + i));
    }
    rows.push_back({"varied_durations", Movie2(v, s)});
  }

  // The picture size changes mid-track and back.
  {
    TrackSpec v = Video(zc33, 1920, 1080, 9, 3);
    for (int i = 3; i < 6; ++i) {
      v.samples[i].width = 1280;
      v.samples[i].height = 720;
    }
    rows.push_back({"picture_size_change", {{v}}});
  }

  // 4,002 bytes of stereo sound that hold 1,000 frames: 4,000 bytes go in.
  {
    TrackSpec s = Sound(2, 48000, 3, 1000);
    s.samples[1].data = PatternBytes(4002, 77);
    rows.push_back({"uneven_chunk", Movie2(Video(zc33, 720, 480, 3, 1), s)});
  }
  return rows;
}

struct ExpectedPacket {
  int stream;
  std::vector<uint8_t> data;
  int64_t duration;
  int64_t dts;
  bool key;
};

// What ffmpeg hands out: one packet per video sample; raw sound in packets
// of at most 1,024 frames cut from each chunk.
std::vector<ExpectedPacket> ExpectedPackets(const TrackSpec& t, int stream) {
  std::vector<ExpectedPacket> packets;
  int64_t dts = 0;
  for (const SampleSpec& s : t.samples) {
    if (t.mediaType == VideoMediaType) {
      packets.push_back({stream, s.data, s.duration, dts, s.sync});
      dts += s.duration;
      continue;
    }
    const size_t frameBytes = 2 * size_t(t.channels);
    for (uint32_t done = 0; done < s.count;) {
      const uint32_t n = std::min<uint32_t>(1024, s.count - done);
      std::vector<uint8_t> piece(s.data.begin() + done * frameBytes, s.data.begin() + (done + n) * frameBytes);
      packets.push_back({stream, piece, n, dts, true});
      dts += n;
      done += n;
    }
  }
  return packets;
}

std::vector<uint8_t> ExpectedSound(const TrackSpec& t) {
  std::vector<uint8_t> pcm;
  for (const SampleSpec& s : t.samples) {
    pcm.insert(pcm.end(), s.data.begin(), s.data.begin() + s.count * 2 * size_t(t.channels));
  }
  return pcm;
}

// ffmpeg has no decoder for the system's own codec types and says so; that
// is the only thing it may say. Rows with raw video leave it nothing to say.
std::string WithoutUnknownCodecNotes(const std::string& text) {
  std::istringstream lines(text);
  std::string line, rest;
  while (std::getline(lines, line)) {
    const bool note = (line.find("Could not find codec parameters for stream") != std::string::npos &&
                       line.find("): unknown codec") != std::string::npos && line.find("raw ") == std::string::npos) ||
                      line.rfind("Consider increasing the value for the 'analyzeduration'", 0) == 0 ||
                      line.rfind("Unsupported codec with id 0 for input stream", 0) == 0;
    if (!note) rest += line + "\n";
  }
  return rest;
}

class MovieFiles : public testing::TestWithParam<Row> {};

TEST_P(MovieFiles, ToolsReadBackWhatWasWritten) {
  const Row& row = GetParam();
  TempFolder folder;
  const std::string path = folder.File("out.mov");
  MakeMovie(path, row.spec);
  if (HasFatalFailure()) return;
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.mov"}) << "temporary file left behind";
  if (HasFailure()) return;

  // The media data hold what was handed over and nothing more: a sound
  // chunk only its whole frames.
  uint64_t written = 0;
  for (const TrackSpec& t : row.spec.tracks) {
    for (const SampleSpec& s : t.samples) {
      written += t.mediaType == VideoMediaType ? s.data.size() : s.count * 2 * uint64_t(t.channels);
    }
  }
  const Atom mdat = AtomFile(path).Get("mdat");
  EXPECT_EQ(mdat.size - mdat.header, written);

  // The tools start slowly; let them run side by side.
  std::string pcmCommand = "ffmpeg -v error -nostdin -i " + Quote(path);
  int soundTracks = 0;
  for (const TrackSpec& t : row.spec.tracks) {
    if (t.mediaType != SoundMediaType) continue;
    pcmCommand += " -map 0:a:" + std::to_string(soundTracks) + " -f s16le " +
                  Quote(folder.File("sound" + std::to_string(soundTracks) + ".raw"));
    ++soundTracks;
  }
  auto pcmRun = std::async(std::launch::async, [&] { return soundTracks ? RunCommand(pcmCommand) : CommandResult{0, "", ""}; });
  auto infoRun = std::async(std::launch::async, [&] { return RunCommand("mediainfo " + Quote(path)); });
  const CommandResult probe =
      RunCommand("ffprobe -v warning -show_streams -show_packets -show_data_hash MD5 " + Quote(path));
  const CommandResult pcm = pcmRun.get();
  const CommandResult info = infoRun.get();

  ASSERT_EQ(probe.status, 0) << "ffprobe could not run: " << probe.err;
  EXPECT_EQ(WithoutUnknownCodecNotes(probe.err), "") << "ffprobe warns";
  const std::vector<ProbeSection> sections = ParseProbe(probe.out);

  // Streams: codec tags, sizes and time bases.
  std::vector<const ProbeSection*> streams;
  for (const auto& s : sections) {
    if (s.name == "STREAM") streams.push_back(&s);
  }
  ASSERT_EQ(streams.size(), row.spec.tracks.size());
  for (size_t k = 0; k < streams.size(); ++k) {
    const TrackSpec& t = row.spec.tracks[k];
    const auto& v = streams[k]->values;
    SCOPED_TRACE("stream " + std::to_string(k));
    EXPECT_EQ(v.at("time_base"), "1/" + std::to_string(t.timeScale));
    // Sound counts sample frames, video its samples.
    size_t samples = 0;
    for (const SampleSpec& s : t.samples) samples += s.count;
    EXPECT_EQ(v.at("nb_frames"), std::to_string(samples));
    if (t.mediaType == VideoMediaType) {
      const char tag[5] = {char(t.format >> 24), char(t.format >> 16), char(t.format >> 8), char(t.format), 0};
      EXPECT_EQ(v.at("codec_type"), "video");
      EXPECT_EQ(v.at("codec_tag_string"), tag);
      EXPECT_EQ(v.at("width"), std::to_string(t.width));
      EXPECT_EQ(v.at("height"), std::to_string(t.height));
    } else {
      EXPECT_EQ(v.at("codec_type"), "audio");
      EXPECT_EQ(v.at("codec_name"), "pcm_s16le");
      EXPECT_EQ(v.at("codec_tag_string"), "sowt");
      EXPECT_EQ(v.at("sample_rate"), std::to_string(t.timeScale));
      EXPECT_EQ(v.at("channels"), std::to_string(t.channels));
    }
  }

  // Packets, per stream in order.
  for (size_t k = 0; k < row.spec.tracks.size(); ++k) {
    SCOPED_TRACE("stream " + std::to_string(k));
    const std::vector<ExpectedPacket> expected = ExpectedPackets(row.spec.tracks[k], int(k));
    std::vector<const ProbeSection*> got;
    for (const auto& s : sections) {
      if (s.name == "PACKET" && s.values.at("stream_index") == std::to_string(k)) got.push_back(&s);
    }
    ASSERT_EQ(got.size(), expected.size());
    std::vector<std::vector<uint8_t>> buffers;
    for (const auto& p : expected) buffers.push_back(p.data);
    const std::vector<std::string> sums = Md5(buffers);
    ASSERT_EQ(sums.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& v = got[i]->values;
      SCOPED_TRACE("packet " + std::to_string(i));
      EXPECT_EQ(v.at("size"), std::to_string(expected[i].data.size()));
      EXPECT_EQ(v.at("duration"), std::to_string(expected[i].duration));
      EXPECT_EQ(v.at("dts"), std::to_string(expected[i].dts));
      EXPECT_EQ(v.at("data_hash"), "MD5:" + sums[i]);
      EXPECT_EQ(v.at("flags").substr(0, 1), expected[i].key ? "K" : "_");
    }
  }

  // The sound, byte for byte.
  ASSERT_EQ(pcm.status, 0) << pcm.err;
  EXPECT_EQ(pcm.err, "");
  int sound = 0;
  for (const TrackSpec& t : row.spec.tracks) {
    if (t.mediaType != SoundMediaType) continue;
    const std::vector<uint8_t> back = ReadBytes(folder.File("sound" + std::to_string(sound++) + ".raw"));
    const std::vector<uint8_t> expected = ExpectedSound(t);
    EXPECT_TRUE(back == expected) << "sound track " << sound << " differs: " << back.size() << " bytes back, "
                                  << expected.size() << " written";
  }

  // mediainfo knows the container and every track.
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("QuickTime"), std::string::npos) << info.out;
  size_t videos = 0, audios = 0;
  for (const TrackSpec& t : row.spec.tracks) (t.mediaType == VideoMediaType ? videos : audios)++;
  size_t videoSections = 0, audioSections = 0;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "Video" || line.rfind("Video #", 0) == 0) ++videoSections;
    if (line == "Audio" || line.rfind("Audio #", 0) == 0) ++audioSections;
  }
  EXPECT_EQ(videoSections, videos) << info.out;
  EXPECT_EQ(audioSections, audios) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Table, MovieFiles, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
