// Which picture a pass shows: the decoded one, or the banner (standby
// picture, audio-only picture, pattern) when the stream brings none for a
// while, carries only sound, or a pattern is forced; or a pattern the
// device draws itself.
#include <algorithm>

#include "Lib/common/kernel_slots.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/decoder_thread.h"
#include "Receiver/decoder/standby_picture.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

// Without pictures for this long the idle loop waits a tick a pass.
constexpr uint32_t kIdlePacingMs = 500;
constexpr uint32_t kMinStandbyDelayMs = 300;
// A forced pattern is held back this long after the pictures stopped.
constexpr uint32_t kPatternHoldMs = 51;

// Pictures the output has sent (its output thread counts them).
int FramesSentByOutput() {
  CVideoOutputComponent* video = VideoSubsystem;
  if (video == nullptr) return 0;
  video->EnterLock();
  const int sent = video->FramesSent;
  video->LeaveLock();
  return sent;
}

void BannerGeometryLog(const char* text) {
  const int mode = VideoSubsystem ? VideoSubsystem->Direct422Mode : 0;
  PrintLogEcho(text, mode, mode, int(W), int(H), VideoBufferColorSpace.load(), Enable2Slice.load());
}

}  // namespace

void ReloadBanners(DecoderRun& run) {
  CheckFreeBanners();
  run.bannerColorSpace = VideoBufferColorSpace;
  run.bannerW = W;
  run.bannerH = H;
  CheckAllocBanners();
  ReadStartImage();
}

namespace {

void ShowBanner(DecoderRun& run, PassPicture& pic) {
  if (run.bannerColorSpace != VideoBufferColorSpace || run.bannerW != W || run.bannerH != H) {
    BannerGeometryLog(
        "RELOAD BANNER: is_direct_422=%d, VO->Direct422Mode=%d W=%d, H=%d ColorSpace=%d Enable2Slice=%d\n");
    ReloadBanners(run);
  }
  pic.banner = true;
  CVideoOutputComponent* video = VideoSubsystem;
  if (video != nullptr && video->Direct422Mode == 2) {
    if (pic.slot == nullptr) pic.slot = ReserveFrameSlot();
    if (pic.slot == nullptr) return;
    pic.Y = pic.slot;
    pic.U = pic.V = nullptr;
    pic.width = W;
    pic.height = H;
    if (run.bannerW == video->iW && run.bannerH == video->iH && BannerYUV != nullptr) {
      const size_t luma = size_t(W) * size_t(H);
      const uint8_t* u = BannerYUV + luma;
      const uint8_t* v = u + (VideoBufferColorSpace ? luma / 2 : luma / 4);
      (VideoBufferColorSpace ? YUV422ToUYVY : YUV420ToUYVY)(BannerYUV, u, v, pic.slot, W, H, W, H, 2 * W);
    } else {
      BannerGeometryLog(
          "BANNER COLORSPACE ERROR, IGNORING!: is_direct_422=%d, VO->Direct422Mode=%d W=%d, H=%d ColorSpace=%d "
          "Enable2Slice=%d\n");
    }
    return;
  }
  if (BannerYUV == nullptr) return;
  // A slot a sliced decode filled is not shown.
  ReturnFrameSlot(pic);
  const size_t luma = size_t(W) * size_t(H);
  pic.Y = BannerYUV;
  pic.U = BannerYUV + luma;
  pic.V = pic.U + (VideoBufferColorSpace ? luma / 2 : luma / 4);
  pic.width = W;
  pic.height = H;
}

}  // namespace

void ChoosePicture(DecoderRun& run, PassPicture& pic) {
  const bool hasVideo = Temp.videoBytes != 0;
  bool banner = Tag_ABN != 0;

  const int audioOnly = Tag_AudioOnly;
  if (audioOnly && (hasVideo || !run.lastAudioOnly)) banner = true;
  if (audioOnly != run.lastAudioOnly) ReadStartImage();
  run.lastAudioOnly = audioOnly;

  if (!hasVideo) {
    if (NoVideoCounter == 0) NoVideoCounter = timeGetTime();
    if (timeGetTime() - NoVideoCounter > kIdlePacingMs) TickOutsideLock(run);
    const uint32_t delay = std::max<uint32_t>(uint32_t(std::max(StandbyDelayTimeSec, 0)) * 1000, kMinStandbyDelayMs);
    if (EnableStandByImage && timeGetTime() - NoVideoCounter > delay) {
      ++run.standbyPasses;
      if (FramesSentByOutput() != 0) NoVideoCounter = 0;
      Temp.videoTimeStamp = 0;
      banner = true;
    } else if (run.standbyPasses != 0) {
      banner = true;
      run.standbyPasses = 0;
    }
  } else {
    NoVideoCounter = 0;
  }

  CVideoOutputComponent* video = VideoSubsystem;
  if (video != nullptr && video->CanDoTestPattern(-1) != 0) {
    video->DoTestPattern(ForcePattern != 0 ? ForcePattern - 100 : 0);
  } else if (ForcePattern != 0) {
    const bool holding = !hasVideo && timeGetTime() - NoVideoCounter < kPatternHoldMs;
    if (holding) {
      if (ForcePattern == -1 && banner) ForcePattern = 0;
    } else {
      banner = true;
      if (ForcePattern == -1) ForcePattern = 0;
    }
  }
  if (banner) ShowBanner(run, pic);
}

}  // namespace zorl::receiver
