#include "Platform/files/file_to_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zorl::platform {

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileToReplace FindFileToReplace(const std::string& path) {
  // As many links as the kernel follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  FileToReplace result;
  result.path = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (lstat(result.path.c_str(), &st) != 0) {
      if (errno != ENOENT) result.error = errno;
      return result;
    }
    if (!S_ISLNK(st.st_mode)) {
      result.exists = true;
      result.regular = S_ISREG(st.st_mode);
      return result;
    }
    if (links == kMaxLinks) {
      result.error = ELOOP;
      return result;
    }
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(result.path.c_str(), target.data(), target.size());
    if (n < 0) {
      result.error = errno;
      return result;
    }
    if (size_t(n) >= target.size()) {  // the link changed while we read it
      --links;
      continue;
    }
    std::string next(target.data(), size_t(n));
    // A relative link is relative to the folder that holds it.
    if (next.empty() || next[0] != '/') {
      const size_t slash = result.path.find_last_of('/');
      if (slash != std::string::npos) next = result.path.substr(0, slash + 1) + next;
    }
    result.path = std::move(next);
  }
}

}  // namespace zorl::platform
