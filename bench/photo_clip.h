// Pictures for the speed measurements: frames of a gnome-backgrounds photo
// moved by an ffmpeg filter chain, read back as planar 4:2:0.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorl::bench {

// `filter` is the -vf chain after the photo is loaded (it must end in a
// yuv420p format); `bytes` what `frames` pictures of it take. Answers false,
// leaving `out` empty, when ffmpeg or the photo is missing or the output has
// another length: the caller then draws pictures of its own.
inline bool RenderPhotoClip(const std::string& filter, int frames, size_t bytes, std::vector<uint8_t>& out) {
  namespace fs = std::filesystem;
  const fs::path raw = fs::temp_directory_path() / ("zorl_bench_clip_" + std::to_string(getpid()) + ".yuv");
  const std::string cmd = "ffmpeg -v error -y -loop 1 -i /usr/share/backgrounds/gnome/wood-l.webp -vf \"" + filter +
                          "\" -frames:v " + std::to_string(frames) + " -f rawvideo '" + raw.string() +
                          "' >/dev/null 2>&1";
  out.clear();
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(raw);
  if (out.size() == bytes) return true;
  out.clear();
  return false;
}

}  // namespace zorl::bench
