/*
 * Runs shell commands for the tests and gives them scratch directories and whole-file reading and
 * writing. Commands go through RunTool, and HaveTool is built on it and looks only at the exit
 * status. A TempDir creates its directory when built and deletes it when destroyed. One that
 * enters its directory changes the current directory of the whole process, so nested ones have to
 * end in reverse order.
 */
#include "tests/services_xml/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace services_test {

ToolResult RunTool(const std::string& command) {
  ToolResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  // A shell that cannot find the program exits normally with 127; -1 is left for a failed popen or
  // a command ended by a signal.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveTool(const std::string& name) { return RunTool("command -v " + name + " >/dev/null 2>&1").status == 0; }

TempDir::TempDir(bool enter) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorl-services-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs the string's own buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (enter) {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The directory is left before it is removed. Errors go into ec because a destructor must not
  // throw.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  WriteFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace services_test
