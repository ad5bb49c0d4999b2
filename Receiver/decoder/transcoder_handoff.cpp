// Transcoding: every pass hands the frame's compressed slices, unchanged,
// and its PCM to the movie writer, which ignores empty input.
#include <algorithm>
#include <array>
#include <span>

#include "Lib/common/frame_format.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/movie/transcoder.h"

namespace zorl::receiver {

namespace {

// Slice area i as its length field and frame; empty when it holds nothing
// or claims more bytes than the area has.
std::span<const uint8_t> StoredSlice(int i) {
  const std::span<const uint8_t> area(Temp.slices[i], kSliceAreaBytes);
  uint32_t stored = 0;
  if (RestoreSize(area, &stored) != 4 || stored == 0) return {};
  if (stored > uint32_t(kSliceAreaBytes - 4)) return {};
  return area.first(size_t(stored) + 4);
}

}  // namespace

void HandFrameToTranscoder() {
  std::array<std::span<const uint8_t>, 4> slices{};
  const int count = Enable2Slice;
  if (count == 0) {
    const int32_t bytes = Temp.videoBytes;
    if (bytes > 0 && bytes <= kSliceAreaBytes) slices[0] = std::span<const uint8_t>(Temp.slices[0], size_t(bytes));
  } else if (Temp.videoBytes != 0) {
    // Only a pass with a picture: the slice areas of a pass without one
    // still hold the last picture, which would be written twice.
    // The movie's samples hold at most four slices; the writer refuses a
    // count it cannot store.
    slices[0] = StoredSlice(0);
    slices[1] = StoredSlice(1);
    if (count > 2) slices[2] = StoredSlice(2);
    if (count > 3) slices[3] = StoredSlice(3);
  }
  TC_AddVideoSample(count, slices, double(uint32_t(Temp.videoTimeStamp)));
  const int32_t audioBytes = Temp.audioBytes;
  const size_t pcmBytes = audioBytes > 0 ? size_t(std::min<int32_t>(audioBytes, kPcmAreaBytes)) : 0;
  TC_AddAudioSample(std::span<const uint8_t>(Temp.pcm, pcmBytes), double(uint32_t(Temp.audioTimeStamp)));
}

}  // namespace zorl::receiver
