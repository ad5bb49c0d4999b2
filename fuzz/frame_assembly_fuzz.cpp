// Sequences of video packets whose QV_RTP and CodecPacketHeader fields are
// arbitrary (types of every slice layout and chroma format, frame lengths,
// frame numbers, packet counts and indices), with captions, VANC and other
// types among them, through the packet buffer into a small frame ring.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Lib/packet/packetizer.h"
#include "Services/log/log_output.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

namespace {

// Reading past the end returns 0 and leaves pos_ alone, so an input that stops in the middle of a
// packet still gives every field a value, and empty() then ends the packet loop.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Word() { return Byte() | (Byte() << 8); }
  uint32_t Long() { return Word() | (Word() << 16); }
  // Clamps n to what is left, so the result can be shorter than asked.
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> b(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return b;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr uint8_t kTypes[] = {0x32, 0x33, 0x40, 0x41, 0x42, 0x43, 0x44, 0x47, 0x48, 0x49, 0x4A, 0x4B,
                              0x50, 0x53, 0x57, 0x58, 0x5F, 0x21, 0x22, 0xA0, 0xFF, 0xEC, 0xFC, 0x60};
constexpr int kRing = 3;
constexpr int kSlices[] = {0, 2, 4, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initializer runs on the first input only. The harness never clears the frames again, so
  // only the indices and counters below start afresh for each input.
  static FrameType* ring = [] {
    setenv("ZORL_PREFS", "/tmp/zorl_fuzz_frame_assembly_prefs", 1);
    CreateTransportLocksForTest();
    FEC_Transport_Init();
    LogLevel = 2;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    auto* r = static_cast<FrameType*>(std::calloc(kRing, sizeof(FrameType)));
    if (!r) std::abort();
    return r;
  }();
  Input in(data, size);
  // The harness holds R_THREAD for the reset and for each added packet, but calls FrameStackStep
  // without it.
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  ResetFrameAssembly();
  FrameStack = ring;
  FramePrebufferSize = kRing;
  stackWriteIndex = 0;
  stackReadIndex = 0;
  stackFramesAvailable = 0;
  Last_Decoded_Time_Stamp = 0;
  Last_Decoded_Time_Stamp_Audio = 0;
  LastSeqRead = -1;
  EndOfVideoFile = 1;
  NETWORK_JITTER = 2;
  EmergencyExit = 0;
  uint32_t shape = in.Byte();
  // Bits 0-1 pick the slice layout, bit 2 the colour space, bit 3 FEC_SIZE: 0x0E gives
  // Enable2Slice 4 and both others 1.
  Enable2Slice = kSlices[shape & 3];
  ColorSpace = int(shape >> 2) & 1;
  FEC_SIZE = int(shape >> 3) & 1;

  uint16_t seq = uint16_t(in.Word());
  uint32_t timestamp = in.Long();
  while (!in.empty()) {
    uint32_t control = in.Byte();
    QV_RTP h{};
    h.SequenceNumber = seq;
    // Bit 7 of control leaves a gap of 0 to 3 numbers, and the cast wraps: 65535 with a gap of 2
    // is followed by 2.
    seq = uint16_t(seq + 1 + ((control & 0x80) ? in.Byte() % 4 : 0));
    h.StreamID = 1;
    h.PayloadType = kTypes[in.Byte() % sizeof kTypes];
    // Without bit 6 the packet keeps the previous timestamp, so runs of packets can share one.
    if (control & 0x40) timestamp += in.Byte();
    h.TimeStamp = timestamp;
    // The low six bits times 1 to 30 give the bytes after the header, at most 63 * 30 = 1890. Bit
    // 5 also selects the full 32-bit frame length, so such lengths come only with at least 32
    // bytes of body.
    std::vector<uint8_t> payload(kPacketHeaderSize + (control & 0x3F) * (1 + in.Byte() % 30), 0);
    // A CodecPacketHeader whose fields come from the input, in small ranges
    // so that packets of one frame meet.
    uint32_t frameLength = (control & 0x20) ? in.Long() : 7 + in.Word();
    std::memcpy(payload.data() + kPacketFrameLength, &frameLength, 4);
    payload[0] = 0xD7;
    payload[1] = uint8_t(in.Byte());
    payload[kPacketSequence] = uint8_t(in.Byte() % 8);
    payload[kPacketCount] = uint8_t(in.Byte() % 6);
    payload[kPacketIndex] = uint8_t(in.Byte() % 6);
    // When the input runs short, the tail of the payload keeps its zeros.
    std::vector<uint8_t> rest = in.Bytes(payload.size() - kPacketHeaderSize);
    std::copy(rest.begin(), rest.end(), payload.begin() + kPacketHeaderSize);
    if (payload.size() > size_t(kMaxPayloadBytes)) payload.resize(size_t(kMaxPayloadBytes));
    EnterCriticalSection(&R_THREAD);
    AddPacket2ThreadBuffer(h, payload, {}, int(payload.size()), 0);
    LeaveCriticalSection(&R_THREAD);
  }
  // The guard bounds the drain even if a step leaves ThreadedIndex unchanged.
  for (int guard = 0; ThreadedIndex > 0 && EmergencyExit == 0 && guard < 100000; ++guard) {
    FrameStackStep();
    // Plays the consumer: drops each finished frame unread and moves the read index round the ring
    // (2 goes to 0), so no frame is left waiting before the next step.
    while (stackFramesAvailable > 0) {
      --stackFramesAvailable;
      stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    }
  }
  return 0;
}
