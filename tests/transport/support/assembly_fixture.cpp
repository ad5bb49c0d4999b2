/*
 * Runs frame assembly on a small ring owned by the fixture and turns the entries it completes into
 * plain copies that tests can compare. SetUp points the global FrameStack at the ring and zeroes
 * the shared indices, so Pump can step the assembler and act as its consumer on one thread. Copy
 * reads the raw areas of an entry into byte vectors, with FrameWithLength cutting out the slices.
 * MakeTestFrame uses none of that state and builds compressed input from the caller's random
 * generator.
 */
#include "tests/transport/support/assembly_fixture.h"

#include <cstring>

#include "Lib/common/frame_format.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"
#include "tests/support/frame_builder.h"
#include "tests/support/residual_writer.h"
#include "tests/support/section_builder.h"

namespace zorl::transport_test {

using namespace zorl::receiver;

int AssemblyTest::wakeups = 0;

namespace {
constexpr int kRingEntries = 4;
}

void AssemblyTest::SetUp() {
  TransportTest::SetUp();
  ring_ = std::make_unique<FrameType[]>(kRingEntries);
  std::memset(ring_.get(), 0, sizeof(FrameType) * kRingEntries);
  FrameStack = ring_.get();
  FramePrebufferSize = kRingEntries;
  stackWriteIndex = 0;
  stackReadIndex = 0;
  stackFramesAvailable = 0;
  ResetFrameAssembly();
  EndOfVideoFile = 1;
  EmergencyExit = 0;
  m_bQuit = 0;
  Enable2Slice = 0;
  ColorSpace = 0;
  AudioShiftTS = 0;
  wakeups = 0;
  // The lambda captures nothing and reaches the count only because wakeups is static.
  SetWakeDecoderUpForTest([] { ++wakeups; });
}

void AssemblyTest::TearDown() {
  ResetFrameAssembly();
  SetWakeDecoderUpForTest(nullptr);
  // ring_ is freed with the fixture, so the global must not keep pointing into it.
  FrameStack = nullptr;
  FramePrebufferSize = 0;
  EndOfVideoFile = 0;
  EmergencyExit = 0;
  TransportTest::TearDown();
}

Handed AssemblyTest::Copy(const FrameType& e, int slices) {
  Handed h;
  h.sliceCount = e.sliceCount;
  h.slicesReceived = e.slicesReceived;
  h.videoTimeStamp = e.videoTimeStamp;
  h.audioTimeStamp = e.audioTimeStamp;
  h.ancTimeStamp = e.ancTimeStamp;
  h.videoBytes = e.videoBytes;
  // With slices at 0 one area is still read, because a single picture lies in area 0.
  for (int s = 0; s < std::max(slices, 1); ++s) h.slices.push_back(FrameWithLength(e.slices[s]));
  h.pcm.assign(e.pcm, e.pcm + e.audioBytes);
  h.captions.assign(e.captions, e.captions + e.captionBytes);
  h.vanc.assign(e.vanc, e.vanc + e.vancWords);
  return h;
}

std::vector<Handed> AssemblyTest::Pump() {
  std::vector<Handed> out;
  // The guard ends the loop if the assembler stops making progress, so a test fails on its entries
  // and does not hang.
  for (int guard = 0; guard < 1000000; ++guard) {
    // A packet held over for the next entry is still to be taken.
    if (ThreadedIndex == 0 && heldPacketLength == 0) break;
    FrameStackStep();
    // Emptying the ring after each step keeps its four entries free for the next one; the read
    // index goes from 3 back to 0.
    while (stackFramesAvailable > 0) {
      out.push_back(Copy(FrameStack[stackReadIndex], Enable2Slice));
      --stackFramesAvailable;
      stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    }
    // Tested after the drain, so entries completed by the step that raised the stop code are still
    // returned.
    if (EmergencyExit != 0) break;
  }
  return out;
}

wire::Bytes FrameWithLength(const uint8_t* area) {
  uint32_t n = GetLE_INT(area);
  // A length that cannot fit the area counts as 0, which leaves just the four length bytes in the
  // result.
  if (n > uint32_t(kSliceAreaBytes - 4)) n = 0;
  return wire::Bytes(area, area + 4 + n);
}

namespace {

void RandomLevels(test::ResidualLayout& layout, std::mt19937& rng) {
  layout.Resize();
  std::uniform_int_distribution<int> level(-12, 12), pos(1, 63), coin(0, 3);
  for (auto& mb : layout.mb) mb.q = static_cast<uint8_t>(rng() % 16);
  for (auto* plane : {&layout.y, &layout.u, &layout.v}) {
    for (auto& b : *plane) {
      b.dc = static_cast<int16_t>(level(rng) * 4);
      // A position may be drawn twice, in which case the later level replaces the earlier one.
      // Position 0 is left to dc.
      for (int i = 0; i < 3; ++i) b.ac[static_cast<size_t>(pos(rng))] = static_cast<int16_t>(level(rng));
      if (!layout.intra_frame) {
        b.coded = coin(rng) != 0;
        b.intra = coin(rng) == 0;
      }
    }
  }
}

wire::Bytes RandomSection(std::mt19937& rng, size_t n, bool coded) {
  wire::Bytes p(n);
  for (auto& x : p) x = static_cast<uint8_t>(coded ? rng() % 5 : rng());
  return coded ? test::CodedSection(p) : test::RawSection(p);
}

}  // namespace

wire::Bytes MakeTestFrame(bool intra, int width, int height, int chroma, std::mt19937& rng) {
  const int wi = test::ResolutionIndexOf(width), hi = test::ResolutionIndexOf(height);
  test::ResidualLayout layout;
  layout.width = width;
  layout.height = height;
  layout.chroma = chroma;
  layout.intra_frame = intra;
  RandomLevels(layout, rng);
  if (intra) return test::WriteIFrame(layout).bytes;
  std::vector<test::SectionSpec> sections;
  // One byte per 8x8 block: 320x240 gives 40 * 30 = 1200, so sections 16, 17 and 18 carry 1200,
  // 600 and 300 bytes before they are packed.
  const size_t blocks = size_t(width / 8) * size_t(height / 8);
  sections.push_back({16, RandomSection(rng, blocks, true)});
  sections.push_back({17, RandomSection(rng, blocks / 2, false)});
  sections.push_back({18, RandomSection(rng, blocks / 4, true)});
  sections.push_back({19, RandomSection(rng, 8, false)});
  sections.push_back({20, RandomSection(rng, 0, false)});
  for (auto& s : test::WriteResidualSections(layout)) sections.push_back(std::move(s));
  return test::BuildFrame(test::HeaderWord(test::kCodeP, wi, hi), sections).bytes;
}

}  // namespace zorl::transport_test
