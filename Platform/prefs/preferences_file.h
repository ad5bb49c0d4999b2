// On-disk form of the application preferences.
//
// One setting per line: the key, "=", the value, a line feed. Backslash,
// "=" and control bytes are written as \xHH in keys and values, so any
// value survives. A line is only taken when it ends with its line feed: a
// file cut short by a crash or a full disk loses its last, unfinished line
// and nothing else. Damaged lines are skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace zorl::platform {

using PreferenceMap = std::map<std::string, std::string, std::less<>>;

struct PreferencesParse {
  PreferenceMap values;
  size_t damagedLines = 0;   // complete lines that could not be read
  bool unfinishedTail = false;  // bytes after the last line feed
};

PreferencesParse ParsePreferences(std::span<const uint8_t> bytes);
std::string SerializePreferences(const PreferenceMap& values);

}  // namespace zorl::platform
