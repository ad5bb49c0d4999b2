// The preferences file is outside bytes: whatever it holds, reading it must
// neither fault nor over-read, and what it yields must write back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Platform/prefs/preferences_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parse = zorl::platform::ParsePreferences(std::span<const uint8_t>(data, size));
  std::string bytes = zorl::platform::SerializePreferences(parse.values);
  auto again = zorl::platform::ParsePreferences(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (again.values != parse.values || again.damagedLines != 0 || again.unfinishedTail) std::abort();
  return 0;
}
