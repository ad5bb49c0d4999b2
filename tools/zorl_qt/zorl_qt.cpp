// zorl-qt: the host that loads component libraries and drives them.
//
//   zorl-qt --list [DIR]   each component registration and its Version answer
//
// Components come from DIR, else $ZORL_QT_COMPONENTS, else the build's or
// the installation's component folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--list") == 0)
    return List(argc == 3 ? argv[2] : zorl::platform::DefaultComponentFolder());
  std::fprintf(stderr, "usage: zorl-qt --list [DIR]\n");
  return 2;
}
