/*
 * Predicts the acknowledgements of the wrappers sent and compares the received ones with them.
 * Sent must run for each wrapper in send order, and before its answer can arrive, because it
 * records the number list as it stands at that moment. Check then looks the answer up by the
 * wrapper number in its first two bytes and accepts it when one recorded form fits.
 */
#include "tools/zorl_send/ack_check.h"

#include <algorithm>
#include <cstdio>

namespace zorl::send {

void AckCheck::Sent(std::span<const uint8_t> head, bool metadata, bool asksAck) {
  uint16_t seq = uint16_t(head[0] | (head[1] << 8));
  if (metadata) known_ = true;
  if (known_) list_.push_back(seq);
  if (!asksAck) return;
  std::vector<uint8_t> want(head.begin(), head.begin() + 5);
  want[3] = 0xF4;
  heads_[seq] = want;
  if (known_) {
    // Bytes 5-8 stay zero as placeholders: Check tests the latency and the zero byte in the answer
    // itself and compares the lists from byte 9 on.
    want.resize(9, 0);
    // The list includes this wrapper itself. After 40 wrappers k is 32 and the loop starts at
    // index 8.
    size_t k = std::min<size_t>(list_.size(), 32);
    for (size_t i = list_.size() - k; i < list_.size(); ++i) {
      want.push_back(uint8_t(list_[i]));
      want.push_back(uint8_t(list_[i] >> 8));
    }
  }
  // Appended, not replaced: a 16-bit number returns after 65536 wrappers, and each use may have
  // its own expected list.
  expected_[seq].push_back(want);
}

bool AckCheck::Check(std::span<const uint8_t> ack, std::string* why) {
  char text[160];
  if (ack.size() < 5 || ack[3] != 0xF4) {
    *why = "not an acknowledgement";
    return false;
  }
  uint16_t seq = uint16_t(ack[0] | (ack[1] << 8));
  auto found = expected_.find(seq);
  if (found == expected_.end()) {
    std::snprintf(text, sizeof text, "acknowledgement of wrapper %u, which asked for none", seq);
    *why = text;
    return false;
  }
  if (!std::equal(ack.begin(), ack.begin() + 5, heads_[seq].begin())) {
    std::snprintf(text, sizeof text, "acknowledgement of wrapper %u: bytes 0-4 differ", seq);
    *why = text;
    return false;
  }
  for (const auto& want : found->second) {
    // A wrapper sent before the stream was known expects the bare 5 bytes.
    if (want.size() == 5) {
      if (ack.size() == 5) return true;
      continue;
    }
    // 64 bytes are 32 numbers of two bytes, so 73 bytes is the longest answer and the list must
    // have an even length.
    if (ack.size() < 9 || ack.size() > 9 + 64 || (ack.size() - 9) % 2 != 0 || ack[8] != 0) continue;
    uint32_t latency = ack[5] | (ack[6] << 8) | (uint32_t(ack[7]) << 16);
    if (latency_ >= 0 && latency != uint32_t(latency_)) continue;
    if (exact_) {
      if (ack.size() == want.size() && std::equal(ack.begin() + 9, ack.end(), want.begin() + 9)) return true;
    } else {
      // Two flows reach the receiver in an order of the network's: every
      // number listed must have been sent.
      bool all = true;
      for (size_t i = 9; i + 1 < ack.size(); i += 2) {
        uint16_t listed = uint16_t(ack[i] | (ack[i + 1] << 8));
        all = all && std::find(list_.begin(), list_.end(), listed) != list_.end();
      }
      if (all) return true;
    }
  }
  std::snprintf(text, sizeof text, "acknowledgement of wrapper %u (%zu bytes) matches no expected form", seq,
                ack.size());
  *why = text;
  return false;
}

}  // namespace zorl::send
