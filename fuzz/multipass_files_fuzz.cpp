// The multi-pass re-encoder's outside bytes: a temporary index read back in
// phase 2 (with a data file of fixed size), and statistics log lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Components/compressor/multipass/multipass.h"

namespace {

// Ends in a slash because file names are appended directly; empty means Setup has not run yet.
std::string g_folder;

void Folder(char* out) { std::snprintf(out, kMpPathChars, "%s", g_folder.c_str()); }

// The files go first, since rmdir removes only an empty directory.
void CleanUp() {
  std::remove((g_folder + kMpIndexName).c_str());
  std::remove((g_folder + kMpDataName).c_str());
  rmdir(g_folder.c_str());
}

// Does its work once per process; the folder and the 1000-byte data file then serve every later
// input.
void Setup() {
  if (!g_folder.empty()) return;
  char name[] = "/tmp/fuzz_multipass.XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  g_folder = std::string(name) + "/";
  MP_CB_GetTempFolderName = &Folder;
  std::atexit(&CleanUp);
  FILE* f = std::fopen((g_folder + kMpDataName).c_str(), "wb");
  std::vector<uint8_t> data(1000, 0x5A);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  if (data[0] & 1) {
    // Opening with "wb" truncates the index left by the previous input.
    FILE* f = std::fopen((g_folder + kMpIndexName).c_str(), "wb");
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    MP_Context ctx;
    if (MP_Init(2, &ctx, nullptr) == 0) {
      uint8_t buffer[64];
      for (int32_t i = 0; i < static_cast<int32_t>(ctx.records.size()); ++i) MP_ReadCompressed(i, &ctx, buffer);
    }
    // Runs whether or not MP_Init succeeded.
    MP_Close(&ctx);
  } else {
    // The copy supplies the terminating zero that the raw input lacks; a zero byte inside the
    // input ends the line early for both parsers.
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const char* key : {"QUANT", "TYPE", "PSNR", "PSNRQ", "="}) {
      GetNumStr(line.c_str(), key);
      GetFloatStr(line.c_str(), key);
    }
  }
  return 0;
}
