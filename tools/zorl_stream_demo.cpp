// Sends a short synthetic ZOR-L3 stream through the road a receiver takes:
// every frame is cut into packets, the packets are shuffled, one is lost on
// the way, the frames are rebuilt and decoded, and the decoded pictures are
// written to a YUV4MPEG2 file that common players open.
//
// The stream is made by our own test-side writers (there is no encoder yet):
// an intra frame of a drawn picture, then predicted frames that pan it by
// whole-picture motion fields with an empty residual.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/motion_field.h"
#include "Lib/packet/packetizer.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/residual_writer.h"
#include "tests/support/section_builder.h"
#include "Lib/encoder/motion_field_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 176, kHeight = 144;
constexpr int kFrames = 25;
constexpr int kLostFrame = 12;  // one packet of this frame never arrives
constexpr int kPacketSize = 40;

// The intra frame: a drawn picture given by its block averages.
Bytes IntraFrame() {
  zorl::test::ResidualLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.n = 1;
  layout.Resize();
  const int bw = kWidth / 8, bh = kHeight / 8;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const int dx = bx - bw / 2, dy = by - bh / 2;
      const bool disc = dx * dx + dy * dy < 25;
      const bool checker = ((bx / 2) + (by / 2)) % 2 == 0;
      layout.y[by * bw + bx].dc = static_cast<int16_t>(disc ? 220 : (checker ? 40 + 6 * bx : 90 + 4 * by));
    }
  }
  const int cw = kWidth / 16, chh = kHeight / 16;
  for (int by = 0; by < chh; ++by) {
    for (int bx = 0; bx < cw; ++bx) {
      layout.u[by * cw + bx].dc = static_cast<int16_t>(-40 + 8 * bx);
      layout.v[by * cw + bx].dc = static_cast<int16_t>(50 - 9 * by);
    }
  }
  return zorl::test::WriteIFrame(layout).bytes;
}

// A predicted frame moving the whole picture by (dx, dy) half-pels.
Bytes PredictedFrame(_CodecInstanceStruct* writer, int dx, int dy) {
  const int blocks = (kWidth / 8) * (kHeight / 8);
  for (int i = 0; i < blocks; ++i) {
    BlockMotionRecord& r = writer->MotionRecords[i];
    r = BlockMotionRecord{};
    r.VecX = r.Vec2X = static_cast<int16_t>(kZeroVector + dx);
    r.VecY = r.Vec2Y = static_cast<int16_t>(kZeroVector + dy);
  }
  Bytes motion(1 << 16);
  const int32_t n = StoreMV(writer, motion, 0);
  if (n <= 0 || n >= kSectionOverflow) return {};
  motion.resize(static_cast<size_t>(n));
  const Bytes empty_residual = {0x01, 0x80, 0x00, 0x00};
  zorl::test::Append(motion, empty_residual);
  const uint16_t word = zorl::test::HeaderWord(zorl::test::kCodeP, zorl::test::ResolutionIndexOf(kWidth),
                                               zorl::test::ResolutionIndexOf(kHeight));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, motion}}).bytes;
}

void WritePicture(std::FILE* out, const _CodecInstanceStruct* inst) {
  std::fputs("FRAME\n", out);
  std::fwrite(inst->RefY, 1, static_cast<size_t>(kWidth) * kHeight, out);
  std::fwrite(inst->RefU, 1, static_cast<size_t>(kWidth / 2) * (kHeight / 2), out);
  std::fwrite(inst->RefV, 1, static_cast<size_t>(kWidth / 2) * (kHeight / 2), out);
}

uint32_t Checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "zorl-demo.y4m";
  ZorlInitCompressorProcessState();
  zorl::test::DecoderInstance decoder(kWidth, kHeight, 0);
  zorl::test::DecoderInstance writer(kWidth, kHeight, 0);
  if (!decoder.ok() || !writer.ok()) {
    std::fprintf(stderr, "cannot set up a %dx%d decoder\n", kWidth, kHeight);
    return 1;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kWidth, kHeight);

  std::mt19937 rng(2026);
  std::vector<Bytes> buffers(kMaxPacketsPerFrame, Bytes(kPacketSize));
  std::vector<std::span<uint8_t>> views(buffers.begin(), buffers.end());
  std::vector<int32_t> sizes(kMaxPacketsPerFrame);
  Bytes rebuilt(1 << 20);
  int refused = 0, dropped = 0;

  for (int f = 0; f < kFrames; ++f) {
    const Bytes frame = f == 0 ? IntraFrame() : PredictedFrame(writer.get(), (f % 8) < 4 ? 2 : -2, f % 3 == 0 ? 1 : 0);
    if (frame.empty()) {
      std::fprintf(stderr, "frame %d could not be written\n", f);
      return 1;
    }
    const int32_t count = Codec_PacketizeFrame(kPacketSize, frame, views, sizes);
    if (count <= 0) {
      std::fprintf(stderr, "frame %d could not be packetized\n", f);
      return 1;
    }
    std::vector<CodecPacket> received;
    for (int32_t i = 0; i < count; ++i) received.emplace_back(buffers[i].data(), static_cast<size_t>(sizes[i]));
    std::shuffle(received.begin(), received.end(), rng);
    if (f == kLostFrame && received.size() > 1) received.pop_back();

    const int32_t status = Codec_ReassembleFrame(rebuilt, received);
    if (status != kReassembleComplete) ++dropped;
    const int32_t used = CodecDecompressFrame(decoder.get(), rebuilt, 0, nullptr, nullptr, nullptr, 0, 0);
    if (used == 0) ++refused;
    std::printf("frame %2d: %c %6zu bytes in %3d packets -> %-9s decoded %s  picture %08x\n", f, f == 0 ? 'I' : 'P',
                frame.size(), count, status == kReassembleComplete ? "rebuilt" : "dropped (S)",
                used ? "yes" : "REFUSED", Checksum(decoder->RefY, static_cast<size_t>(kWidth) * kHeight));
    WritePicture(out, decoder.get());
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot finish %s\n", path.c_str());
    return 1;
  }
  std::printf("%d frames, %d dropped on the way and shown as repeats, %d refused; pictures in %s\n", kFrames, dropped,
              refused, path.c_str());
  return refused == 0 ? 0 : 1;
}
