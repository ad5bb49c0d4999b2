// zorl-qt: the host that loads component libraries and drives them.
//
//   zorl-qt --list [DIR]   each component registration and its Version answer
//   zorl-qt decode IN.mov OUT [--pix-fmt yuvs|2vuy|rgb32] [--components DIR]
//                          the movie's video samples through the registered
//                          decompressor, pictures written raw
//   zorl-qt encode IN.y4m OUT.mov [--pix-fmt yuvs|2vuy|rgb32] [--codec ZC33|ZX33]
//                          [-b KBPS] [-r FPS] [-k N] [--gamma G] [--set KEY=VALUE]...
//                          [--components DIR]
//                          the pictures through the registered compressor (its
//                          samples equal zorl-enc's stream when zorl-enc's -t
//                          is the processor count, 0 on one processor, and each
//                          frame lasts whole milliseconds)
//   zorl-qt rtp IN.mov OUT.mov [--mtu N] [--loss SEED,RATE] [--components DIR]
//                          each sample through the RTP packetizer and back
//                          through the reassembler of its codec type
//
// Components come from DIR, else $ZORL_QT_COMPONENTS, else the build's or
// the installation's component folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "tools/picture_files.h"
#include "tools/zorl_qt/movie_decode.h"
#include "tools/zorl_qt/movie_encode.h"
#include "tools/zorl_qt/movie_rtp.h"
#include "tools/zorl_qt/source_pictures.h"

