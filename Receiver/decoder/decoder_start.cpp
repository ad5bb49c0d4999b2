// Output creation, the start of the slice threads and the decoder thread,
// and their stop at shutdown.
#include "Receiver/decoder/decoder_start.h"

#include <algorithm>
#include <string>

#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/decoder_thread.h"
#include "Receiver/decoder/slice_threads.h"
#include "Receiver/decoder/standby_picture.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/output/devices/output_devices.h"
#include "Receiver/output/devices/transport_link.h"
#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

CVideoOutputComponent* VideoSubsystem = nullptr;
CAudioOutputComponent* AudioSubsystem = nullptr;
std::atomic<HANDLE> DT{nullptr};

namespace {

const char* PictureFolder() {
  static std::string folder;
  folder = AppFolder();
  return folder.c_str();
}

void StartStartupWatchdog() { StartWatchDogThread(); }

int OverallLatency() { return CurrentOverallLatency.load(); }

bool DecoderToldToStop() { return TerminateMainDecoder.load() != 0; }

// What the panel and the acknowledgements call into, now that their owners
// exist.
void InstallOwnerHooks() {
  DisplayOwners.StartWatchDogThread = StartStartupWatchdog;
  DisplayOwners.LoadImageBMP = LoadImageBMP;
  DisplayOwners.ReadStartImage = ReadStartImage;
  DisplayOwners.AppFolder = PictureFolder;
  OverallLatencySource = OverallLatency;
  SetDecoderStopRequestedHook(DecoderToldToStop);
  SetRunFailedHook(MarkRunFailed);
}

void CreateLockAndEvent() {
  if (!OneFrameEvent.load()) {
    OneFrameEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    if (!DecoderMutex) InitializeCriticalSection(&DecoderMutex);
  }
}

void WakeSliceWaiters() {
  for (auto& done : DecodeSliceDone) {
    if (HANDLE event = done.load()) SetEvent(event);
  }
}

}  // namespace

int InitAudioVideoOutput() {
  VideoBufferColorSpace = (Enable2Slice <= 0 || ColorSpace != 0) ? 1 : 0;
  PrintLogEcho(">>>>>>>>> InvertFields=%d VideoBufferColorSpace=%d Enable2Slice=%d\n", InvertFields,
               VideoBufferColorSpace.load(), Enable2Slice.load());
  CreateLockAndEvent();
  // Start-up calls this under MemoryMux before any decoder thread exists;
  // DecoderMutex is not taken here, since every other path takes it before
  // MemoryMux and the reverse order would be a deadlock in waiting.
  VideoSubsystem = NewVideoOutput();
  AudioSubsystem = NewAudioOutput();
  InstallOwnerHooks();
  LinkOutputsToTransport(VideoSubsystem, AudioSubsystem);
  // A configured device that cannot open ends the start: the caller prints
  // the hardware error texts.
  if (InitConfiguredVideoOutput(VideoSubsystem, W, H, isPAL, VideoBufferColorSpace) != 0) return 1;
  if (StartConfiguredAudioOutput(AudioSubsystem) != 0) return 3;
  return 0;
}

int StartDecoderThread() {
  CreateLockAndEvent();
  EnterCriticalSection(&DecoderMutex);
  EmergencyExit = 0;
  TerminateMainDecoder = 0;
  totalFrameLoss = 0;
  stackFramesAvailable = 0;
  stackReadIndex = 0;
  stackWriteIndex = 0;
  StartSliceThreads();
  DT = CreateThread(nullptr, 0, DecoderThread, nullptr, 0, nullptr);
  LeaveCriticalSection(&DecoderMutex);
  return 0;
}

void CloseDecoderThread() {
  PrintLogEcho("Closing Decoder thread and A/V Subsystem....");
  TerminateMainDecoder = 1;
  PrintLogEcho("WakeDecoderUp\n");
  WakeSliceWaiters();
  PrintLogEcho("WakeDecoderUp - done, TerminateMainDecoder=%d", TerminateMainDecoder.load());
  // On the decoder thread itself (a shutdown begun by it) there is no
  // other decoder thread to wait for.
  while (DT.load() != nullptr && !IsDecoderThread()) {
    if (CVideoOutputComponent* video = VideoSubsystem; video && video->SlotFreedEvent) SetEvent(video->SlotFreedEvent);
    WakeSliceWaiters();
    Sleep(0);
  }
  if (HANDLE ended = TakeEndedDecoderThread()) CloseHandle(ended);
  PrintLogEcho("Main Decoder thread closed....\n");
  PrintLogEcho("WakeDecoderUp\n");
  WakeSliceWaiters();
  PrintLogEcho("WakeDecoderUp - done again, TerminateMainDecoder=%d", TerminateMainDecoder.load());
  StopSliceThreads();
  CreateLockAndEvent();
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  TerminateMainDecoder = 1;
  PrintLogEcho("Closing A/V System \n");

  EnterCriticalSection(&DecoderMutex);
  EnterCriticalSection(&MemoryMux);
  LinkOutputsToTransport(nullptr, nullptr);
  if (AudioSubsystem) {
    PrintLogEcho("Stopping AudioSubsystem\n");
    AudioSubsystem->Close();
  }
  if (VideoSubsystem) {
    PrintLogEcho("Stopping VideoSubsystem\n");
    VideoSubsystem->Close();
  }
  if (AudioSubsystem) {
    PrintLogEcho("Closing AudioSubsystem\n");
    delete AudioSubsystem;
    AudioSubsystem = nullptr;
  }
  if (VideoSubsystem) {
    PrintLogEcho("Closing VideoSubsystem\n");
    delete VideoSubsystem;
    VideoSubsystem = nullptr;
  }
  LeaveCriticalSection(&MemoryMux);
  LeaveCriticalSection(&DecoderMutex);

  CheckFreeBanners();
  PrintLogEcho("Closing Decoder thread and A/V Subsystem closed \n");
  StopWatchDog2();
  if (HANDLE watchdog = TakeEndWatchdog()) CloseHandle(watchdog);
}

}  // namespace zorl::receiver
