/*
 * Gives the decoder's output step a buffer to convert each picture into and writes that buffer in
 * its file form. The constructor fixes the row pitch and buffer size for the layout, Aim hands
 * them to the request before conversion, and Write puts the result out afterwards. Planar output
 * bypasses the buffer once a frame has been decoded, taking the decoder's reference planes through
 * a PictureWriter. For v210 the step fills planes in the buffer, and Write packs them into rows.
 */
#include "tools/picture_output.h"

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"

namespace zorl::tools {

namespace {

// Stores the low byte first whatever the host's byte order, as BMP fields need: 54 in 4 bytes
// becomes 54, 0, 0, 0.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds up to a multiple of 4: width 5 takes 15 bytes of pixels and gives 16.
int32_t BmpRowBytes(int32_t width) { return (width * 3 + 3) / 4 * 4; }

}  // namespace

bool ParseOutputLayout(const std::string& text, OutputLayout* layout) {
  static const struct {
    const char* name;
    OutputLayout layout;
  } kNames[] = {{"planar", OutputLayout::kPlanar}, {"yuy2", OutputLayout::kYUY2},   {"uyvy", OutputLayout::kUYVY},
                {"v210", OutputLayout::kV210},     {"bmp24", OutputLayout::kBMP24}, {"rgb32", OutputLayout::kRGB32}};
  for (const auto& n : kNames) {
    if (text == n.name) {
      *layout = n.layout;
      return true;
    }
  }
  return false;
}

// A partly filled group still takes 128 bytes: width 1280 gives (1280 + 47) / 48 = 27 groups, 3456
// bytes.
int32_t V210RowBytes(int32_t width) { return (width + 47) / 48 * 128; }

bool WriteBmpHeader(FILE* f, int32_t width, int32_t height) {
  uint8_t h[54] = {'B', 'M'};
  // Row padding is part of the image size: 1920x1080 gives 5760 * 1080 = 6220800 bytes, and a file
  // size 54 larger. Header fields not set below stay zero.
  const uint32_t image = static_cast<uint32_t>(BmpRowBytes(width)) * static_cast<uint32_t>(height);
  PutLE(h + 2, 54 + image, 4);
  PutLE(h + 10, 54, 4);   // offset of the pixels
  PutLE(h + 14, 40, 4);   // BITMAPINFOHEADER
  PutLE(h + 18, static_cast<uint32_t>(width), 4);
  PutLE(h + 22, static_cast<uint32_t>(height), 4);  // positive: bottom-up rows
  PutLE(h + 26, 1, 2);    // planes
  PutLE(h + 28, 24, 2);   // bits per pixel
  PutLE(h + 34, image, 4);
  PutLE(h + 38, 2835, 4);  // 72 dpi
  PutLE(h + 42, 2835, 4);
  return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

PictureOutput::PictureOutput(OutputLayout layout, const PictureFormat& format, bool y4m)
    : layout_(layout), format_(format), y4m_(y4m) {
  const size_t W = static_cast<size_t>(format.width), H = static_cast<size_t>(format.height);
  switch (layout) {
    case OutputLayout::kPlanar:
      pitch_ = format.width;
      return;  // the buffer is made only if a black picture is written
    case OutputLayout::kV210:
      // The pitch is that of the planar luma the decoder writes, not of the v210 rows, which live
      // in packed_.
      pitch_ = format.width;
      picture_.Assign(W * H + 2 * (W / 2) * static_cast<size_t>(format.ChromaHeight()));
      packed_.assign(static_cast<size_t>(V210RowBytes(format.width)) * H, 0);
      break;
    case OutputLayout::kYUY2:
    case OutputLayout::kUYVY:
      pitch_ = format.width * 2;
      break;
    case OutputLayout::kBMP24:
      pitch_ = BmpRowBytes(format.width);
      break;
    case OutputLayout::kRGB32:
      pitch_ = format.width * 4;
      break;
  }
  // The v210 buffer was made above and must keep its planar size; the single-plane layouts get
  // theirs here.
  if (picture_.empty()) picture_.Assign(static_cast<size_t>(pitch_) * H);
}

// To be asked before writing: Write does not repeat these checks, and its v210 branch treats
// whatever is not 4:2:2 as 4:2:0.
std::string PictureOutput::Unsupported() const {
  if (format_.chroma != kChroma420 && format_.chroma != kChroma422) return "only 4:2:0 and 4:2:2 pictures are written";
  if (layout_ == OutputLayout::kRGB32 && format_.chroma != kChroma420) {
    return "rgb32 output takes 4:2:0 pictures only";
  }
  if (y4m_ && layout_ != OutputLayout::kPlanar) return "a .y4m output holds planar pictures only";
  return {};
}

void PictureOutput::Aim(CodecVideoOutRequest* r) {
  const size_t lumaBytes = static_cast<size_t>(format_.width) * format_.height;
  const size_t chromaBytes = static_cast<size_t>(format_.ChromaWidth()) * format_.ChromaHeight();
  if (layout_ == OutputLayout::kPlanar) return;
  r->Dest0 = picture_.data();
  r->DestPitch = pitch_;
  r->DestHeight = format_.height;
  switch (layout_) {
    case OutputLayout::kPlanar:
    case OutputLayout::kV210:
      // The three planes lie back to back in the buffer, Y, U, V, the same order in which Write
      // hands them to the packer.
      r->Dest1 = picture_.data() + lumaBytes;
      r->Dest2 = picture_.data() + lumaBytes + chromaBytes;
      r->Format = kVideoOutPlanar;
      return;
    case OutputLayout::kYUY2:
      r->Format = kVideoOutYUY2;
      break;
    case OutputLayout::kUYVY:
      r->Format = kVideoOutUYVY;
      break;
    case OutputLayout::kBMP24:
      r->Format = kVideoOutBMP24;
      break;
    case OutputLayout::kRGB32:
      r->Format = kVideoOutRGB32;
      break;
  }
  // Packed and RGB layouts use one destination, so the chroma pointers are cleared of anything the
  // request held.
  r->Dest1 = nullptr;
  r->Dest2 = nullptr;
}

bool PictureOutput::Write(FILE* f, const _CodecInstanceStruct* shown) {
  const size_t lumaBytes = static_cast<size_t>(format_.width) * format_.height;
  const size_t chromaBytes = static_cast<size_t>(format_.ChromaWidth()) * format_.ChromaHeight();
  const uint8_t* Y = picture_.data();
  switch (layout_) {
    case OutputLayout::kPlanar:
      // The writer is made on the first call and keeps that call's file, so every later call has
      // to pass the same f. Keeping it also means a YUV4MPEG2 header is written once.
      if (planar_ == nullptr) planar_ = std::make_unique<PictureWriter>(f, y4m_, format_);
      // Every frame that went through the decoder counts; until one has,
      // the decoder's planes hold its start-up fill, not a picture.
      if (shown->FrameCount > 0) {
        return planar_->Write(shown->RefY, shown->RefU, shown->RefV, shown->Width, shown->Height);
      }
      // The buffer is made on the first black picture and reused for any that follow; its fresh
      // bytes are already zero.
      if (picture_.empty()) picture_.Assign(lumaBytes + 2 * chromaBytes);
      Y = picture_.data();
      return planar_->Write(Y, Y + lumaBytes, Y + lumaBytes + chromaBytes, format_.width, format_.height);
    case OutputLayout::kV210: {
      // Both packers take the same arguments and produce 4:2:2 rows; they differ in the chroma
      // height they read.
      const YUV422ToCrYCbY_fn pack = format_.chroma == kChroma422 ? YUV422ToCrYCbY : YUV420ToCrYCbY;
      pack(Y, Y + lumaBytes, Y + lumaBytes + chromaBytes, packed_.data(), format_.width, format_.height,
           format_.width, format_.height, V210RowBytes(format_.width));
      return std::fwrite(packed_.data(), 1, packed_.size(), f) == packed_.size();
    }
    case OutputLayout::kBMP24:
      // Each picture is a complete BMP file, so the header is repeated before every one.
      if (!WriteBmpHeader(f, format_.width, format_.height)) return false;
      break;
    default:
      break;
  }
  // The buffer is exactly pitch_ * height bytes, so it goes out in one call, BMP row padding
  // included.
  return std::fwrite(picture_.data(), 1, picture_.size(), f) == picture_.size();
}

}  // namespace zorl::tools
