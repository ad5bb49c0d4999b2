/*
 * Puts the receiver's global state at known values before each test and plays the decoder thread's
 * part in a sliced decode. A sliced test needs the threads running and its frames stored with
 * PutSlice before it calls DecodeSlicedPicture, which starts the slices and waits for them through
 * events. The remaining functions split a stream into length-prefixed frames or build one that has
 * just a header.
 */
#include "tests/receiver/decoder/support/decoder_fixture.h"

#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/slice_threads.h"
#include "Receiver/decoder/standby_picture.h"
#include "Services/settings/settings_store.h"
#include "Transport/transport_state.h"

namespace zorl::test {

using namespace zorl::receiver;

void DecoderFixture::SetUp() {
  LogFixture::SetUp();
  OpenLog(1);
  CreateTransportLocksForTest();
  // Made once and kept for later tests in the process, as TearDown does not delete it.
  if (!DecoderMutex) InitializeCriticalSection(&DecoderMutex);
  EmergencyExit = 0;
  SetWakeDecoderUpForTest(nullptr);
  VideoBufferColorSpace = 0;
  is10bitsVideo = 0;
  isPAL = 0;
  FPS = 25.0;
  SetLayout(720, 480, 0, 720, 480);
  std::memset(&Temp.slices, 0, sizeof(Temp.slices));
  Temp.videoBytes = 0;
  FailCodecBlockAllocationForTest(-1);
}

void DecoderFixture::TearDown() {
  // The threads end first, while the codec instances and picture buffers released next still
  // exist.
  if (threadsStarted_) StopSliceThreads();
  CloseCodec();
  CheckFreeBanners();
  FailCodecBlockAllocationForTest(-1);
  EmergencyExit = 0;
  LogFixture::TearDown();
}

void DecoderFixture::SetLayout(int w, int h, int slices, int sliceW, int sliceH, int colorSpace) {
  W = w;
  H = h;
  Enable2Slice = slices;
  ColorSpace = colorSpace;
  for (int* sw : {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7}) *sw = sliceW;
  for (int* sh : {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7}) *sh = sliceH;
  // The stored setting is kept equal to the global, so code that reads either one sees the same
  // slice count.
  SetProfInt("Enable2Slice", slices);
}

void DecoderFixture::StartThreads() {
  EnterCriticalSection(&DecoderMutex);
  StartSliceThreads();
  LeaveCriticalSection(&DecoderMutex);
  threadsStarted_ = true;
}

bool DecoderFixture::DecodeSlicedPicture(uint8_t* y, uint8_t* u, uint8_t* v, int packedMode) {
  EnterCriticalSection(&DecoderMutex);
  EnterCriticalSection(&MemoryMux);
  DecodeSliceY = y;
  DecodeSliceU = u;
  DecodeSliceV = v;
  DecodeSlice_is_direct_422 = packedMode;
  // All done events are cleared before any slice starts. Clearing one after its start could wipe
  // out the signal of a quick slice, and the wait below would never end.
  for (int i = 0; i < kSliceThreadCount; ++i) ResetEvent(DecodeSliceDone[i].load());
  for (int i = 0; i < kSliceThreadCount; ++i) SetEvent(DecodeSlice[i].load());
  LeaveCriticalSection(&DecoderMutex);
  for (int i = 0; i < kSliceThreadCount; ++i) {
    WaitForSingleObject(DecodeSliceDone[i].load(), INFINITE);
    // Checked after every wait, so a stop code ends the call without swapping frames in any
    // instance.
    if (EmergencyExit.load() != 0) {
      LeaveCriticalSection(&MemoryMux);
      return false;
    }
  }
  // MemoryMux goes before DecoderMutex is taken again: retaking
  // DecoderMutex while holding MemoryMux reverses the order in which the
  // two were taken above, which ThreadSanitizer reports as a possible
  // deadlock.
  LeaveCriticalSection(&MemoryMux);
  EnterCriticalSection(&DecoderMutex);
  CodecSwapFramesDecoder(pCI);
  CodecSwapFramesDecoder(pCI1);
  // The first two instances are swapped for every layout: Enable2Slice 2 swaps two, 4 swaps four
  // and 8 all eight.
  if (Enable2Slice > 3) {
    CodecSwapFramesDecoder(pCI2);
    CodecSwapFramesDecoder(pCI3);
  }
  if (Enable2Slice > 7) {
    for (auto* inst : {pCI4, pCI5, pCI6, pCI7}) CodecSwapFramesDecoder(inst);
  }
  LeaveCriticalSection(&DecoderMutex);
  return true;
}

void PutSlice(int i, std::span<const uint8_t> frame) {
  // The length is cleared first, so an empty span leaves no old frame behind; a frame longer than
  // the area is cut to kSliceAreaBytes.
  std::memset(Temp.slices[i], 0, 4);
  if (!frame.empty()) std::memcpy(Temp.slices[i], frame.data(), std::min<size_t>(frame.size(), kSliceAreaBytes));
}

std::vector<StreamFrame> SplitStream(const std::vector<uint8_t>& stream) {
  std::vector<StreamFrame> frames;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const uint32_t n = uint32_t{stream[at]} | uint32_t{stream[at + 1]} << 8 | uint32_t{stream[at + 2]} << 16 |
                       uint32_t{stream[at + 3]} << 24;
    // A frame whose length runs past the end stops the split and is left out, as are fewer than 4
    // closing bytes.
    if (at + 4 + n > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  return frames;
}

StreamFrame HeaderFrame(int w, int h, int bodyBytes) {
  // 4 length bytes, 3 header bytes and the body: the default body of 16 gives 23 bytes with 19 in
  // the length field.
  StreamFrame f(static_cast<size_t>(4 + 3 + bodyBytes), 0);
  StoreSize(f.data(), static_cast<uint32_t>(3 + bodyBytes));
  CodecSaveHeader(std::span<uint8_t>(f).subspan(4), kFrameI, w, h, 0);
  return f;
}

}  // namespace zorl::test
