#include "Lib/common/arith_byte.h"

#include <algorithm>
#include <cstring>

#include "Lib/common/arith_binary.h"
#include "Lib/common/kernel_slots.h"

namespace {

using zorl::arith::AdaptCounts;
using zorl::arith::AdaptWordRarelyFull;
using zorl::arith::DecisionReader;

// Payloads shorter than this are copied, never coded: the coder's four
// flush bytes alone would eat any gain.
constexpr int32_t kSmallestCodedPayload = 10;

void PutWord(uint8_t* out, int32_t capacity, uint32_t word) {
  if (capacity > 0) out[0] = static_cast<uint8_t>(word & 0xFF);
  if (capacity > 1) out[1] = static_cast<uint8_t>((word >> 8) & 0xFF);
}

// Payload byte i of n bytes rounded up to even: the pad byte is 0.
inline uint32_t PayloadByte(const uint8_t* data, int32_t n, int32_t i) { return i < n ? data[i] : 0u; }

}  // namespace

int32_t ProcessACSize(int32_t* n) {
  if (*n & 1) *n += 1;
  return *n / 2;
}

int32_t DeprocessACSize(int32_t w) { return 2 * w; }

int32_t ArithmEncode(const uint8_t* data, int32_t n, uint8_t* output, int32_t capacity, uint8_t* model,
                     int32_t mode) {
  if (n < 0 || n > 2 * kMaxSectionWords) return kSectionOverflow;
  int32_t even = n;
  const int32_t words = ProcessACSize(&even);
  if (capacity < 0) capacity = 0;

  if (even < kSmallestCodedPayload) {
    PutWord(output, capacity, static_cast<uint32_t>(words));
    for (int32_t i = 0; i < even && 2 + i < capacity; ++i) output[2 + i] = static_cast<uint8_t>(PayloadByte(data, n, i));
    return even + 2;
  }

  uint16_t nodes[256];
  if (mode == 0) {
    std::memset(nodes, 0, sizeof(nodes));
  } else {
    std::memcpy(nodes, model, sizeof(nodes));
  }

  PutWord(output, capacity, static_cast<uint32_t>(words));
  SectionBuffer out{0, 0, output + std::min<int32_t>(capacity, 2), 0, std::max<int32_t>(capacity - 2, 0)};
  AC_CoderState state;
  AC_Init_Coder(&state, &out);
  {
    zorl::arith::DecisionWriter writer(&state);
    for (int32_t i = 0; i < even; ++i) {
      const uint32_t byte = PayloadByte(data, n, i);
      uint32_t node = 1;
      for (int d = 7; d >= 0; --d) {
        const uint32_t bit = (byte >> d) & 1u;
        const uint32_t w = nodes[node];
        writer.WithWord(bit, w);
        nodes[node] = AdaptWordRarelyFull(w, bit);
        node = 2 * node + bit;
      }
    }
  }
  AC_Flush_Coder(&state);

  if (mode == 1) std::memcpy(model, nodes, sizeof(nodes));
  return 2 + out.BytePos;
}

int32_t StoreRawSection(std::span<const uint8_t> payload, std::span<uint8_t> output) {
  int32_t n = static_cast<int32_t>(std::min<size_t>(payload.size(), 2 * kMaxSectionWords + 2));
  const int32_t words = ProcessACSize(&n);
  if (words > kMaxSectionWords || output.size() < static_cast<size_t>(n) + 2) return kSectionOverflow;
  PutWord(output.data(), 2, static_cast<uint32_t>(words) | 0x8000u);
  std::copy(payload.begin(), payload.end(), output.begin() + 2);
  if (payload.size() & 1) output[2 + payload.size()] = 0;
  return n + 2;
}

int32_t StoreByteArraySection(std::span<const uint8_t> payload, std::span<uint8_t> output, uint8_t* models,
                              int32_t id, int32_t mode) {
  int32_t n = static_cast<int32_t>(std::min<size_t>(payload.size(), 2 * kMaxSectionWords + 2));
  const int32_t words = ProcessACSize(&n);
  if (words > kMaxSectionWords || output.size() < static_cast<size_t>(n) + 2) return kSectionOverflow;
  if (n < kSmallestCodedPayload) return StoreRawSection(payload, output);

  uint8_t* model = ByteModelOf(models, id);
  uint8_t* backup = ByteModelOf(models, kByteModelBackupSlot);
  if (mode == 1) std::memcpy(backup, model, kByteModelBytes);
  // The trial may not take more room than the raw form: a longer coded form
  // loses anyway, and the buffer is only sized for the raw one.
  const int32_t coded = ArithmEncode(payload.data(), static_cast<int32_t>(payload.size()), output.data(), n + 2,
                                     model, mode);
  if (coded < n) return coded;
  if (mode == 1) std::memcpy(model, backup, kByteModelBytes);
  return StoreRawSection(payload, output);
}

int32_t C_ArithmDecode(const uint8_t* section, int32_t size, uint8_t* out, uint8_t* model, int32_t mode) {
  if (size < 0) size = 0;
  SectionReader head{0, 0, section, 0, size};
  const uint32_t word = SectionByteAt(&head, 0) | (SectionByteAt(&head, 1) << 8);
  const int32_t n = DeprocessACSize(static_cast<int32_t>(word & 0x7FFF));

  SectionReader in{0, 0, section + std::min<int32_t>(size, 2), 0, std::max<int32_t>(size - 2, 0)};
  if (n < kSmallestCodedPayload) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(SectionByteAt(&in, i));
    return n + 2;
  }

  // Decoder layout of a model: N0 in bytes 0..255, N1 in bytes 256..511.
  uint8_t local[512];
  uint8_t* counts = local;
  if (mode == 0) {
    std::memset(local, 0, sizeof(local));
  } else if (mode == 1) {
    counts = model;  // adapted in place
  } else {
    std::memcpy(local, model, sizeof(local));
  }
  uint8_t* n0 = counts;
  uint8_t* n1 = counts + 256;

  AC_CoderState state;
  AC_Init_Decoder(&state, &in);
  DecisionReader reader(&state);
  for (int32_t i = 0; i < n; ++i) {
    // The index holds the bits decoded so far and the current position's
    // bit; a 0 decision clears that bit again. Unrolled, every position is a
    // constant and no step shifts by a variable count.
    uint32_t index = 0x80;
#pragma GCC unroll 8
    for (uint32_t position = 0x80; position != 0; position >>= 1) {
      const uint32_t bit = reader.WithCounts(n0[index], n1[index]);
      AdaptCounts(&n0[index], &n1[index], bit);
      index = (index ^ (bit != 0 ? 0u : position)) | (position >> 1);
    }
    out[i] = static_cast<uint8_t>(index);
  }
  return std::max<int32_t>(2 + in.BytePos, 6);
}
