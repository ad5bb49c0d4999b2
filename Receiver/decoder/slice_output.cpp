/*
 * Decodes one slice and places its picture in the output, either packed straight into a device
 * buffer or as planes in a shared planar picture. ProcessSlice checks the stored length and the
 * header against the instance before it decodes, then passes the planes on to PackedOut or
 * Put2Slice. The two find the slice's rows differently: PackedOut adds up the heights along the
 * PrevSlice chain, while Put2Slice works from the slice index. A slice that fails a check or is
 * refused writes nothing to the output.
 */
#include "Receiver/decoder/slice_output.h"

#include <algorithm>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/decoder/decompress_frame.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_state.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

// Rows of the picture above this slice: the heights of the instances before
// it in its chain.
int RowsAbove(const _CodecInstanceStruct* inst) {
  int y0 = 0;
  // The first slice has no predecessor and gets 0; in a chain of 272-row slices the third gets
  // 544.
  for (const _CodecInstanceStruct* p = inst->PrevSlice; p; p = p->PrevSlice) y0 += p->Height;
  return y0;
}

void PackedOut(const _CodecInstanceStruct* inst, const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, uint8_t* Y,
               int packedMode) {
  const int32_t pitch = DecodeSliceDevicePitch.load();
  const int32_t sliceW = inst->Width;
  int y0 = RowsAbove(inst);
  // The last slice may reach below the picture: with H at 1080, a 272-row slice that starts at row
  // 816 gives only 264 rows.
  const int rows = std::min(inst->Height, H - y0);
  if (rows <= 0 || pitch <= 0) return;
  const bool is422 = ColorSpace != 0;
  if (packedMode != 2 && is10bitsVideo) {
    if (!is422) return;  // 10-bit output takes 4:2:2 pictures only
    // Added after the rows were clipped, so the offset moves the picture down in the buffer
    // without shortening it.
    y0 += DecodeSliceVancLines.load();
  }
  // The pitch is in bytes and may exceed the packed row, so it also goes to the converters as the
  // output stride.
  uint8_t* dst = Y + static_cast<int64_t>(y0) * pitch;
  if (packedMode == 2) {
    (is422 ? YUV422ToUYVY : YUV420ToUYVY)(sY, sU, sV, dst, sliceW, rows, sliceW, rows, pitch);
  } else if (is10bitsVideo) {
    YUV422ToCrYCbY(sY, sU, sV, dst, sliceW, rows, sliceW, rows, pitch);
  } else if (is422) {
    YUV422ToYUY2(sY, sU, sV, dst, sliceW, rows, sliceW, rows, pitch);
  } else {
    (H == 1080 ? YUV420ToYUY2_Quasi : YUV420ToYUY2)(sY, sU, sV, dst, sliceW, rows, sliceW, rows, pitch);
  }
}

// Each output pixel the mean (rounded down) of a horizontal source pair.
void HalveRow(uint8_t* dst, const uint8_t* src, int count) {
  // The pair 10 and 13 gives 11.
  for (int j = 0; j < count; ++j) dst[j] = static_cast<uint8_t>((src[2 * j] + src[2 * j + 1]) >> 1);
}

}  // namespace

// Here the eight slices are two pictures of four slices each, shown side by side at half width.
bool IsTwoPicturesLayout() { return Enable2Slice == 8 && H != 2160 && (W == 1920 || W == 1280); }

