// Preference values are outside bytes read back as Mac Roman: any bytes must
// convert without fault, give one Mac Roman byte per character or per
// malformed byte, and convert back to the same Mac Roman text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/prefs/mac_roman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string macRoman = zorl::platform::Utf8ToMacRoman(input);
  if (macRoman.size() > size) std::abort();
  std::string utf8 = zorl::platform::MacRomanToUtf8(macRoman);
  if (zorl::platform::Utf8ToMacRoman(utf8) != macRoman) std::abort();
  return 0;
}
