/*
 * Makes test bands with known contents: it writes a moving texture as raw planar video, has the
 * zorl-enc and zorl-dec tools code and decode it, and returns the coded frames beside the decoded
 * pictures. The tools run only when the cache folder has no result for the same parameters and
 * tool times. A hit and a miss both end by reading the cached files, so callers get their data the
 * same way in either case.
 */
#include "tests/receiver/decoder/support/band_streams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/services/support/services_fixtures.h"

namespace zorl::test {
namespace {

// A ramp that moves with the frame number, plus noise of 0 to 31 that is fixed for each 4 x 4 cell
// and seed. From frame 0 to frame 4 the ramp rises by 8 / 8 + 4 / 4 = 2 at every pixel; the sum
// wraps at 256.
uint8_t Texture(int x, int y, int f, int seed) {
  uint32_t n = static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u ^
               static_cast<uint32_t>(seed) * 83492791u;
  n = (n ^ (n >> 13)) * 0x5bd1e995u;
  const int smooth = (x + 2 * f) / 8 + (y + f) / 4 + seed * 40;
  return static_cast<uint8_t>((smooth + static_cast<int>((n >> 24) & 31)) & 0xFF);
}

// Modification time of a file (0 when missing): the cache follows the tools.
long long ModifiedAt(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
}

}  // namespace

BandStream MakeBandStream(int w, int h, int frames, int seed, int chroma) {
  BandStream band;
  band.w = w;
  band.h = h;
  band.chroma = chroma;
  // Coded and decoded bands are kept between test processes, named after
  // everything they depend on; each is written under a temporary name and
  // renamed, so processes running at once never read half a file.
  const std::string key = std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(frames) + "-" +
                          std::to_string(seed) + "-" + std::to_string(chroma) + "-" +
                          std::to_string(ModifiedAt(ZORL_ENC)) + "-" + std::to_string(ModifiedAt(ZORL_DEC));
  std::filesystem::create_directories(BAND_CACHE_DIR);
  const std::string cached = std::string(BAND_CACHE_DIR) + "/" + key;
  const int cw = w / 2;
  // 4:2:2 keeps the full chroma height, 4:2:0 half of it; the width is halved in both.
  const int ch = chroma ? h : h / 2;
  TempFolder folder;
  const std::string source = folder.path() + "/band.yuv";
  const std::string coded = folder.path() + "/band.zrl";
  const std::string decoded = folder.path() + "/band.out";
  // Testing for the .out file is enough, because it is renamed into place after the .zrl file.
  if (!std::filesystem::exists(cached + ".out")) {
  std::string raw;
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw.push_back(static_cast<char>(Texture(x, y, f, seed)));
    // The planes have different bases, 116 for U and 136 for V, so swapped chroma planes show up
    // in a comparison.
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) raw.push_back(static_cast<char>(96 + plane * 20 + ((x + y + seed * 9 + f) & 31)));
  }
  WriteWholeFile(source, raw);
  const std::string c = chroma ? "422" : "420";
  const std::string encode = std::string(ZORL_ENC) + " -s " + std::to_string(w) + "x" + std::to_string(h) + " -c " + c +
                             " -b 30000 -k 1 " + source + " " + coded + " 2>/dev/null";
  const std::string decode = std::string(ZORL_DEC) + " -c " + c + " " + coded + " " + decoded + " 2>/dev/null";
  EXPECT_EQ(std::system(encode.c_str()), 0) << encode;
  EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
  std::filesystem::copy_file(coded, cached + ".zrl.part" + std::to_string(getpid()));
  std::filesystem::rename(cached + ".zrl.part" + std::to_string(getpid()), cached + ".zrl");
  std::filesystem::copy_file(decoded, cached + ".out.part" + std::to_string(getpid()));
  std::filesystem::rename(cached + ".out.part" + std::to_string(getpid()), cached + ".out");
  }
  const std::string streamText = ReadWholeFile(cached + ".zrl");
  band.frames = SplitStream(std::vector<uint8_t>(streamText.begin(), streamText.end()));
  const std::string pictures = ReadWholeFile(cached + ".out");
  // A 720 x 272 band in 4:2:0 has 195840 + 2 * 48960 = 293760 bytes per picture. An incomplete
  // picture at the end is dropped, and the counts below then differ.
  const size_t pictureBytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  for (size_t at = 0; at + pictureBytes <= pictures.size(); at += pictureBytes) {
    band.pictures.emplace_back(pictures.begin() + static_cast<long>(at),
                               pictures.begin() + static_cast<long>(at + pictureBytes));
  }
  EXPECT_EQ(band.frames.size(), static_cast<size_t>(frames));
  EXPECT_EQ(band.pictures.size(), band.frames.size());
  return band;
}

}  // namespace zorl::test
