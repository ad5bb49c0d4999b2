// The decoder thread's picture steps that work on plain buffers (the line
// filter of skipped frames, the field inversion) and the output creation
// and shutdown on their own, without a running thread.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/settings/settings_store.h"
#include "Receiver/display/latency_figures.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_state.h"
#include "tests/receiver/decoder/support/decoder_run_fixture.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

// Checks the picture steps on buffers small enough to work out by hand, then the creation and
// shutdown of the audio and video outputs. The picture tests call FilterSkippedFrameLuma and
// ExchangeFieldLines directly and compare whole lines with expected values. The output tests call
// InitAudioVideoOutput with MemoryMux held, release it, and only then call CloseDecoderThread. One
// of them runs that shutdown with nothing created before it.
struct FilterCase {
  const char* what;
  int w, h;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
};

TEST(SkippedFrameFilter, EvenLinesFarFromTheirNeighboursTakeTheMean) {
  const FilterCase cases[] = {
      // Line 2 between 10 and 31: mean (41 + 1) / 2 = 21 rounded up; 32 is
      // 11 away and is replaced, 31 (10 away) stays.
      {"threshold", 2, 4, {10, 10, 10, 10, 32, 31, 31, 31}, {10, 10, 10, 10, 21, 31, 31, 31}},
      // Line 0 has only line 1 as neighbour: it takes that line's value.
      {"line 0", 3, 2, {200, 50, 51, 40, 40, 40}, {40, 50, 40, 40, 40, 40}},
      // Odd lines are never changed, even when they stand out; line 2 takes
      // (255 + 0 + 1) / 2.
      {"odd lines", 1, 4, {0, 255, 0, 0}, {255, 255, 128, 0}},
      // The last even line of an odd height has only the line above it.
      {"last line", 1, 3, {7, 7, 100}, {7, 7, 7}},
  };
  for (const FilterCase& c : cases) {
    // No expected output contains 0xEE (238), so a pixel the filter fails to write shows up as a
    // mismatch.
    std::vector<uint8_t> out(c.in.size(), 0xEE);
    FilterSkippedFrameLuma(c.in.data(), out.data(), c.w, c.h);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

TEST(FieldInversion, LinesOfTheParityComeFromThePreviousPicture) {
  constexpr int w = 4, h = 6;
  // Each chroma plane has half the width but the full height: 2 x 6 = 12 bytes, half of the 24
  // luma bytes. Chroma lines therefore swap by the same line number as luma lines.
  constexpr size_t luma = w * h, chroma = luma / 2;
  for (int invertFields : {1, 2, 3}) {
    // Only the lowest bit picks the lines: 1 and 3 swap the odd ones, 2 the even ones.
    const int parity = invertFields & 1;
    std::vector<uint8_t> cur(luma + 2 * chroma), prev(luma + 2 * chroma);
    // The current picture holds 0 to 47 and the previous one 100 to 147, so each byte tells which
    // picture it came from.
    std::iota(cur.begin(), cur.end(), 0);
    std::iota(prev.begin(), prev.end(), 100);
    const std::vector<uint8_t> cur0 = cur, prev0 = prev;
    // The previous picture goes in as one pointer, so its planes must lie one after the other,
    // luma first. Both buffers change in place, hence the copies taken above.
    ExchangeFieldLines(cur.data(), cur.data() + luma, cur.data() + luma + chroma, prev.data(), w, h, parity);
    for (int y = 0; y < h; ++y) {
      const bool swapped = (y & 1) == parity;
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        EXPECT_EQ(cur[i], swapped ? prev0[i] : cur0[i]) << invertFields << " luma " << y;
        EXPECT_EQ(prev[i], swapped ? cur0[i] : prev0[i]) << invertFields << " luma " << y;
      }
      for (int x = 0; x < w / 2; ++x) {
        for (size_t plane : {luma, luma + chroma}) {
          const size_t i = plane + size_t(y) * (w / 2) + x;
          EXPECT_EQ(cur[i], swapped ? prev0[i] : cur0[i]) << invertFields << " chroma " << y;
        }
      }
    }
  }
}

class DecoderStartTest : public DecoderRunFixture {};

TEST_F(DecoderStartTest, BufferColourSpaceFollowsTheSliceLayout) {
  struct Row {
    int slices, colorSpace, expected;
  };
  // Among these rows, only four or eight slices with ColorSpace 0 give 0.
  for (const Row& r : {Row{4, 0, 0}, Row{0, 0, 1}, Row{2, 1, 1}, Row{0, 1, 1}, Row{8, 0, 0}}) {
    Enable2Slice = r.slices;
    ColorSpace = r.colorSpace;
    EnterCriticalSection(&MemoryMux);
    EXPECT_EQ(InitAudioVideoOutput(), 0);
    LeaveCriticalSection(&MemoryMux);
    EXPECT_EQ(VideoBufferColorSpace.load(), r.expected) << r.slices << " slices, colour space " << r.colorSpace;
    ASSERT_NE(VideoSubsystem, nullptr);
    ASSERT_NE(AudioSubsystem, nullptr);
    EXPECT_EQ(VideoSubsystemExists.load(), 1);
    // Closing inside the loop lets the next row start without subsystems, so its creation is
    // really tested.
    CloseDecoderThread();
    EXPECT_EQ(VideoSubsystem, nullptr);
    EXPECT_EQ(AudioSubsystem, nullptr);
    EXPECT_EQ(VideoSubsystemExists.load(), 0);
  }
}

TEST_F(DecoderStartTest, OutputCreationConnectsThePanelAndTheLatencyFigure) {
  EnterCriticalSection(&MemoryMux);
  ASSERT_EQ(InitAudioVideoOutput(), 0);
  LeaveCriticalSection(&MemoryMux);
  EXPECT_NE(DisplayOwners.ReadStartImage, nullptr);
  EXPECT_NE(DisplayOwners.LoadImageBMP, nullptr);
  ASSERT_NE(DisplayOwners.AppFolder, nullptr);
  EXPECT_EQ(std::string(DisplayOwners.AppFolder()), std::string(ZORL_PICTURES) + "/");
  // Set after the outputs are made, so the source must read the figure when called and not keep an
  // earlier value.
  CurrentOverallLatency = 1234;
  EXPECT_EQ(OverallLatencySource.load()(), 1234);
  CloseDecoderThread();
}

TEST_F(DecoderStartTest, ADeviceThatCannotOpenFailsTheStart) {
  struct Row {
    const char* key;
    const char* file;
    int expected;
  };
  for (const Row& r : {Row{"VideoOutputFile", "/nonexistent-folder/out.y4m", 1},
                       Row{"AudioOutputFile", "/nonexistent-folder/out.wav", 3}}) {
    // Both paths are cleared for each row; otherwise the bad video path of the first row would
    // still be set when the audio failure is tested.
    SetProfStr("VideoOutputFile", "");
    SetProfStr("AudioOutputFile", "");
    SetProfStr(r.key, r.file);
    EnterCriticalSection(&MemoryMux);
    EXPECT_EQ(InitAudioVideoOutput(), r.expected) << r.key;
    LeaveCriticalSection(&MemoryMux);
    // The shutdown also runs after a failed creation, so it has to cope with outputs that were
    // only partly made.
    CloseDecoderThread();
  }
}

TEST_F(DecoderStartTest, ShutdownWithoutAStartPassesAtOnce) {
  // Nothing was made: no components, no lock, no threads.
  ASSERT_EQ(VideoSubsystem, nullptr);
  StartTicker();
  CloseDecoderThread();
  EXPECT_EQ(VideoSubsystem, nullptr);
  // The shutdown must leave this event in place even though it takes the outputs down.
  EXPECT_NE(OneFrameEvent.load(), nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("DecodeSlice wakeup done"), std::string::npos);
  EXPECT_NE(log.find("Closing Decoder thread and A/V Subsystem closed"), std::string::npos);
}

}  // namespace
}  // namespace zorl::test
