// Surroundings of a test of the receiver's decoding engine: fresh settings,
// a fresh current folder with the log open, the locks the decoder takes,
// the picture geometry and stop code at their first values; the instances,
// the slice threads and the picture buffers released at the end. The test
// plays the decoder thread's part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/services/support/log_fixture.h"

namespace zorl::test {

class DecoderFixture : public LogFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets W, H, Enable2Slice, ColorSpace and every slice size to w x sliceH
  // (all eight), and stores "Enable2Slice".
  static void SetLayout(int w, int h, int slices, int sliceW, int sliceH, int colorSpace = 0);

  // Starts the eight slice threads as the decoder start does.
  void StartThreads();
  // The sliced decode step of the decoder thread: publish the destination,
  // start all eight slices, wait for all eight (leaving early on a stop
  // code), then rotate the pictures of the chained instances. False when it
  // left on a stop code. MemoryMux is released before DecoderMutex is
  // retaken (see the .cpp).
  static bool DecodeSlicedPicture(uint8_t* y, uint8_t* u, uint8_t* v, int packedMode);

  bool threadsStarted_ = false;
};

// Slice area i of the working frame: the frame (its 4-byte length first)
// copied in; an empty span stores length 0.
void PutSlice(int i, std::span<const uint8_t> frame);

// A frame of a stream: its 4-byte length first.
using StreamFrame = std::vector<uint8_t>;
std::vector<StreamFrame> SplitStream(const std::vector<uint8_t>& stream);

// A header-only frame of w x h (type I): what the size check reads.
StreamFrame HeaderFrame(int w, int h, int bodyBytes = 16);

}  // namespace zorl::test
