#include "Platform/movie/movie_data_file.h"
#include "Platform/movie/movie_toolbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "Platform/files/file_to_replace.h"
#include "Platform/movie/file_manager.h"
#include "Platform/movie/movie_toolbox.h"

namespace zorl::platform {

namespace {

std::atomic<int64_t> g_sizeLimit{-1};
std::atomic<void (*)()> g_commitHook{nullptr};

// Files not yet completed, so that a process ending early leaves none of
// them behind. A plain list: it must outlive every static destructor.
std::mutex g_openMutex;
struct OpenFile {
  MovieDataFile* file;
  OpenFile* next;
};
OpenFile* g_openFiles = nullptr;
bool g_exitHandlerInstalled = false;

void Register(MovieDataFile* file) {
  std::lock_guard lock(g_openMutex);
  if (!g_exitHandlerInstalled) {
    std::atexit(RemoveUnfinishedMovieFiles);
    g_exitHandlerInstalled = true;
  }
  g_openFiles = new OpenFile{file, g_openFiles};
}

void Unregister(MovieDataFile* file) {
  std::lock_guard lock(g_openMutex);
  for (OpenFile** link = &g_openFiles; *link; link = &(*link)->next) {
    if ((*link)->file == file) {
      OpenFile* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary names are ".<movie name>.<8 hex digits>.tmp".
constexpr size_t kSuffixDigits = 8;

bool IsTemporaryOf(const std::string& entry, const std::string& movieName) {
  const std::string head = "." + movieName + ".";
  const std::string tail = ".tmp";
  if (entry.size() != head.size() + kSuffixDigits + tail.size()) return false;
  if (entry.compare(0, head.size(), head) != 0) return false;
  if (entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0) return false;
  for (size_t i = head.size(); i < head.size() + kSuffixDigits; ++i) {
    if (!std::isxdigit(uint8_t(entry[i]))) return false;
  }
  return true;
}

// Locks a temporary file for as long as it is open. A writer holds the lock
// from creation to the end, so a temporary whose lock can be taken belongs
// to a run that ended without finishing its movie (SIGKILL, power loss).
bool LockWithoutWaiting(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// True when fd is still the file at the path (not removed or replaced since
// it was opened).
bool StillAt(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Removes the temporaries of this movie name that no running writer holds,
// and says so on standard output.
void RemoveAbandonedTemporaries(const std::string& folder, const std::string& movieName) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryOf(name, movieName)) continue;
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockWithoutWaiting(fd) && StillAt(fd, path) &&
        unlink(path.c_str()) == 0) {
      std::printf("Removed %s, the unfinished movie of an earlier run (%lld bytes)\n", path.c_str(),
                  static_cast<long long>(st.st_size));
      std::fflush(stdout);
    }
    close(fd);
  }
  closedir(dir);
}

}  // namespace

void RemoveUnfinishedMovieFiles() {
  std::lock_guard lock(g_openMutex);
  for (OpenFile* f = g_openFiles; f; f = f->next) {
    if (!f->file->temporaryPath().empty()) unlink(f->file->temporaryPath().c_str());
  }
}

void SetMovieFileSizeLimit(int64_t bytes) { g_sizeLimit.store(bytes < 0 ? -1 : bytes); }

void SetMovieCommitHookForTest(void (*hook)()) { g_commitHook.store(hook); }

MovieDataFile::~MovieDataFile() { Discard(); }

OSErr MovieDataFile::Fail(int err) {
  const OSErr result = FileErrorFromErrno(err);
  if (error_ == noErr) error_ = result;
  return result;
}

OSErr MovieDataFile::Create(const std::string& path) {
  if (path.empty() || path.back() == '/') return paramErr;
  // A symbolic link at the path stays: the movie replaces the file it leads
  // to. Only a regular file may be replaced.
  const FileToReplace file = FindFileToReplace(path);
  if (file.error != 0) return FileErrorFromErrno(file.error);
  if (file.exists && !file.regular) return notAFileErr;
  const std::string& targetPath = file.path;
  struct stat st;
  const std::string folder = FolderOfPath(targetPath);
  if (stat(folder.c_str(), &st) != 0) return errno == ENOENT ? dirNFErr : FileErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return dirNFErr;

  RemoveAbandonedTemporaries(folder, NameOf(targetPath));

  std::random_device seed;
  std::mt19937 rng(seed());
  const std::string stem = folder + "/." + NameOf(targetPath) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", unsigned(rng()));
    const std::string candidate = stem + suffix + ".tmp";
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Another run clearing abandoned temporaries may have taken it between
      // the creation and the lock: then leave it to that run, take a new name.
      if (!LockWithoutWaiting(fd) || !StillAt(fd, candidate)) {
        close(fd);
        continue;
      }
      fd_ = fd;
      targetPath_ = targetPath;
      tempPath_ = candidate;
      error_ = noErr;
      sizeLimit_ = g_sizeLimit.load();
      Register(this);
      return noErr;
    }
    if (errno != EEXIST) return FileErrorFromErrno(errno);
  }
  return ioErr;
}

OSErr MovieDataFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (fd_ < 0) return dataNotOpenForWrite;
  if (sizeLimit_ >= 0 && offset + bytes.size() > uint64_t(sizeLimit_)) return Fail(ENOSPC);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(ENOSPC);
    done += size_t(n);
  }
  return noErr;
}

OSErr MovieDataFile::Truncate(uint64_t length) {
  if (fd_ < 0) return dataNotOpenForWrite;
  if (sizeLimit_ >= 0 && length > uint64_t(sizeLimit_)) return Fail(ENOSPC);
  if (ftruncate(fd_, off_t(length)) != 0) return Fail(errno);
  return noErr;
}

OSErr MovieDataFile::Commit() {
  if (fd_ < 0) return dataNotOpenForWrite;
  if (error_ != noErr) {
    const OSErr err = error_;
    Discard();
    return err;
  }
  if (void (*hook)() = g_commitHook.load()) hook();
  if (fsync(fd_) != 0) {
    const OSErr err = Fail(errno);
    Discard();
    return err;
  }
  if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    const OSErr err = Fail(errno);
    Discard();
    return err;
  }
  close(fd_);
  fd_ = -1;
  tempPath_.clear();
  Unregister(this);
  // The rename is durable only once the folder is flushed as well.
  const int folder = open(FolderOfPath(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return noErr;
}

void MovieDataFile::Discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(tempPath_.c_str());
  tempPath_.clear();
  Unregister(this);
}

}  // namespace zorl::platform
