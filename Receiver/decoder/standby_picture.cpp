/*
 * Turns a 24-bit BMP file into a planar picture at the output size and manages the buffers this
 * takes. A load reads the file into BannerBMP, converts it into BannerYUV at its own size, copies
 * that back over BannerBMP and scales it into BannerYUV again, so BannerBMP holds first the file
 * and then the scaler's source. ReadStartImage picks the file and reports the state through
 * ForcePattern. Allocation and freeing walk one table under MemoryMux.
 */
#include "Receiver/decoder/standby_picture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/bmp_file.h"
#include "Receiver/decoder/decoder_state.h"
#include "Services/log/log_output.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

#ifndef ZORL_BUILD_PICTURES_DIR
#define ZORL_BUILD_PICTURES_DIR ""
#endif

namespace zorl::receiver {

uint8_t* BannerYUV = nullptr;
uint8_t* BannerBMP = nullptr;
uint8_t* IntelVideoBufferT = nullptr;
uint8_t* IntelVideoBufferP = nullptr;
uint8_t* IntelVideoBufferC = nullptr;
void* pBannerYUV = nullptr;
void* pBannerBMP = nullptr;
void* pIntelVideoBufferT = nullptr;
void* pIntelVideoBufferP = nullptr;
void* pIntelVideoBufferC = nullptr;

namespace {

constexpr size_t kAlign = 16;
size_t g_bufferBytes = 0;

// Pairs the pointer the code works with and the malloc block behind it; free must get the block,
// since the aligned pointer may lie up to 15 bytes inside it.
struct Buffer {
  uint8_t** aligned;
  void** block;
};
const Buffer kBuffers[] = {{&BannerYUV, &pBannerYUV},
                           {&BannerBMP, &pBannerBMP},
                           {&IntelVideoBufferT, &pIntelVideoBufferT},
                           {&IntelVideoBufferP, &pIntelVideoBufferP},
                           {&IntelVideoBufferC, &pIntelVideoBufferC}};

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// LoadImageBMP joins folder and file name without a separator, so the folder has to end in a
// slash.
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The luma plane black, the chroma that follows neutral.
void FillBlack() {
  const size_t luma = static_cast<size_t>(W) * H;
  std::memset(BannerYUV, 0, luma);
  // One luma size of 128 covers both 4:2:2 chroma planes exactly and is twice what 4:2:0 needs, so
  // the format need not be known here: at 1920x1080 that is 2,073,600 bytes against 1,036,800.
  std::memset(BannerYUV + luma, 128, luma);
}

// The whole file, at most `capacity` bytes; false when it is longer.
bool ReadWhole(FILE* f, uint8_t* into, size_t capacity, size_t* length) {
  size_t total = 0;
  while (total < capacity) {
    const size_t n = std::fread(into + total, 1, capacity - total, f);
    if (n == 0) break;
    total += n;
  }
  *length = total;
  // A file that fills the buffer exactly is still whole; one more read tells it apart from a
  // longer one.
  return std::fgetc(f) == EOF;
}

}  // namespace

std::string AppFolder() {
  if (const char* env = std::getenv("ZORL_PICTURES_DIR"); env && *env) return WithSlash(env);
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    const std::string beside = std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path().string() + "/pictures";
    if (IsDirectory(beside)) return WithSlash(beside);
  }
  return WithSlash(ZORL_BUILD_PICTURES_DIR);
}

size_t BannerBufferBytes() { return BannerYUV ? g_bufferBytes : 0; }

void CheckAllocBanners() {
  EnterCriticalSection(&MemoryMux);
  // The minimum gives smaller sizes the same buffers: 1920x1080 also gets 3840 * 2160 * 4 =
  // 33,177,600 bytes.
  const size_t size = static_cast<size_t>(std::max(int(W), 3840)) * static_cast<size_t>(std::max(int(H), 2160)) * 4;
  for (const Buffer& b : kBuffers) {
    if (*b.block) continue;
    // The extra 16 bytes pay for rounding up: a block whose address ends in hex 8 moves on by 8
    // and still has size bytes left.
    void* block = std::malloc(size + kAlign);
    // A buffer that failed stays null and is tried again at the next call, so users must check for
    // null as LoadImageBMP does.
    if (!block) continue;
    *b.block = block;
    *b.aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + kAlign - 1) & ~uintptr_t{kAlign - 1});
    if (b.aligned == &BannerYUV) {
      g_bufferBytes = size;
      StdOutPrint("CheckAllocBanners size*2=%d\n", static_cast<int>(size));
    }
  }
  LeaveCriticalSection(&MemoryMux);
}

void CheckFreeBanners() {
  EnterCriticalSection(&MemoryMux);
  if (pBannerYUV) StdOutPrint("CheckFreeBanners\n");
  for (const Buffer& b : kBuffers) {
    std::free(*b.block);
    *b.block = nullptr;
    *b.aligned = nullptr;
  }
  g_bufferBytes = 0;
  LeaveCriticalSection(&MemoryMux);
}

