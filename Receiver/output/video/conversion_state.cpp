/*
 * Allocates the byte buffers that conversions work in, finds the three planes inside one, and
 * refills several of them with 128 when conversion restarts.
 */
#include "Receiver/output/video/conversion_state.h"

#include "Receiver/output/video/video_output_component.h"

namespace zorl::receiver {

uint8_t* PictureBuffer::Ensure(size_t bytes, bool* grown) {
  if (grown) *grown = false;
  if (bytes > size_ || !data_) {
    // aligned_alloc wants a multiple of the alignment, so 65 bytes become 128. Growing drops the
    // old picture and leaves earlier plane pointers dangling.
    size_t rounded = (bytes + 63) & ~size_t{63};
    if (rounded == 0) rounded = 64;
    data_.reset(static_cast<uint8_t*>(std::aligned_alloc(64, rounded)));
    size_ = rounded;
    std::memset(data_.get(), 128, size_);
    if (grown) *grown = true;
  }
  return data_.get();
}

Planes LayOutPlanes(PictureBuffer& buffer, int w, int lines, int chromaLines, int spareLines) {
  const size_t luma = size_t(w) * (lines + spareLines);
  const size_t chroma = size_t(w / 2) * (chromaLines + spareLines);
  uint8_t* base = buffer.Ensure(luma + 2 * chroma + 64);
  return Planes{base, base + luma, base + luma + chroma};
}

void ConversionState::Reset(CVideoOutputComponent& video) {
  for (auto* pair : {&splitPalNtsc, &splitNtscPal, &splitPal720, &splitNtsc720, &splitSd720, &splitSd1080})
    pair->Fill(128);
  scaled.Fill(128);
  scaled1.Fill(128);
  video.FirstConversion = 1;
}

}  // namespace zorl::receiver
