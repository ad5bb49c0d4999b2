// The settings key file from arbitrary bytes: look-ups stay inside the
// table, and a save always leaves a whole table that holds the saved value.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Components/settings/key_file.h"

namespace {

// The table lives in memory (/dev/shm) where there is one: each save writes
// and syncs a whole table, and a disk made the sync most of every input's
// time.
const std::string& Folder() {
  static const std::string folder = [] {
    char shm[] = "/dev/shm/zorl-keyfile-fuzz-XXXXXX";
    char tmp[] = "/tmp/zorl-keyfile-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) abort();
    setenv("ZORL_QT_DIR", made, 1);
    return std::string(made);
  }();
  return folder;
}

// Each input leaves nothing behind: the run may end at any input, with no
// chance to clean up, and the folder's files would stay in memory.
struct InputFolder {
  InputFolder() { mkdir(Folder().c_str(), 0700); }
  ~InputFolder() {
    std::remove((Folder() + "/zorl_pref.txt").c_str());
    std::remove((Folder() + "/zorl_pref.txt.lock").c_str());
    rmdir(Folder().c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputFolder folder;
  const std::string file = Folder() + "/zorl_pref.txt";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  uint32_t key = 0x41424344;
  if (size >= 4) std::memcpy(&key, data, 4);
  (void)zorl::apple::QT_LoadKey(key, 0);
  (void)zorl::apple::QT_LoadKey(0x5A5A5A5A, 0);
  if (key == 0) return 0;
  if (zorl::apple::QT_SaveKey(key, 12345) == 1) {
    if (zorl::apple::QT_LoadKey(key, -1) != 12345) abort();
  }
  return 0;
}
