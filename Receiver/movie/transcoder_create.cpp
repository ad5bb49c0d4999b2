// TC_CheckCreate: the movie file, its video track and the image description.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Receiver/movie/movie_descriptions.h"
#include "Receiver/movie/transcoder.h"
#include "Receiver/movie/transcoder_state.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

void LogQuickTimeMissing() {
  const std::string bang(53, '!');
  PrintLogEcho("%s\n", bang.c_str());
  PrintLogEcho("Cannot initialize Quicktime. \n");
  PrintLogEcho("Please make sure Quicktime is installed. \n");
  PrintLogEcho("For help, contact the support desk of your ZOR-L3 receiver's supplier. \n");
  PrintLogEcho("%s\n", bang.c_str());
}

// The file specification of the movie at path, made without creating anything: the
// folder must exist, and the name is taken as given. A movie file that
// cannot be made there is refused later by CreateMovieFile.
bool MovieFileSpec(const char* path, FSSpec* spec) {
  const std::string p(path);
  if (p.empty() || p.back() == '/') return false;
  // "clips/a.mov" splits into "clips" and "a.mov", "/a.mov" into "/" and "a.mov", and a bare
  // "a.mov" takes the current folder.
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  FSRef ref;
  Boolean isDirectory = 0;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, &isDirectory) != noErr || !isDirectory) {
    return false;
  }
  // The root already ends in a slash, so none is added there; otherwise the result would be
  // "//a.mov".
  const std::string full = std::string(ref.path) + (std::strcmp(ref.path, "/") == 0 ? "" : "/") + name;
  // A length equal to the capacity is refused too, since the terminating null needs the last byte.
  if (full.size() >= sizeof(spec->path)) return false;
  std::memset(spec, 0, sizeof(*spec));
  std::memcpy(spec->path, full.c_str(), full.size() + 1);
  return true;
}

// The common way out of TC_CheckCreate on failure. It leaves mf null, so later sample calls return
// 0 and TC_Close finds no movie to finish.
int CreateFailed(const char* why, const char* path, OSErr err) {
  PrintLogEcho("Transcoder: cannot make the movie %s: %s (error %d)\n", path, why, int(err));
  if (mf) {
    delete mf;  // an unfinished movie file leaves nothing at the path
    mf = nullptr;
  }
  TC_StopRunFailed();
  return -1;
}

}  // namespace

int TC_CheckCreate(const char* path) {
  // Tested before any state is reset, so a second call cannot disturb the clocks of a running
  // movie.
  if (mf) return 1;
  if (!path) path = "";
  struct stat st{};
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
    // Replaced by the finished movie, never before.
    PrintLogEcho("File %s is prsent. removing!\n", path);
  }

  // AdjustRes and the copies share one hold of the lock, so size, slice count and rate belong
  // together. The code below uses the copies and does not need the lock during the file calls.
  EnterCriticalSection(&MemoryMux);
  AdjustRes();
  const int w = W, h = H, useOrg = UseOrgSize, orgW = fW, orgH = fH;
  const int slices = Enable2Slice, colorSpace = ColorSpace;
  // Timed by the stream's own rate: FPS is normalised for the displays
  // (25 or 29.97 for every standard-definition picture).
  const double fps = MovieFrameRate(InputStandard, FPS);
  LeaveCriticalSection(&MemoryMux);

  QT_Video_skipped = 0;
  if (Transcoder_SkipFrames != 0) {
    PrintLogEcho("Skip %d Frams enabled !!!!!!!!\n", Transcoder_SkipFrames);
    // While this is 0, TC_AddAudioSample refuses sound as well; TC_AddVideoSample sets it to 1 at
    // the first frame it accepts. That call applies both the skip count and the I-frame wait when
    // both are set.
    QT_Video_started = 0;
  } else if (Transcoder_WaitForIFRAME) {
    PrintLogEcho("Wait for I-Frame enabled !!!!!!!!\n");
    QT_Video_started = 0;
  } else {
    QT_Video_started = 1;
  }

  PrintLogEcho("TC_CheckCreate\n");
  if (!InitVideo()) {
    LogQuickTimeMissing();
    return CreateFailed("the Movie Toolbox cannot be started", path, GetMoviesError());
  }
  // At 25 frames per second the scale is 250000, so a frame lasts 10000 ticks and fractional rates
  // lose little to rounding. A scale of zero or less is refused because TC_AddVideoSample divides
  // by the rate.
  const int32_t timeScale = int32_t(fps * 10000);
  if (timeScale <= 0) return CreateFailed("no frame rate", path, paramErr);

  // Assigned to mf before the checks that follow, so CreateFailed can delete it on each of their
  // failures.
  mf = new CMovieFile(path);
  if (!MovieFileSpec(path, &mf->fileSpec)) return CreateFailed("no such folder, or not a file name", path, dirNFErr);

  DisplaySize size = MovieDisplaySize(w, h);
  if (useOrg) size = {orgW, orgH};
  // Bounds and time scale must be in place before CreateVideoTrack, which takes the track size and
  // media scale from them. Top and left stay 0.
  mf->bounds[2] = int16_t(size.height);
  mf->bounds[3] = int16_t(size.width);
  mf->videoTimeScale = timeScale;
  tc_run.fps = fps;

  OSErr err = CreateMovieFile(mf);
  if (err != noErr) return CreateFailed("the movie file cannot be created", path, err);
  err = CreateVideoTrack(mf);
  if (err != noErr) return CreateFailed("the video track cannot be made", path, err);

  StdOutPrint("Transcoder: AudioSamplingRate=%d videoMediaTimeScale=%d\n", AudioSamplingRate.load(), mf->videoTimeScale);
  PrintLogEcho("Video output size is set to %dx%d\n", size.width, size.height);

  // An existing description is kept. TC_AddVideoSample later sets the width from each frame, but
  // the height just for unsliced streams, so a sliced movie keeps the height given here.
  if (!imparam) {
    imparam = AllocHandle(kDescriptionHandleSize);
    if (!imparam) return CreateFailed("no memory for the image description", path, memFullErr);
    const char* name = MovieCodecName(slices);
    FillImageDescription(imparam, MovieCodecType(slices, colorSpace), name, size.width, size.height);
    StdOutPrint("Codec name %s\n", name);
  }

  // -1 tells TC_AddVideoSample that no sample exists yet: it then takes the frame's timestamp as
  // the stream's start and adds it to both clocks, which therefore begin at 0.
  tc_last_video = -1.0;
  tc_video_time = tc_audio_time = 0.0;
  prev_audio_samples = tc_frame_counter = tc_need_correct_audio = 0;
  // Size 0 means no skipped frame is stored for that slice, so a missing slice is built from the
  // configured slice geometry.
  for (int32_t& sz : QT_SLICE_SZ) sz = 0;
  QT_SLICES = 0;
  return 0;
}

}  // namespace zorl::receiver