int LoadImageBMP(const char* folder, const char* name, int flag) {
  const std::string path = std::string(folder) + name;
  PrintLogEcho("loading standby image %s\n", path.c_str());
  FILE* f = std::fopen(path.c_str(), "rb");
  CheckAllocBanners();
  if (!BannerYUV || !BannerBMP) {
    if (f) std::fclose(f);
    return 0;
  }
  if (!f) {
    PrintLogEcho("BannerYUV=%p\n", static_cast<void*>(BannerYUV));
    FillBlack();
    return 0;
  }
  PrintLogEcho("Reading image file header (%s)\n", name);
  size_t length = 0;
  const bool whole = ReadWhole(f, BannerBMP, BannerBufferBytes(), &length);
  std::fclose(f);
  const std::span<const uint8_t> file(BannerBMP, length);
  // The little-endian size field in bytes 2 to 5 is only logged; the check works on the bytes
  // really read. For example 36 10 0E 00 gives 0x0E1036 = 921,654, a 640x480 picture with 54
  // header bytes.
  const uint32_t sizeField = length >= 6 ? uint32_t{file[2]} | uint32_t{file[3]} << 8 | uint32_t{file[4]} << 16 |
                                               uint32_t{file[5]} << 24
                                         : 0;
  PrintLogEcho("Image file size %d\n", static_cast<int>(sizeField));
  PrintLogEcho("Reading image data...pBmp=%p \n", static_cast<void*>(BannerBMP));
  PrintLogEcho("image data read\n");
  BmpPicture bmp;
  const char* refused = whole ? CheckBmp24(file, &bmp) : "larger than the picture buffer";
  if (refused) {
    StdOutPrint("standby image %s refused: %s\n", path.c_str(), refused);
    FillBlack();
    return 0;
  }
  const int w = bmp.width;
  const int h = bmp.height;
  PrintLogEcho("image file header file w=%d,file h=%d\n", w, h);

  // The converters clamp through the codec's clip table, which no decoder
  // instance may have filled yet.
  static std::once_flag clipTable;
  std::call_once(clipTable, ClipTableInit);
  const bool is422 = VideoBufferColorSpace.load() != 0;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t chroma = is422 ? luma / 2 : luma / 4;
  const uint8_t* pixels = BannerBMP + bmp.pixelOffset;
  uint8_t* cb = BannerYUV + luma;
  uint8_t* cr = cb + chroma;
  if (is422) {
    std::memset(cb, 128, 2 * chroma);
    BMP24ToYUV422(pixels, BannerYUV, cb, cr, w, h, w, h, bmp.pitch);
  } else {
    BMP24ToYUV420(pixels, BannerYUV, cb, cr, w, h, w, h, bmp.pitch);
  }
  // Done before scaling, while the picture still has w * h luma bytes; 235 becomes 219, and 16 or
  // less becomes 0.
  if (flag && luma > 0) {
    for (size_t i = 0; i < luma; ++i) BannerYUV[i] = LowerLuma(BannerYUV[i]);
  }
  CheckAllocBanners();
  PrintLogEcho("CheckScaleBanner 422:%dx%d %dx%d\n", w, h, int(W), int(H));

  // The converted picture moves to the scratch buffer and comes back scaled
  // to the output size; its rows are w bytes apart.
  std::memcpy(BannerBMP, BannerYUV, luma + 2 * chroma);
  // From here the planes follow W and H instead of the file's size: for 1920x1080 in 4:2:2, U
  // starts at byte 2,073,600 and V at 3,110,400.
  const size_t outLuma = static_cast<size_t>(W) * H;
  const size_t outChroma = is422 ? outLuma / 2 : outLuma / 4;
  const uint8_t* sY = BannerBMP;
  const uint8_t* sU = BannerBMP + luma;
  const uint8_t* sV = sU + chroma;
  uint8_t* dU = BannerYUV + outLuma;
  uint8_t* dV = dU + outChroma;
  (is422 ? YUV422ToYUV422H : YUV420ToYUV420H)(sY, sU, sV, BannerYUV, dU, dV, w, h, W, H, w);
  PrintLogEcho("Image file ready\n");
  return 1;
}

void ReadStartImage() {
  const std::string folder = AppFolder();
  if (Tag_AudioOnly.load()) {
    CheckAllocBanners();
    LoadImageBMP(folder.c_str(), kAudioOnlyPicture, 1);
    ForcePattern = 1;
    return;
  }
  // Stays 0 during the load, so -1 appears only after the load has ended.
  ForcePattern = 0;
  if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, INFINITE);
  CheckAllocBanners();
  int loaded = 0;
  if (isPAL) loaded = LoadImageBMP(folder.c_str(), kStandbyPicturePal, 1);
  // Also the fallback when the PAL file is missing or refused; it replaces the black picture the
  // failed load left.
  if (!isPAL || loaded == 0) LoadImageBMP(folder.c_str(), kStandbyPicture, 1);
  ForcePattern = -1;
}

}  // namespace zorl::receiver
