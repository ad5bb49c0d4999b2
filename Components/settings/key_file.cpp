/*
 * Stores 32-bit settings under four-byte keys in one small table file, where a key and its value
 * share a slot number. Readers take no lock: writers never change the file in place but rename a
 * finished copy over it. Writers hold a lock, and QT_SaveKey also reads the table under it, so two
 * saves at once do not lose each other's keys. Without a known folder, loading gives the defaults
 * and saving fails.
 */
#include "Components/settings/key_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef ZORL_REGFILE_NAME
#error "ZORL_REGFILE_NAME names the bundle's key file"
#endif

namespace zorl::apple {

namespace {

constexpr char kRegFileName[] = ZORL_REGFILE_NAME;

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The folder, ending in '/'; empty when none is known.
std::string FolderPath() {
  // ZORL_QT_DIR is used as given and wins over the rest. Otherwise, with HOME as /home/u and no
  // XDG_CONFIG_HOME, the folder is /home/u/.config/zorl3/.
  std::string dir = EnvText("ZORL_QT_DIR");
  if (dir.empty()) {
    std::string config = EnvText("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset.
    if (config.empty() || config[0] != '/') {
      const std::string home = EnvText("HOME");
      if (home.empty()) return {};
      config = home + "/.config";
    }
    dir = config + "/zorl3";
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string FilePath() {
  const std::string dir = FolderPath();
  return dir.empty() ? dir : dir + kRegFileName;
}

bool CopyOut(const std::string& text, std::span<char, kRegFilePathBytes> buffer) {
  // The extra byte is the closing zero. A path that does not fit gives an empty string, not a
  // shortened path that would name something else.
  if (text.empty() || text.size() + 1 > buffer.size()) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return true;
}

// Zero-fills the table, then reads as much of the file as there is.
void ReadTable(const std::string& path, std::span<uint8_t, kRegFileBytes> table) {
  // A missing or short file leaves zeros behind, and a zero key ends the table, so the keys it
  // lacks read as absent.
  std::memset(table.data(), 0, table.size());
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t have = 0;
  while (have < table.size()) {
    const ssize_t n = ::read(fd, table.data() + have, table.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the file; an error also keeps what has been read so far.
    if (n <= 0) break;
    have += size_t(n);
  }
  ::close(fd);
}

// Keys are stored in the processor's order but values big-endian, so both conversions must stay as
// they are for existing files to be read.
uint32_t KeyAt(const RegFileTable& t, int slot) {
  uint32_t key;
  std::memcpy(&key, t.data() + 4 * slot, 4);  // the processor's byte order
  return key;
}

uint32_t ValueWordAt(const RegFileTable& t, int slot) {
  uint32_t word;
  std::memcpy(&word, t.data() + kRegFileValueOffset + 4 * slot, 4);
  return word;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Writes the table to a temporary file in the folder and renames it over
// the file; on any failure the file stays as it was.
bool ReplaceFile(const std::string& path, std::span<const uint8_t, kRegFileBytes> table) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file private to its owner, so the mode is widened first. The data is synced
  // before the rename, so that a crash does not leave the real name on unwritten contents.
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, table.data(), table.size()) && ::fdatasync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even after a failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Holds the advisory lock on the lock file beside the table while alive.
class RegFileLock {
 public:
  explicit RegFileLock(const std::string& path) {
    // The lock needs a file of its own: each save puts a new file under the table's name, and a
    // lock on the old one would no longer keep others out.
    const std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock works on a read-only descriptor too, so a lock file that this user may not write can
    // still be locked.
    if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int r;
    do r = ::flock(fd_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd_);
      // Marks the lock as not held and keeps the destructor from closing the descriptor twice.
      fd_ = -1;
    }
  }
  ~RegFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }
  RegFileLock(const RegFileLock&) = delete;
  RegFileLock& operator=(const RegFileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool PrepareFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return !ec;
}

}  // namespace

// On a little-endian processor 1 becomes 0x01000000, whose bytes in memory are 00 00 00 01.
uint32_t PutBigEndian(int32_t value) {
  const uint32_t v = uint32_t(value);
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

int32_t GetBigEndian(uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) return int32_t(__builtin_bswap32(word));
  return int32_t(word);
}

int32_t QT_LoadKey(OSType key, int32_t defaultValue) {
  RegFileTable table;
  ReadTable(FilePath(), table);
  for (int slot = 0; slot < kRegFileKeySlots; ++slot) {
    const uint32_t k = KeyAt(table, slot);
    // Slots fill from the front without gaps, so the first zero key ends the search.
    if (k == 0) break;
    if (k == key) return GetBigEndian(ValueWordAt(table, slot));
  }
  return defaultValue;
}

int32_t QT_SaveKey(OSType key, int32_t value) {
  if (key == 0) return 0;  // a 0 key would end the table
  const std::string path = FilePath();
  if (path.empty() || !PrepareFolder(path)) return 0;
  RegFileLock lock(path);
  if (!lock.held()) return 0;
  RegFileTable table;
  // Read only once the lock is held; an earlier read could miss a key that another process has
  // just saved, and the replacement would then drop it.
  ReadTable(path, table);
  // The search stops at the key itself or at the first free slot. With keys A and B stored, saving
  // B reuses slot 1 and saving C takes slot 2.
  int slot = 0;
  while (slot < kRegFileKeySlots && KeyAt(table, slot) != 0 && KeyAt(table, slot) != key) ++slot;
  if (slot == kRegFileKeySlots) return 0;  // every slot holds another key: leave the file alone
  const uint32_t word = PutBigEndian(value);
  std::memcpy(table.data() + 4 * slot, &key, 4);
  std::memcpy(table.data() + kRegFileValueOffset + 4 * slot, &word, 4);
  return ReplaceFile(path, table) ? 1 : 0;
}

void QT_ReadRegFile(std::span<uint8_t, kRegFileBytes> buffer) { ReadTable(FilePath(), buffer); }

// Replaces the whole table without reading the old one, so the buffer must hold each key that is
// to be kept.
int32_t QT_StoreRegFile(std::span<const uint8_t, kRegFileBytes> buffer) {
  const std::string path = FilePath();
  if (path.empty() || !PrepareFolder(path)) return 0;
  RegFileLock lock(path);
  if (!lock.held()) return 0;
  return ReplaceFile(path, buffer) ? 1 : 0;
}

bool QT_GetRegFileName(std::span<char, kRegFilePathBytes> buffer) { return CopyOut(FilePath(), buffer); }

bool GetSystemFolderPath(std::span<char, kRegFilePathBytes> buffer) { return CopyOut(FolderPath(), buffer); }

}  // namespace zorl::apple
