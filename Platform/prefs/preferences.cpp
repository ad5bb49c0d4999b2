#include "Platform/prefs/preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/carbon/application_event_loop.h"
#include "Platform/files/file_to_replace.h"
#include "Platform/prefs/preferences_file.h"

namespace zorl::platform {
namespace {

std::atomic<void (*)()> g_flushHook{nullptr};

// A settings file larger than this is not ours; only its start is read.
constexpr size_t kMaxFileBytes = 16u << 20;

// Which file, in which state: the file as we last read or wrote it. A
// rename gives a new inode, so a file another process has replaced since
// never matches.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{};

  static FileStamp Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
  bool Matches(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size && modified.tv_sec == st.st_mtim.tv_sec &&
           modified.tv_nsec == st.st_mtim.tv_nsec;
  }
};

struct Store {
  std::mutex mutex;
  bool loaded = false;
  std::string path;
  PreferenceMap cache;
  PreferenceMap pending;
  // The path (or its lock file) is not a regular file: nothing is read from
  // it or written to it again, the values live in memory only.
  bool refused = false;
  // Set while the file is known to hold exactly the cache minus the
  // pending values, so a synchronisation need not read and parse it again
  // (settings files of megabytes are seen in the field).
  std::optional<FileStamp> stamp;
};

// True when the file at the path is still the one the stamp describes.
bool Unchanged(const Store& store, const std::string& path) {
  struct stat st {};
  return store.stamp && stat(path.c_str(), &st) == 0 && store.stamp->Matches(st);
}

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

// Outcome of reading the settings file.
enum class ReadResult { kRead, kMissing, kRefused, kFailed };

// Why a path is refused: said once, then the store lives in memory.
enum class Refusal { kNotRegular, kReadOnly };

void SayRefused(const std::string& path, Refusal why) {
  if (why == Refusal::kReadOnly) {
    std::fprintf(stderr,
                 "preferences: %s is read-only: settings are kept in memory and not saved, the file is left as it is\n",
                 path.c_str());
    return;
  }
  std::fprintf(stderr,
               "preferences: %s is not a regular file: settings stay at their defaults in memory and are not saved\n",
               path.c_str());
}

// Opens without blocking (a FIFO would otherwise wait for a writer for ever)
// and accepts only a regular file, checked on the open descriptor so nothing
// can be swapped in between.
ReadResult ReadPreferencesFile(const std::string& path, PreferenceMap& values,
                               std::optional<FileStamp>* stamp = nullptr) {
  values.clear();
  if (stamp) stamp->reset();
  const FileToReplace file = FindFileToReplace(path);
  if (file.exists && !file.regular) return ReadResult::kRefused;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    std::fprintf(stderr, "preferences: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return ReadResult::kFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadResult::kRefused;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(std::min<off_t>(st.st_size, off_t(kMaxFileBytes))));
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
  values = std::move(parse.values);
  if (stamp) *stamp = FileStamp::Of(st);
  return ReadResult::kRead;
}

// From now on the store lives in memory only; said once per path.
void Refuse(Store& store, const std::string& what, Refusal why = Refusal::kNotRegular) {
  if (!store.refused) SayRefused(what, why);
  store.refused = true;
  store.pending.clear();
}

void LoadIfNeeded(Store& store) {
  std::string path = PreferencesPath();
  if (store.loaded && path == store.path) return;
  store.path = std::move(path);
  store.refused = false;
  store.pending.clear();
  if (ReadPreferencesFile(store.path, store.cache, &store.stamp) == ReadResult::kRefused) Refuse(store, store.path);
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
  int fd = open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// The lock that two processes writing the same file share: beside the file
// the links lead to, opened without blocking and only when it is a regular
// file. Returns -1 with the error text, or -2 when it was refused.
int OpenLockFile(const std::string& target, std::string& error) {
  const std::string lockPath = target + ".lock";
  const FileToReplace lock = FindFileToReplace(lockPath);
  if (lock.exists && !lock.regular) return -2;
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  return fd;
}

// False for a file its user may not write: one the user made read-only
// (the rename would replace it whatever its mode, and as root even a
// folder's permissions would not stop it), or one the permissions forbid.
bool UserMayWrite(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true;
  if (st.st_uid == geteuid() && (st.st_mode & S_IWUSR) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// The temporary a process writes the file through before its rename.
std::string TemporaryOf(const std::string& target, pid_t pid) { return target + ".tmp." + std::to_string(pid); }

// Removes the temporaries of processes that ended in the middle of a write
// (killed, or a crash): each would otherwise stay beside the file for ever.
// Called under the file lock, so no cooperating writer is using one.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOfPath(target);
  const size_t slash = target.rfind('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp.";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    const std::string_view digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// Merges the pending values into the file under the file lock; on success
// the cache becomes the merged contents. On failure fills the error text.
// A symbolic link at the path stays: the file it leads to is replaced.
bool WriteMerged(Store& store, std::string& error) {
  const std::string& path = store.path;
  const FileToReplace file = FindFileToReplace(path);
  if (file.error != 0) {
    error = std::strerror(file.error);
    return false;
  }
  if (file.exists && !file.regular) {
    Refuse(store, path);
    return false;
  }
  const std::string& target = file.path;
  if (file.exists && !UserMayWrite(target)) {
    Refuse(store, target, Refusal::kReadOnly);
    return false;
  }
  if (!MakeParentFolders(target)) {
    error = std::strerror(errno);
    return false;
  }
  int lockFd = OpenLockFile(target, error);
  if (lockFd == -2) {
    Refuse(store, target + ".lock");
    return false;
  }
  if (lockFd < 0) return false;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another process may have written since we last read: start from the
  // disk, unless the file is still the one we know, which the cache and
  // the pending values already hold.
  const bool fromCache = Unchanged(store, target);
  PreferenceMap merged;
  if (!fromCache) {
    std::optional<FileStamp> ignored;
    if (ReadPreferencesFile(target, merged, &ignored) == ReadResult::kRefused) {
      flock(lockFd, LOCK_UN);
      close(lockFd);
      Refuse(store, path);
      return false;
    }
    for (const auto& [key, value] : store.pending) merged.insert_or_assign(key, value);
  }
  std::string bytes = SerializePreferences(fromCache ? store.cache : merged);

  RemoveStaleTemporaries(target);
  const std::string tempPath = TemporaryOf(target, getpid());
  bool ok = false;
  // A quit that would end the process now waits until the temporary is
  // renamed or removed.
  std::optional<QuitEndHold> hold(std::in_place);
  int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ok = WriteAll(fd, bytes);
    if (void (*hook)() = g_flushHook.load(); ok && hook) hook();
    ok = ok && fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
      ok = false;
      error = std::strerror(errno);
    }
    if (ok && rename(tempPath.c_str(), target.c_str()) != 0) {
      ok = false;
      error = std::strerror(errno);
    }
    if (!ok) unlink(tempPath.c_str());
    else SyncFolderOf(target);
  } else {
    error = std::strerror(errno);
  }
  hold.reset();
  // Still under the lock: no cooperating writer can have come between.
  struct stat written {};
  if (ok && stat(target.c_str(), &written) == 0) store.stamp = FileStamp::Of(written);
  else store.stamp.reset();
  flock(lockFd, LOCK_UN);
  close(lockFd);
  if (ok) {
    if (!fromCache) store.cache = std::move(merged);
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
  if (store.refused) return false;
  if (store.pending.empty()) {
    if (Unchanged(store, store.path)) return true;
    if (ReadPreferencesFile(store.path, store.cache, &store.stamp) == ReadResult::kRefused) {
      Refuse(store, store.path);
      return false;
    }
    return true;
  }
  std::string error;
  if (WriteMerged(store, error)) return true;
  if (store.refused) return false;  // said once already
  std::fprintf(stderr, "preferences: cannot write %s: %s\n", store.path.c_str(), error.c_str());
  return false;
}

bool PreferencesWritePending() {
  {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    LoadIfNeeded(store);
    if (store.pending.empty() || store.refused) return !store.refused;
  }
  return PreferencesAppSynchronize();
}

void SetPreferencesFlushHookForTest(void (*hook)()) { g_flushHook.store(hook); }

}  // namespace zorl::platform
