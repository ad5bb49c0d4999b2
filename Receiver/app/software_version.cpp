// The software version text.
#include <cstdio>

#include "Receiver/app/startup.h"

namespace zorl::receiver {

namespace {
// Builds the version text from two constants; a minor number below 10 gets a leading zero, so
// 3.165 and 3 give "3.165.03".
constexpr double sw_version = 3.165;
constexpr int sw_minor = 3;
char g_versionText[64];
}  // namespace

const char* GetSoftwareVersion() {
  std::snprintf(g_versionText, sizeof g_versionText, "%1.3f.%s%d", sw_version, sw_minor < 10 ? "0" : "",
                sw_minor);
  return g_versionText;
}

}  // namespace zorl::receiver
