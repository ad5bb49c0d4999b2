#include "Receiver/decoder/slice_threads.h"

#include <cstdint>
#include <span>

#include "Lib/common/codec_instance.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/slice_output.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

std::atomic<HANDLE> DecodeSlice[kSliceThreadCount] = {};
std::atomic<int32_t> TerminateDecodeSliceThread[kSliceThreadCount] = {};
std::atomic<HANDLE> DecodeSliceThread[kSliceThreadCount] = {};
uint8_t* DecodeSliceY = nullptr;
uint8_t* DecodeSliceU = nullptr;
uint8_t* DecodeSliceV = nullptr;
std::atomic<int32_t> DecodeSlice_is_direct_422{0};
std::atomic<int32_t> DecodeSliceBusy[kSliceThreadCount] = {};
std::atomic<uint32_t> DecodeSlicePicture{0};
std::atomic<uint32_t> DecodeSliceFinished[kSliceThreadCount] = {};

namespace {

// Handles of ended threads, joined by StopSliceThreads: a thread never
// closes (joins) its own handle.
std::atomic<HANDLE> g_endedThreads[kSliceThreadCount] = {};

// The instance of slice i when it has the size the slice settings give it.
_CodecInstanceStruct* InstanceFor(int i) {
  _CodecInstanceStruct* inst = SliceInstance(i);
  if (!inst) return nullptr;
  int w = 0, h = 0;
  bool fits = false;
  switch (i) {
    case 0:
      if (!pCI1) return nullptr;  // a single picture is decoded by the decoder thread
      w = SliceW0, h = SliceH0;
      break;
    case 1: w = SliceW1, h = SliceH1; break;
    case 2: w = SliceW2, h = SliceH2; break;
    case 3: w = SliceW3, h = SliceH3; break;
    case 4: w = SliceW0, h = SliceH0; break;
    case 5: w = SliceW1, h = SliceH1; break;
    case 6: w = SliceW2, h = SliceH2; break;
    case 7:
      fits = inst->Width == SliceW3 && (inst->Height == SliceH3 || inst->Height == SliceH7);
      return fits ? inst : nullptr;
    default: return nullptr;
  }
  return inst->Width == w && inst->Height == h ? inst : nullptr;
}

DWORD EndSliceThread(int i) {
  PrintLogEcho("d-thread id=%d closed...", i);
  EnterCriticalSection(&DecoderMutex);
  if (HANDLE done = DecodeSliceDone[i].load()) SetEvent(done);
  // The handle is left for the join before it is cleared: the stop waits
  // for the clear, then joins what it finds.
  if (HANDLE self = DecodeSliceThread[i].load()) {
    if (HANDLE older = g_endedThreads[i].exchange(self)) CloseHandle(older);
    DecodeSliceThread[i].store(nullptr);
  }
  LeaveCriticalSection(&DecoderMutex);
  return 0;
}

}  // namespace

DWORD DecoderThreadSlice(void* parameter) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  // Wait until the starter has stored every handle and left the lock.
  EnterCriticalSection(&DecoderMutex);
  LeaveCriticalSection(&DecoderMutex);
  // Processor affinity tags have no counterpart here; the scheduler spreads
  // the eight threads.
  if (TerminateDecodeSliceThread[i].load()) return EndSliceThread(i);
  for (;;) {
    if (StopsSlices(EmergencyExit.load())) break;
    WaitForSingleObject(DecodeSlice[i].load(), INFINITE);
    ResetEvent(DecodeSlice[i].load());
    // Busy before the stop code is read: a decoder thread that sees the
    // stop code and then no busy slice knows none will start.
    DecodeSliceBusy[i].store(1);
    if (TerminateDecodeSliceThread[i].load() || StopsSlices(EmergencyExit.load())) {
      DecodeSliceBusy[i].store(0);
      break;
    }
    const uint32_t picture = DecodeSlicePicture.load();
    if (_CodecInstanceStruct* inst = InstanceFor(i)) {
      ProcessSlice(i, inst, std::span<const uint8_t>(Temp.slices[i], kSliceAreaBytes), DecodeSliceY, DecodeSliceU,
                   DecodeSliceV, DecodeSlice_is_direct_422.load());
    }
    DecodeSliceFinished[i].store(picture);
    DecodeSliceBusy[i].store(0);
    SetEvent(DecodeSliceDone[i].load());
    if (TerminateDecodeSliceThread[i].load()) break;
  }
  return EndSliceThread(i);
}

void WaitForSliceThreadsIdle() {
  for (auto& busy : DecodeSliceBusy) {
    while (busy.load() != 0) Sleep(0);
  }
}

void StartSliceThreads() {
  for (int i = 0; i < kSliceThreadCount; ++i) {
    TerminateDecodeSliceThread[i] = 0;
    if (!DecodeSlice[i].load()) DecodeSlice[i] = CreateEventHandle(nullptr, 0, 0, nullptr);
    if (!DecodeSliceDone[i].load()) DecodeSliceDone[i] = CreateEventHandle(nullptr, 0, 0, nullptr);
    SetEvent(DecodeSliceDone[i].load());
    ResetEvent(DecodeSlice[i].load());
    DecodeSliceThread[i] = CreateThread(nullptr, 0, DecoderThreadSlice, reinterpret_cast<void*>(intptr_t{i}), 0, nullptr);
  }
}

void StopSliceThreads() {
  for (auto& flag : TerminateDecodeSliceThread) flag = 1;
  for (int i = 0; i < kSliceThreadCount; ++i) {
    while (DecodeSliceThread[i].load()) {
      SetEvent(DecodeSlice[i].load());
      Sleep(0);
    }
  }
  PrintLogEcho("DecodeSlice wakeup done\n");
  for (auto& ended : g_endedThreads) {
    if (HANDLE thread = ended.exchange(nullptr)) CloseHandle(thread);
  }
}

}  // namespace zorl::receiver
