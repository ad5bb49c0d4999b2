// zorl-rec: writes a recording of a stream made from zorl-enc video and
// GSM, GSM-LB, CELP or AAC audio, with metadata, parity and seeded damage,
// and a manifest of what it holds; --dump lists a recording's records.
#include <cstdio>
#include <exception>
#include <fstream>

#include "tools/zorl_rec/dump.h"
#include "tools/zorl_rec/manifest.h"
#include "tools/zorl_rec/rec_options.h"
#include "tools/zorl_rec/sending.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-rec: %s\n", message.c_str());
  return 2;
}

void WriteFile(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorl::rec;
  CommandLine c;
  try {
    c = ParseCommandLine(argc, argv);
    if (c.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!c.dump.empty()) {
      const std::string text = DumpText(ReadWholeFile(c.dump));
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    Stream stream = BuildStream(c.plan);
    const Bytes file = SendRecording(c.plan, stream);
    WriteFile(c.output, file.data(), file.size());
    const std::string manifest = ManifestText(c.plan, stream);
    WriteFile(c.output + ".manifest", manifest.data(), manifest.size());
  } catch (const InputError& e) {
    return Fail(e.what());
  } catch (const std::length_error& e) {
    return Fail(std::string(e.what()) + " (use a smaller packet size or fewer tags)");
  } catch (const std::invalid_argument& e) {
    return Fail(e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorl-rec: %s\n", e.what());
    return 1;
  }
  return 0;
}
