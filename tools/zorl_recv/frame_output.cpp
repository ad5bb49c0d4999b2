/*
 * Writes received frames into a folder: sound, captions and VANC words each to one file, video to
 * a file per slice, and a text log of what arrived. Open must succeed before Write, which uses the
 * audio, caption and VANC files without checking them. Slice files are opened when first needed,
 * since their names depend on the slice count. Failures noted in failed_ along the way decide what
 * Close returns.
 */
#include "tools/zorl_recv/frame_output.h"

#include <cstdarg>
#include <cstring>

namespace zorl::recv {

using receiver::FrameType;

FrameOutput::~FrameOutput() { Close(); }

FILE* FrameOutput::OpenFile(const char* name, const char* mode) {
  std::string path = outdir_ + "/" + name;
  FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) std::fprintf(stderr, "zorl-recv: cannot write %s\n", path.c_str());
  return f;
}

// All four are tried even if one fails, so each failure is reported; Close releases those that did
// open.
bool FrameOutput::Open() {
  audio_ = OpenFile("audio.s16le", "wb");
  captions_ = OpenFile("captions.bin", "wb");
  vanc_ = OpenFile("vanc.bin", "wb");
  log_ = OpenFile("frames.log", "wb");
  // Slice files are appended to across layout changes: none left from an
  // earlier run of the folder.
  std::remove((outdir_ + "/video.zrs").c_str());
  for (int k = 0; k < receiver::kMaxSlices; ++k)
    std::remove((outdir_ + "/slice" + std::to_string(k) + ".zrs").c_str());
  return audio_ && captions_ && vanc_ && log_;
}

void FrameOutput::Log(const char* format, ...) {
  if (log_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
}

// The caller must have checked slice against kMaxSlices. Count 0 means a single picture, kept in
// slot 0 as video.zrs.
FILE* FrameOutput::SliceFile(int slice, int slices) {
  if (slices != sliceLayout_) {
    // A stream whose slice count changes gets the files of the new layout;
    // the files of the old one keep what they hold.
    if (sliceLayout_ >= 0) Log("slices %d -> %d\n", sliceLayout_, slices);
    sliceLayout_ = slices;
    for (FILE*& f : slices_) {
      if (f && std::fclose(f) != 0) failed_ = true;
      f = nullptr;
    }
  }
  if (slices_[slice] == nullptr) {
    char name[32];
    if (slices == 0) std::snprintf(name, sizeof name, "video.zrs");
    else std::snprintf(name, sizeof name, "slice%d.zrs", slice);
    // Append mode matters when a layout comes back: going from 0 to 4 slices and back to 0
    // continues the first video.zrs instead of emptying it.
    slices_[slice] = OpenFile(name, "ab");
  }
  return slices_[slice];
}

bool FrameOutput::Write(const FrameType& frame, int channels) {
  bool ok = true;
  if (frame.audioBytes > 0) {
    if (frame.audioBytes > receiver::kPcmAreaBytes) return false;
    if (channels != channels_) {
      Log("audio channels %d\n", channels);
      channels_ = channels;
    }
    ok &= std::fwrite(frame.pcm, 1, size_t(frame.audioBytes), audio_) == size_t(frame.audioBytes);
    audioBytes_ += uint64_t(frame.audioBytes);
  }
  // A caption or VANC count larger than its area is passed over, and the rest of the frame is
  // still written.
  if (frame.captionBytes > 0 && frame.captionBytes <= receiver::kCaptionAreaBytes)
    ok &= std::fwrite(frame.captions, 1, size_t(frame.captionBytes), captions_) == size_t(frame.captionBytes);
  if (frame.vancWords > 0 && frame.vancWords <= receiver::kVancAreaWords) {
    for (int i = 0; i < frame.vancWords; ++i) {
      // Bytes are laid out by hand so the file is little-endian on any host: 0x12345678 is written
      // as 78 56 34 12.
      uint8_t le[4] = {uint8_t(frame.vanc[i]), uint8_t(frame.vanc[i] >> 8), uint8_t(frame.vanc[i] >> 16),
                       uint8_t(frame.vanc[i] >> 24)};
      ok &= std::fwrite(le, 1, 4, vanc_) == 4;
    }
  }
  if (frame.videoBytes > 0) {
    // A count of 0 still has one picture in slices[0]. SliceFile is given the original count,
    // because 0 and 1 lead to different file names.
    int slices = frame.sliceCount > 0 ? frame.sliceCount : 1;
    if (frame.sliceCount < 0 || slices > receiver::kMaxSlices) return false;
    Log("frame %u ts %u slices %d", frames_, frame.videoTimeStamp, frame.sliceCount);
    for (int k = 0; k < slices; ++k) {
      uint32_t length = 0;
      std::memcpy(&length, frame.slices[k], 4);
      // Compared without adding 4 to length, since a length near the 32-bit limit would wrap:
      // 0xFFFFFFFE + 4 is 2 and would pass.
      if (length > uint32_t(receiver::kSliceAreaBytes - 4)) {
        std::fprintf(stderr, "zorl-recv: frame %u slice %d length %u past its area\n", frames_, k, length);
        return false;
      }
      FILE* f = SliceFile(k, frame.sliceCount);
      // The four-byte prefix is written too, so a length of 100 adds 104 bytes and a reader can
      // find where each frame ends.
      ok &= f != nullptr && std::fwrite(frame.slices[k], 1, size_t(length) + 4, f) == size_t(length) + 4;
      Log(" %u", length);
    }
    Log(" audio %d captions %d vanc %d\n", frame.audioBytes, frame.captionBytes, frame.vancWords);
    ++frames_;
  } else if (frame.audioBytes > 0) {
    Log("audio only ts %u audio %d\n", frame.audioTimeStamp, frame.audioBytes);
  }
  if (!ok) failed_ = true;
  return ok;
}

// The end line must go out before the log is closed. Results of fclose count because buffered data
// may fail only then. Pointers are cleared, so the destructor can call this again after an
// explicit Close.
bool FrameOutput::Close() {
  if (log_) Log("end frames %u audio bytes %llu\n", frames_, static_cast<unsigned long long>(audioBytes_));
  for (FILE*& f : slices_) {
    if (f && std::fclose(f) != 0) failed_ = true;
    f = nullptr;
  }
  for (FILE** f : {&audio_, &captions_, &vanc_, &log_}) {
    if (*f && std::fclose(*f) != 0) failed_ = true;
    *f = nullptr;
  }
  return !failed_;
}

}  // namespace zorl::recv
