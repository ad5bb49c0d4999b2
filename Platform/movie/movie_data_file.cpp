#include "Platform/movie/movie_data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "Platform/movie/file_manager.h"
#include "Platform/movie/movie_toolbox.h"

namespace zorl::platform {

namespace {

std::atomic<int64_t> g_sizeLimit{-1};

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RemoveUnfinishedMovieFiles() {
  std::lock_guard lock(g_openMutex);
  for (OpenFile* f = g_openFiles; f; f = f->next) {
    if (!f->file->temporaryPath().empty()) unlink(f->file->temporaryPath().c_str());
  }
}

void SetMovieFileSizeLimit(int64_t bytes) { g_sizeLimit.store(bytes < 0 ? -1 : bytes); }

MovieDataFile::~MovieDataFile() { Discard(); }

OSErr MovieDataFile::Fail(int err) {
  const OSErr result = FileErrorFromErrno(err);
  if (error_ == noErr) error_ = result;
  return result;
}

OSErr MovieDataFile::Create(const std::string& targetPath) {
  if (targetPath.empty() || targetPath.back() == '/') return paramErr;
  struct stat st;
  if (stat(targetPath.c_str(), &st) == 0) {
    // Only a regular file may be replaced by the movie.
    if (!S_ISREG(st.st_mode)) return notAFileErr;
  } else if (errno != ENOENT) {
    return FileErrorFromErrno(errno);
  }
  const std::string folder = FolderOf(targetPath);
  if (stat(folder.c_str(), &st) != 0) return errno == ENOENT ? dirNFErr : FileErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return dirNFErr;

  std::random_device seed;
  std::mt19937 rng(seed());
  const std::string stem = folder + "/." + NameOf(targetPath) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", unsigned(rng()));
    const std::string candidate = stem + suffix + ".tmp";
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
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
  const int folder = open(FolderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
