// The still pictures the receiver shows instead of decoded video (standby,
// audio-only), read from 24-bit BMP files of the picture folder and turned
// into the decoder's planar layout at the current size, and the five large
// picture buffers the decoder thread works in.
#pragma once

#include <cstdint>
#include <string>

namespace zorl::receiver {

// The five picture buffers, 16-byte aligned, each max(W, 3840) x max(H,
// 2160) x 4 bytes when allocated; the p... pointers are the blocks to free.
// Allocated and freed under MemoryMux.
extern uint8_t* BannerYUV;
extern uint8_t* BannerBMP;
extern uint8_t* IntelVideoBufferT;
extern uint8_t* IntelVideoBufferP;
extern uint8_t* IntelVideoBufferC;
extern void* pBannerYUV;
extern void* pBannerBMP;
extern void* pIntelVideoBufferT;
extern void* pIntelVideoBufferP;
extern void* pIntelVideoBufferC;

// The picture files.
inline constexpr char kStandbyPicture[] = "qv-transport-bmp.bmp";
inline constexpr char kStandbyPicturePal[] = "qv-transport-bmp-pal.bmp";
inline constexpr char kAudioOnlyPicture[] = "qv-audio-only-bmp.bmp";

// The picture folder, with a trailing slash: $ZORL_PICTURES_DIR when set,
// else the pictures/ folder beside the program (or the build's own).
std::string AppFolder();

// Allocates each buffer that does not exist yet; never reallocates.
void CheckAllocBanners();
// Frees every buffer.
void CheckFreeBanners();
// Bytes of each buffer allocated now (0 when none).
size_t BannerBufferBytes();

// Loads the still picture for the current state into BannerYUV and sets
// ForcePattern (1 audio-only, -1 standby).
void ReadStartImage();
// Loads folder + name into BannerYUV at W x H. Returns 1 when the file was
// read and converted, 0 when it did not open or was refused (BannerYUV is
// then a black picture). flag: lower every luma value by 16.
int LoadImageBMP(const char* folder, const char* name, int flag);
// The luma lowering of the flag: 16 less, stopping at 0.
inline uint8_t LowerLuma(uint8_t luma) { return luma > 16 ? static_cast<uint8_t>(luma - 16) : 0; }

}  // namespace zorl::receiver
