// Runs the outside tools that check our output (md5sum, base64, xmllint).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace services_test {

struct ToolResult {
  int status = -1;     // exit status, -1 when the tool could not run
  std::string output;  // what it wrote to stdout
};

// Runs a shell command and collects its stdout.
ToolResult RunTool(const std::string& command);
// True when the named program is on PATH.
bool HaveTool(const std::string& name);

// A fresh directory, removed with everything in it at the end; optionally
// the current directory for the fixture's lifetime.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void WriteFile(const std::filesystem::path& path, const std::string& text);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace services_test
