// zorl-qt: the host that loads component libraries and drives them.
//
//   zorl-qt --list [DIR]   each component registration and its Version answer
//   zorl-qt decode IN.mov OUT [--pix-fmt yuvs|2vuy|rgb32] [--components DIR]
//                          the movie's video samples through the registered
//                          decompressor, pictures written raw
//   zorl-qt encode IN.y4m OUT.mov [--pix-fmt yuvs|2vuy|rgb32] [--codec ZC33|ZX33]
//                          [-b KBPS] [-r FPS] [-k N] [--gamma G] [--set KEY=VALUE]...
//                          [--components DIR]
//                          the pictures through the registered compressor
//   zorl-qt rtp IN.mov OUT.mov [--mtu N] [--loss SEED,RATE] [--components DIR]
//                          each sample through the RTP packetizer and back
//                          through the reassembler of its codec type
//
// Components come from DIR, else $ZORL_QT_COMPONENTS, else the build's or
// the installation's component folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    "         PBTR FMOT ADVP QMYI QMYP EASC VBRS\n"
    "       zorl-qt rtp IN.mov OUT.mov [--mtu N (default 1200)] [--loss SEED,RATE] [--components DIR]\n";

int Decode(int argc, char** argv) {
  zorl::tools::MovieDecodeOptions o;
  o.pixelFormat = FourCharCode("yuvs");
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--pix-fmt" || a == "--components") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--components") {
        o.componentFolder = v;
      } else if (!zorl::tools::ParseDecodePixelFormat(v, &o.pixelFormat)) {
        std::fprintf(stderr, "zorl-qt: bad pixel format '%s' (yuvs, 2vuy or rgb32)\n", v.c_str());
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zorl-qt: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.input = files[0];
  o.output = files[1];
  return zorl::tools::DecodeMovie(o);
}

int Encode(int argc, char** argv) {
  zorl::tools::MovieEncodeOptions o;
  o.pixelFormat = FourCharCode("yuvs");
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = a == "--pix-fmt" || a == "--codec" || a == "-b" || a == "-r" || a == "-k" ||
                            a == "--gamma" || a == "--set" || a == "--components";
    if (takesValue && i + 1 >= argc) {
      std::fprintf(stderr, "zorl-qt: option %s needs a value\n", a.c_str());
      return 2;
    }
    if (!takesValue) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "zorl-qt: unknown option '%s'\n%s", a.c_str(), kUsage);
        return 2;
      }
      files.push_back(a);
      continue;
    }
    const std::string v = argv[++i];
    bool good = true;
    if (a == "--pix-fmt") {
      good = zorl::tools::ParseSourcePixelFormat(v, &o.pixelFormat);
    } else if (a == "--codec") {
      good = v == "ZC33" || v == "ZX33";
      if (good) o.codecType = FourCharCode(v == "ZC33" ? "ZC33" : "ZX33");
    } else if (a == "-b") {
      good = zorl::tools::ParseInt(v, 1, 2000000, &o.kbps);
    } else if (a == "-r") {
      int32_t num = 0, den = 0;
      good = zorl::tools::ParseRate(v, &num, &den);
      o.rate = v;
    } else if (a == "-k") {
      good = zorl::tools::ParseInt(v, 0, 1000000, &o.keyFrameRate);
    } else if (a == "--gamma") {
      char* end = nullptr;
      o.gamma = std::strtod(v.c_str(), &end);
      good = end != v.c_str() && *end == '\0' && o.gamma > 0 && o.gamma < 32768;
    } else if (a == "--set") {
      o.settings.push_back(v);
    } else {
      o.componentFolder = v;
    }
    if (!good) {
      std::fprintf(stderr, "zorl-qt: bad value '%s' for %s\n", v.c_str(), a.c_str());
      return 2;
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.input = files[0];
  o.output = files[1];
  return zorl::tools::EncodeMovie(o);
}

int Rtp(int argc, char** argv) {
  zorl::tools::MovieRtpOptions o;
  o.componentFolder = zorl::platform::DefaultComponentFolder();
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = a == "--mtu" || a == "--loss" || a == "--components";
    if (takesValue && i + 1 >= argc) {
      std::fprintf(stderr, "zorl-qt: option %s needs a value\n", a.c_str());
      return 2;
    }
    if (!takesValue) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "zorl-qt: unknown option '%s'\n%s", a.c_str(), kUsage);
        return 2;
      }
      files.push_back(a);
      continue;
    }
    const std::string v = argv[++i];
    bool good = true;
    if (a == "--mtu") {
      int64_t size = 0;
      good = zorl::tools::ParseInt(v, 1, 0xFFFFFFFFll, &size);
      o.maxPacketSize = uint32_t(size);
    } else if (a == "--loss") {
      good = zorl::tools::ParseLoss(v, &o.lossSeed, &o.lossRate);
      o.loss = good;
    } else {
      o.componentFolder = v;
    }
    if (!good) {
      std::fprintf(stderr, "zorl-qt: bad value '%s' for %s\n", v.c_str(), a.c_str());
      return 2;
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.input = files[0];
  o.output = files[1];
  return zorl::tools::RtpMovie(o);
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
