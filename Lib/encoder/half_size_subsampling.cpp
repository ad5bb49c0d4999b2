/*
 * Halves a 4:2:0 picture by sending each plane through a chain of steps, where each step works on
 * what the one before left. SubsampleImageMsk checks sizes and pointers, then runs the long chain
 * on luma and the short one on both chroma planes. Both chains share one set of smoothing tables,
 * which the first caller of Tables() fills, so no setup call has to come first.
 */
#include "Lib/encoder/half_size_subsampling.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Lib/encoder/adaptive_block_smoothing.h"

namespace {

struct SubsampleTables {
  SmoothWeightRecord pre[kSmoothTableRecords];
  SmoothWeightRecord post[kSmoothTableRecords];
  int32_t maxPre = 0;
  int32_t maxPost = 0;
};

// Built once, read-only afterwards: concurrent subsamplings only read it.
const SubsampleTables& Tables() {
  static SubsampleTables tables;
  static std::once_flag once;
  // Threads that arrive during the first fill wait here until both tables and both limits are set,
  // so none can see a limit still at 0.
  std::call_once(once, [] {
    tables.maxPre = InitFilterAdaptiveBlock4x4Smooth(kSubsamplePreStrength, tables.pre);
    tables.maxPost = InitFilterAdaptiveBlock4x4Smooth(kSubsamplePostStrength, tables.post);
  });
  return tables;
}

// Chroma is halved twice relative to w and h, so a multiple of 4 keeps each decimation's input
// even: w = 12 gives chroma 6 wide, then 3.
bool UsableSize(int32_t w, int32_t h) { return w >= 4 && h >= 4 && w % 4 == 0 && h % 4 == 0; }

}  // namespace

void InitSubsampleImageMsk(int32_t, int32_t) { Tables(); }

std::span<const SmoothWeightRecord> FilterAdaptiveTablePre() { return Tables().pre; }
std::span<const SmoothWeightRecord> FilterAdaptiveTablePost() { return Tables().post; }
int32_t MaxDispPre() { return Tables().maxPre; }
int32_t MaxDispPost() { return Tables().maxPost; }

void ReleaseSubsampleImageMsk() {}

// Height comes before width here and in Sharpent_Msk, the reverse of the channel functions below.
void Reduce2_1HQ_Msk(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width) {
  const int32_t ow = width / 2;
  const int32_t oh = height / 2;
  if (ow <= 0 || oh <= 0) return;
  // Column 2x + 2 of the last output column is the first sample of the next
  // source line: plain linear addressing gives exactly that.
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* s0 = src + static_cast<int64_t>(2 * y) * width;
    const uint8_t* s1 = s0 + width;
    uint8_t* out = dst + static_cast<int64_t>(y) * ow;
    if (y < oh - 1) {
      const uint8_t* s2 = s1 + width;
      for (int32_t x = 0; x < ow; ++x) {
        const int32_t c = 2 * x;
        // The weights add up to 16, so the shift by 4 keeps flat areas unchanged and the result
        // within a byte; it rounds down.
        out[x] = static_cast<uint8_t>((s0[c] + 2 * s0[c + 1] + s0[c + 2] + 2 * s1[c] + 4 * s1[c + 1] + 2 * s1[c + 2] +
                                       s2[c] + 2 * s2[c + 1] + s2[c + 2]) >>
                                      4);
      }
    } else {
      for (int32_t x = 0; x < ow; ++x) {
        const int32_t c = 2 * x;
        // With no third line to read, its weights 1, 2, 1 go to the centre sample, 4 + 4 = 8,
        // which keeps the sum at 16.
        out[x] = static_cast<uint8_t>(
            (s0[c] + 2 * s0[c + 1] + s0[c + 2] + 2 * s1[c] + 8 * s1[c + 1] + 2 * s1[c + 2]) >> 4);
      }
    }
  }
}

void Sharpent_Msk(uint8_t* plane, int32_t height, int32_t width) {
  if (plane == nullptr || height <= 2 || width <= 2) return;
  // Every result comes from the unsharpened plane: the line above is kept
  // as it was, the line being sharpened is copied before it is overwritten,
  // and the line below has not been written yet.
  const auto w = static_cast<size_t>(width);
  std::vector<uint8_t> above(plane, plane + w);
  std::vector<uint8_t> here(w);
  std::vector<uint8_t> result(w);
  for (int32_t y = 1; y < height - 1; ++y) {
    uint8_t* line = plane + static_cast<int64_t>(y) * width;
    std::copy(line, line + w, here.begin());
    const uint8_t* n = above.data();
    const uint8_t* c = here.data();
    const uint8_t* s = line + width;
    for (int32_t x = 1; x < width - 1; ++x) {
      // The weights sum to 60 - 12 - 16 = 32, so a flat area keeps its level before the clamp. A
      // sample of 200 among neighbours of 100 gives 9200 >> 5 = 287, clamped to 243.
      const int32_t v = (60 * c[x] - 3 * (n[x] + s[x] + c[x - 1] + c[x + 1]) -
                         4 * (n[x - 1] + n[x + 1] + s[x - 1] + s[x + 1])) >>
                        5;
      result[x] = static_cast<uint8_t>(std::clamp(v, 16, 243));
    }
    // The first and last columns keep their unsharpened values, as result holds nothing for them.
    std::copy(result.begin() + 1, result.begin() + (width - 1), line + 1);
    above.swap(here);
  }
}

void SubsampleChannelMsk(uint8_t* plane, uint8_t* output, int32_t width, int32_t rows) {
  const SubsampleTables& t = Tables();
  ByBlock24DispSmoothCnannel(plane, rows, width, t.pre, t.maxPre);
  Reduce2_1HQ_Msk(plane, output, rows, width);
  Sharpent_Msk(output, rows / 2, width / 2);
  ByBlock24DispSmoothCnannel(output, rows / 2, width / 2, t.post, t.maxPost);
}

void SubsampleChannelMskUV(const uint8_t* plane, uint8_t* output, int32_t width, int32_t rows) {
  const SubsampleTables& t = Tables();
  // Chroma has no smoothing before decimation, so its source stays unmodified.
  Reduce2_1HQ_Msk(plane, output, rows, width);
  ByBlock24DispSmoothCnannel(output, rows / 2, width / 2, t.post, t.maxPost);
}

int32_t SubsampleImageMsk(uint8_t* Ys, const uint8_t* Us, const uint8_t* Vs, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                          int32_t w, int32_t h) {
  if (!UsableSize(w, h) || Ys == nullptr || Us == nullptr || Vs == nullptr || Yd == nullptr || Ud == nullptr ||
      Vd == nullptr) {
    return 0;
  }
  SubsampleChannelMsk(Ys, Yd, w, h);
  SubsampleChannelMskUV(Us, Ud, w / 2, h / 2);
  SubsampleChannelMskUV(Vs, Vd, w / 2, h / 2);
  return 1;
}