// Returns 0 only for an unsupported slice count or index; a band wholly below the picture returns
// 1 with nothing written.
int Put2Slice(uint8_t* Y, uint8_t* U, uint8_t* V, const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, int w,
              int h, int sliceW, int rows, int colorSpace, int index, int enable2Slice, bool twoPictures) {
  const int f = twoPictures ? enable2Slice / 2 : enable2Slice;
  if ((f != 2 && f != 4 && f != 8) || index < 0 || index >= enable2Slice) return 0;
  // Bands are rounded up to a multiple of 16 rows: 1080 lines in four slices give 270, rounded to
  // 272. Slice 3 then starts at row 816 and is cut to 264 rows.
  const int band = ((h / f) + 15) & ~15;
  const bool second = twoPictures && index >= f;
  // With two pictures of four slices, index 5 is band 1 of the second picture.
  const int y0 = band * (second ? index - f : index);
  if (y0 + rows > h) rows = h - y0;
  if (rows <= 0) return 1;
  const bool is422 = colorSpace != 0;
  const int sliceCW = sliceW / 2;
  const int picCW = w / 2;
  // In 4:2:0 the chroma has half the rows, so a start at row 816 becomes 408. The start halves
  // exactly because bands are multiples of 16.
  const int chromaRows = is422 ? rows : rows / 2;
  const int chromaY0 = is422 ? y0 : y0 / 2;
  Y += static_cast<int64_t>(y0) * w;
  U += static_cast<int64_t>(chromaY0) * picCW;
  V += static_cast<int64_t>(chromaY0) * picCW;

  if (twoPictures) {
    // The second picture goes into the right half: at width 1920 it starts 960 luma and 480 chroma
    // samples into each row.
    if (second) {
      Y += w / 2;
      U += w / 4;
      V += w / 4;
    }
    // A slice narrower than the picture gives only the pairs it holds.
    const int lumaCount = std::min(w / 2, sliceW / 2);
    const int chromaCount = std::min(w / 4, sliceCW / 2);
    for (int r = 0; r < rows; ++r) HalveRow(Y + static_cast<int64_t>(r) * w, sY + static_cast<int64_t>(r) * sliceW, lumaCount);
    for (int r = 0; r < chromaRows; ++r) {
      HalveRow(U + static_cast<int64_t>(r) * picCW, sU + static_cast<int64_t>(r) * sliceCW, chromaCount);
      HalveRow(V + static_cast<int64_t>(r) * picCW, sV + static_cast<int64_t>(r) * sliceCW, chromaCount);
    }
    return 1;
  }
  // With equal widths the rows lie end to end in both buffers, so one copy per plane is enough.
  if (sliceW == w) {
    std::memcpy(Y, sY, static_cast<size_t>(sliceW) * rows);
    std::memcpy(U, sU, static_cast<size_t>(sliceCW) * chromaRows);
    std::memcpy(V, sV, static_cast<size_t>(sliceCW) * chromaRows);
    return 1;
  }
  // A slice wider than the picture is cut at the picture's edge, so no row
  // runs into the next one.
  const int lumaBytes = std::min(sliceW, w);
  const int chromaBytes = std::min(sliceCW, picCW);
  // Source and target rows advance by their own widths; a narrower slice leaves the rest of each
  // picture row untouched.
  for (int r = 0; r < rows; ++r) std::memcpy(Y + static_cast<int64_t>(r) * w, sY + static_cast<int64_t>(r) * sliceW, lumaBytes);
  for (int r = 0; r < chromaRows; ++r) {
    std::memcpy(U + static_cast<int64_t>(r) * picCW, sU + static_cast<int64_t>(r) * sliceCW, chromaBytes);
    std::memcpy(V + static_cast<int64_t>(r) * picCW, sV + static_cast<int64_t>(r) * sliceCW, chromaBytes);
  }
  return 1;
}

void ProcessSlice(int index, _CodecInstanceStruct* inst, std::span<const uint8_t> area, uint8_t* Y, uint8_t* U,
                  uint8_t* V, int packedMode) {
  const int sliceW = inst->Width;
  const int rows = inst->Height;
  CodecSetZeroFlags(inst);
  uint32_t stored = 0;
  // The area must begin with a complete four-byte length, and a zero length means there is no
  // slice to decode.
  if (RestoreSize(area, &stored) != 4 || stored == 0) return;
  int32_t type = 0, hw = 0, hh = 0, flag = 0;
  if (!CodecReadHeader(area.subspan(4), &type, &hw, &hh, &flag)) {
    StdOutPrintErr("NON ZORL3 data farme ERROR!");
    return;
  }
  // The instance's planes and the output position both follow the instance's size, so a frame of
  // another size is not decoded.
  if (hw != sliceW || hh != rows) {
    StdOutPrintErr("HEADER error =%dx%d PCI=%dx%d\n", hw, hh, sliceW, rows);
    return;
  }
  // The stored length does not count its own four bytes; the result is capped so that the decoder
  // is never handed more than the area holds.
  const size_t frameBytes = std::min<size_t>(area.size(), size_t{4} + stored);
  // A refused frame leaves its band as it was rather than showing planes
  // that hold no picture of this frame.
  if (CodecDecompressFrame(inst, area.first(frameBytes), 0, nullptr, nullptr, nullptr, sliceW, rows) == 0) {
    StdOutPrintErr("slice %d frame refused by the decoder\n", index);
    return;
  }
  // For a skipped frame the picture to show is in the reference planes; for other frames it is in
  // the current ones.
  const bool repeat = inst->FrameType == kFrameS;
  const uint8_t* sY = repeat ? inst->RefY : inst->CurY;
  const uint8_t* sU = repeat ? inst->RefU : inst->CurU;
  const uint8_t* sV = repeat ? inst->RefV : inst->CurV;
  // In packed modes Y is the start of the whole device buffer, and U and V are not used.
  if (packedMode != 0) {
    PackedOut(inst, sY, sU, sV, Y, packedMode);
    return;
  }
  Put2Slice(Y, U, V, sY, sU, sV, W, H, sliceW, rows, ColorSpace, index, Enable2Slice, IsTwoPicturesLayout());
}

}  // namespace zorl::receiver
