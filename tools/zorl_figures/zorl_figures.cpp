// zorl-figures: the memory figures of this build's codec configuration, one
// line per coded size and chroma format code 0 to 3:
//   W H chroma common decompressor record descriptor_area motion_area last_work
// (common and decompressor are CodecGetCommonMemory and
// CodecGetDecompressorMemory; the rest are the byte counts of the items in
// which the configurations differ, before the pool's rounding).
#include <cstdio>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/motion_record.h"

namespace {

constexpr long long kLastWorkPlanes =
#if defined(ZORL_CONFIG_RECEIVER)
    10;
#elif defined(ZORL_CONFIG_DECODER_SD)
    2;
#else
    4;
#endif

}  // namespace

int main() {
  for (int i = 0; i < 64; ++i) {
    const int32_t W = GetZOR_Resolution(i);
    if (W % 16 != 0 || FindZOR_Resolution(W, 0) != W) continue;
    for (int j = 0; j < 64; ++j) {
      const int32_t H = GetZOR_Resolution(j);
      if (H % 16 != 0 || FindZOR_Resolution(H, 1) != H) continue;
      for (int32_t chroma = 0; chroma <= 3; ++chroma) {
        const long long P = (long long)W * H;
        const long long K = CodecChromaPlaneSize(W, H, chroma);
        const long long N = (P + 4 * K) / 64;
        std::printf("%d %d %d %d %d %lld %lld %lld %lld\n", W, H, chroma, CodecGetCommonMemory(W, H, chroma),
                    CodecGetDecompressorMemory(W, H, chroma), (long long)sizeof(_CodecInstanceStruct),
                    N * (long long)sizeof(BlockDescriptor), P / 64 * (long long)sizeof(BlockMotionRecord),
                    kLastWorkPlanes * P);
      }
    }
  }
  return 0;
}
