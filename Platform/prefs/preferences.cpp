#include "Platform/prefs/preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/prefs/preferences_file.h"

namespace zorl::platform {
namespace {

// A settings file larger than this is not ours; only its start is read.
constexpr size_t kMaxFileBytes = 16u << 20;

struct Store {
  std::mutex mutex;
  bool loaded = false;
  std::string path;
  PreferenceMap cache;
  PreferenceMap pending;
};

Store& TheStore() {
  // Never destroyed: threads may still read settings while the process ends.
  static Store* store = new Store;
  return *store;
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

PreferenceMap ReadPreferencesFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) std::fprintf(stderr, "preferences: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return {};
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  while (bytes.size() < kMaxFileBytes) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  if (bytes.size() > kMaxFileBytes) bytes.resize(kMaxFileBytes);
  PreferencesParse parse = ParsePreferences(bytes);
  if (parse.damagedLines || parse.unfinishedTail) {
    std::fprintf(stderr, "preferences: %s is damaged: %zu unreadable line(s)%s ignored\n", path.c_str(),
                 parse.damagedLines, parse.unfinishedTail ? " and an unfinished last line" : "");
  }
  return std::move(parse.values);
}

void LoadIfNeeded(Store& store) {
  std::string path = PreferencesPath();
  if (store.loaded && path == store.path) return;
  store.path = std::move(path);
  store.cache = ReadPreferencesFile(store.path);
  store.pending.clear();
  store.loaded = true;
}

// Creates every missing folder above the file.
bool MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Merges the pending values into the file under the file lock; on success
// the cache becomes the merged contents. On failure fills the error text.
bool WriteMerged(Store& store, std::string& error) {
  const std::string& path = store.path;
  if (!MakeParentFolders(path)) {
    error = std::strerror(errno);
    return false;
  }
  std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    error = std::strerror(errno);
    return false;
  }
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another process may have written since we last read: start from the disk.
  PreferenceMap merged = ReadPreferencesFile(path);
  for (const auto& [key, value] : store.pending) merged.insert_or_assign(key, value);
  std::string bytes = SerializePreferences(merged);

  std::string tempPath = path + ".tmp." + std::to_string(getpid());
  bool ok = false;
  int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
      ok = false;
      error = std::strerror(errno);
    }
    if (ok && rename(tempPath.c_str(), path.c_str()) != 0) {
      ok = false;
      error = std::strerror(errno);
    }
    if (!ok) unlink(tempPath.c_str());
    else SyncFolderOf(path);
  } else {
    error = std::strerror(errno);
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  if (ok) {
    store.cache = std::move(merged);
    store.pending.clear();
  }
  return ok;
}

}  // namespace

std::string PreferencesPath() {
  if (const char* path = std::getenv("ZORL_PREFS"); path && *path) return path;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
  else base = HomeDirectory() + "/.config";
  return base + "/transport-decoder/preferences";
}

std::optional<std::string> PreferencesCopyAppValue(std::string_view key) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  LoadIfNeeded(store);
  auto it = store.cache.find(key);
  if (it == store.cache.end()) return std::nullopt;
  return it->second;
}

void PreferencesSetAppValue(std::string_view key, std::string_view value) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  LoadIfNeeded(store);
  store.cache.insert_or_assign(std::string(key), std::string(value));
  store.pending.insert_or_assign(std::string(key), std::string(value));
}

bool PreferencesAppSynchronize() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  LoadIfNeeded(store);
  if (store.pending.empty()) {
    store.cache = ReadPreferencesFile(store.path);
    return true;
  }
  std::string error;
  if (WriteMerged(store, error)) return true;
  std::fprintf(stderr, "preferences: cannot write %s: %s\n", store.path.c_str(), error.c_str());
  return false;
}

}  // namespace zorl::platform