namespace {

std::string FourCC(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((t >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

std::string NameOf(Component c) {
  Handle name = NewHandle(0);
  std::string text;
  if (name && GetComponentInfo(c, nullptr, name, nullptr, nullptr) == noErr && GetHandleSize(name) > 0)
    text.assign(*name + 1, size_t(uint8_t((*name)[0])));
  if (name) DisposeHandle(name);
  return text;
}

int List(const std::string& folder) {
  zorl::platform::RegisterPlatformComponents();
  std::vector<std::string> errors;
  const auto loaded = zorl::platform::LoadComponentFolder(folder, &errors);
  for (const std::string& e : errors) std::fprintf(stderr, "zorl-qt: %s\n", e.c_str());
  if (loaded.empty()) {
    std::fprintf(stderr, "zorl-qt: no components in %s\n", folder.c_str());
    return 1;
  }
  int failures = 0;
  for (const auto& item : loaded) {
    ComponentDescription d{};
    GetComponentInfo(item.component, &d, nullptr, nullptr, nullptr);
    ComponentInstance ci = nullptr;
    const OSErr err = OpenAComponent(item.component, &ci);
    std::printf("%s %s %s  %-32s ", FourCC(d.componentType).c_str(), FourCC(d.componentSubType).c_str(),
                FourCC(d.componentManufacturer).c_str(), NameOf(item.component).c_str());
    if (err != noErr) {
      std::printf("open failed (%d)", int(err));
      ++failures;
    } else {
      std::printf("version 0x%08X", unsigned(GetComponentVersion(ci)));
      CloseComponent(ci);
    }
    std::printf("  %s\n", item.library.c_str());
  }
  return failures || !errors.empty() ? 1 : 0;
}

constexpr const char* kUsage =
    "usage: zorl-qt --list [DIR]\n"
    "       zorl-qt decode IN.mov OUT [--pix-fmt yuvs|2vuy|rgb32] [--components DIR]\n"
    "       zorl-qt encode IN.y4m OUT.mov [--pix-fmt yuvs|2vuy|rgb32] [--codec ZC33|ZX33] [-b KBPS]\n"
    "                      [-r FPS] [-k N] [--gamma G] [--set KEY=VALUE]... [--components DIR]\n"
    "         -b: data rate in kbit/s (1 kbit = 1024 bits); -r: frame rate (default: the\n"
    "         YUV4MPEG2 header's); -k: key frame rate; keys of --set: SCAL DRPF FRES FIMG\n"
    "         PBTR FMOT ADVP QMYI QMYP EASC VBRS. The samples equal zorl-enc's stream of the\n"
    "         same pictures and settings when zorl-enc's -t equals the compressor's worker\n"
    "         count (the processor count, 0 on one processor) and each frame lasts a whole\n"
    "         number of milliseconds (at 30000/1001 they equal zorl-enc -r 1000/33)\n"
    "       zorl-qt rtp IN.mov OUT.mov [--mtu N (default 1200)] [--loss SEED,RATE] [--components DIR]\n";

// Walks a command's arguments: each name in `valued` takes the next argument,
// which `take` stores (false: a bad value); any other word starting with '-'
// is refused; the rest must be exactly two files. Returns 0, or 2 with the
// reason printed.
int WalkArguments(int argc, char** argv, std::initializer_list<std::string_view> valued,
                  const std::function<bool(const std::string&, const std::string&)>& take, std::string* input,
                  std::string* output) {
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = std::find(valued.begin(), valued.end(), a) != valued.end();
    if (!takesValue) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "zorl-qt: unknown option '%s'\n%s", a.c_str(), kUsage);
        return 2;
      }
      files.push_back(a);
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zorl-qt: option %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string v = argv[++i];
    if (!take(a, v)) {
      std::fprintf(stderr, "zorl-qt: bad value '%s' for %s\n", v.c_str(), a.c_str());
      return 2;
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  *input = files[0];
  *output = files[1];
  return 0;
}

int Decode(int argc, char** argv) {
  zorl::tools::MovieDecodeOptions o;
  o.pixelFormat = FourCharCode("yuvs");
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  const int status = WalkArguments(
      argc, argv, {"--pix-fmt", "--components"},
      [&](const std::string& a, const std::string& v) {
        if (a == "--components") {
          o.componentFolder = v;
          return true;
        }
        return zorl::tools::ParseDecodePixelFormat(v, &o.pixelFormat);
      },
      &o.input, &o.output);
  return status ? status : zorl::tools::DecodeMovie(o);
}

int Encode(int argc, char** argv) {
  zorl::tools::MovieEncodeOptions o;
  o.pixelFormat = FourCharCode("yuvs");
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  const int status = WalkArguments(
      argc, argv, {"--pix-fmt", "--codec", "-b", "-r", "-k", "--gamma", "--set", "--components"},
      [&](const std::string& a, const std::string& v) {
        if (a == "--pix-fmt") return zorl::tools::ParseSourcePixelFormat(v, &o.pixelFormat);
        if (a == "--codec") {
          if (v != "ZC33" && v != "ZX33") return false;
          o.codecType = FourCharCode(v == "ZC33" ? "ZC33" : "ZX33");
          return true;
        }
        if (a == "-b") return zorl::tools::ParseInt(v, 1, 2000000, &o.kbps);
        if (a == "-r") {
          int32_t num = 0, den = 0;
          o.rate = v;
          return zorl::tools::ParseRate(v, &num, &den);
        }
        if (a == "-k") return zorl::tools::ParseInt(v, 0, 1000000, &o.keyFrameRate);
        if (a == "--gamma") {
          char* end = nullptr;
          o.gamma = std::strtod(v.c_str(), &end);
          return end != v.c_str() && *end == '\0' && o.gamma > 0 && o.gamma < 32768;
        }
        if (a == "--set") {
          o.settings.push_back(v);
          return true;
        }
        o.componentFolder = v;
        return true;
      },
      &o.input, &o.output);
  return status ? status : zorl::tools::EncodeMovie(o);
}

int Rtp(int argc, char** argv) {
  zorl::tools::MovieRtpOptions o;
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  const int status = WalkArguments(
      argc, argv, {"--mtu", "--loss", "--components"},
      [&](const std::string& a, const std::string& v) {
        if (a == "--mtu") {
          int64_t size = 0;
          const bool good = zorl::tools::ParseInt(v, 1, 0xFFFFFFFFll, &size);
          o.maxPacketSize = uint32_t(size);
          return good;
        }
        if (a == "--loss") return o.loss = zorl::tools::ParseLoss(v, &o.lossSeed, &o.lossRate);
        o.componentFolder = v;
        return true;
      },
      &o.input, &o.output);
  return status ? status : zorl::tools::RtpMovie(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--list") == 0)
    return List(argc == 3 ? argv[2] : zorl::platform::DefaultComponentFolder());
  if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) return Decode(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return Encode(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "rtp") == 0) return Rtp(argc, argv);
  std::fputs(kUsage, stderr);
  return 2;
}
