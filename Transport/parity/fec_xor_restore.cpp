// The XOR restorer: one parity packet per group of n data packets, holding
// the XOR of their serialised forms; with exactly one packet missing, the
// XOR of the parity and the n - 1 present packets is the missing packet.
#include <cstring>

#include "Lib/common/frame_format.h"
#include "Transport/parity/fec_group.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

bool IsInParityGroup(int seq, int first, int count) {
  seq &= 0xFFFF;
  first &= 0xFFFF;
  if (count <= 0) return false;
  if (seq == first) return true;
  return CompareSeqLess(first, seq) && CompareSeqLess(seq, (first + count) & 0xFFFF);
}

int SerialiseEntry(int i, std::span<uint8_t> out) {
  int length = ThreadedPacketSize[i];
  PutLE_QV_RTP(ThreadedPacketHeader[i], out);
  std::memcpy(out.data() + kQvRtpHeaderSize, ThreadedPacket[i], size_t(length));
  return length + kQvRtpHeaderSize;
}

uint8_t* FEC_P_Restore(std::span<uint8_t> accumulator, std::span<const uint8_t> bytes) {
  if (accumulator.size() < 5 || bytes.size() > accumulator.size() - 5) return nullptr;
  uint8_t* image = accumulator.data() + 5;
  for (size_t i = 0; i < bytes.size(); ++i) image[i] ^= bytes[i];
  return image;
}

int CheckPerformFEC_P(int b, std::span<uint8_t> parity) {
  if (parity.size() < 5) return 0;
  int first = GetLE_WORD(&parity[0]);
  int n = parity[2];
  uint32_t x = GetLE_WORD(&parity[3]);
  FEC_P_Enable = 1;
  if (first == No_Need_To_RestoreSeq) return 0;
  const size_t imageBytes = parity.size() - 5;
  int present = 0;
  bool fits = true;
  for (int i = 0; i < b; ++i) {
    if (!IsInParityGroup(ThreadedPacketHeader[i].SequenceNumber, first, n)) continue;
    ++present;
    uint32_t serialised = uint32_t(ThreadedPacketSize[i]) + kQvRtpHeaderSize;
    x ^= serialised;
    if (serialised > imageBytes) fits = false;
  }
  if (present >= n) {
    No_Need_To_RestoreSeq = first;
    return 0;
  }
  if (n - present > 1) return 0;
  // A damaged or foreign parity packet: the rebuilt packet would not be a
  // packet, or the image is too short for what it claims to cover.
  if (x < uint32_t(kQvRtpHeaderSize) || x > uint32_t(kMaxPacketBytes) || x > imageBytes || !fits) return 0;
  uint8_t serialised[kMaxPacketBytes];
  for (int i = 0; i < b; ++i) {
    if (!IsInParityGroup(ThreadedPacketHeader[i].SequenceNumber, first, n)) continue;
    int length = SerialiseEntry(i, serialised);
    FEC_P_Restore(parity, std::span<const uint8_t>(serialised, size_t(length)));
  }
  No_Need_To_RestoreSeq = first;
  std::span<const uint8_t> image = parity.subspan(5, x);
  QV_RTP header{};
  GetLE_QV_RTP(header, image);
  AddPacket2ThreadBuffer(header, image.subspan(kQvRtpHeaderSize), {}, int(x) - kQvRtpHeaderSize, 1);
  return 1;
}

}  // namespace zorl::receiver
