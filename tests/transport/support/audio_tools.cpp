/*
 * Gives audio tests their outside help: shell commands, a temporary folder and whole files read
 * into or written from byte vectors. The remaining helpers are pure functions that turn such bytes
 * into samples or ADTS frames, or compute the expected upsampled signal. File errors are not
 * reported, so a file that cannot be opened reads as empty.
 */
#include "tests/transport/support/audio_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorl::transport_test {

std::string TempFolder() {
  char name[] = "/tmp/zorl_audio_XXXXXX";
  const char* made = mkdtemp(name);
  return made ? std::string(made) : std::string("/tmp");
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool HaveTool(const char* name) { return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1"); }

wire::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return wire::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const wire::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<int16_t> Samples(const wire::Bytes& le) {
  std::vector<int16_t> s(le.size() / 2);
  // Low byte first: 0x34, 0x12 becomes 0x1234. An odd last byte is dropped by the division above.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(le[2 * i] | le[2 * i + 1] << 8);
  return s;
}

std::vector<wire::Bytes> AdtsFrames(const wire::Bytes& stream) {
  std::vector<wire::Bytes> frames;
  size_t at = 0;
  while (at + 7 <= stream.size()) {
    if (stream[at] != 0xFF || (stream[at + 1] & 0xF0) != 0xF0) break;
    // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x20 and 0x60,
    // give 256 + 3 = 259.
    size_t length = size_t(stream[at + 3] & 3) << 11 | size_t(stream[at + 4]) << 3 | stream[at + 5] >> 5;
    // A length of 0 would never advance, and a frame cut off by the end of the stream is left out.
    if (length < 7 || at + length > stream.size()) break;
    frames.emplace_back(stream.begin() + long(at), stream.begin() + long(at + length));
    at += length;
  }
  return frames;
}

std::vector<int16_t> UpsampledStereo(const std::vector<int32_t>& samples) {
  static const int32_t taps[8] = {1, 1, 16, 64, 93, 64, 16, 1};
  std::vector<int32_t> x;
  for (int32_t s : samples) x.insert(x.end(), 4, s);
  std::vector<int16_t> out;
  for (size_t n = 0; n < x.size(); ++n) {
    int32_t sum = 0;
    for (size_t k = 0; k < 8; ++k) sum += n >= k ? taps[k] * x[n - k] : 0;
    // The taps add up to 256, so a steady input of 1000 settles at 1000.
    int32_t y = std::clamp(sum >> 8, -32760, 32760);
    out.push_back(int16_t(y));
    out.push_back(int16_t(y));
  }
  return out;
}

}  // namespace zorl::transport_test
