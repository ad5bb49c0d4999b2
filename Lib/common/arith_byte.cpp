#include "Lib/common/arith_byte.h"

#include <algorithm>
#include <cstddef>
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

namespace {

// Codes one payload byte: eight decisions down the node tree, most
// significant bit first.
[[gnu::always_inline]] inline void CodeByte(zorl::arith::DecisionWriter& writer, uint16_t* nodes, uint32_t byte) {
  uint32_t node = 1;
  for (int d = 7; d >= 0; --d) {
    const uint32_t bit = (byte >> d) & 1u;
    const uint32_t w = nodes[node];
    writer.WithWord(bit, w);
    nodes[node] = AdaptWordRarelyFull(w, bit);
    node = 2 * node + bit;
  }
}

}  // namespace

bool StartByteCoding(ByteCoding* c, const uint8_t* data, int32_t n, uint8_t* output, int32_t capacity, uint8_t* model,
                     int32_t mode) {
  if (n < 0 || n > 2 * kMaxSectionWords) return false;
  int32_t even = n;
  const int32_t words = ProcessACSize(&even);
  if (even < kSmallestCodedPayload) return false;
  if (capacity < 0) capacity = 0;
  c->data = data;
  c->n = n;
  c->even = even;
  c->done = 0;
  c->model = model;
  c->mode = mode;
  if (mode == 0) {
    std::memset(c->nodes, 0, sizeof(c->nodes));
  } else {
    std::memcpy(c->nodes, model, sizeof(c->nodes));
  }
  PutWord(output, capacity, static_cast<uint32_t>(words));
  c->out = SectionBuffer{0, 0, output + std::min<int32_t>(capacity, 2), 0, std::max<int32_t>(capacity - 2, 0)};
  AC_Init_Coder(&c->state, &c->out);
  return true;
}

void CodeBytesSideBySide(ByteCoding* a, ByteCoding* b, int32_t count) {
  zorl::arith::DecisionWriter one(&a->state);
  zorl::arith::DecisionWriter other(&b->state);
  // Both models in one local array, reached from the stack pointer: two
  // writers leave too few registers to hold their addresses.
  uint16_t nodes[2][256];
  std::memcpy(nodes[0], a->nodes, sizeof(nodes[0]));
  std::memcpy(nodes[1], b->nodes, sizeof(nodes[1]));
  uint16_t* const nodesA = nodes[0];
  uint16_t* const nodesB = nodes[1];
  const uint8_t* const dataA = a->data + a->done;
  const uint8_t* const dataB = b->data + b->done;
  // Decision by decision in turn, not byte by byte: a byte's eight
  // decisions are more work than the processor looks ahead over. Two
  // writers leave few registers, so each byte is held with a 1 above it,
  // from which every depth's node (the bits above the position) and
  // decision come by constant shifts.
  // The two marked bytes share a register (the second in the upper half).
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t marked = (dataA[k] | 0x100u) | (dataB[k] | 0x100u) << 16;
#pragma GCC unroll 8
    for (int d = 7; d >= 0; --d) {
      const uint32_t bitA = (marked >> d) & 1u;
      const uint32_t bitB = (marked >> (d + 16)) & 1u;
      uint16_t* const nodeA = nodesA + ((marked >> (d + 1)) & (0xFFu >> d));
      uint16_t* const nodeB = nodesB + (marked >> (d + 17));
      const uint32_t wA = *nodeA;
      one.WithWord(bitA, wA);
      *nodeA = AdaptWordRarelyFull(wA, bitA);
      const uint32_t wB = *nodeB;
      other.WithWord(bitB, wB);
      *nodeB = AdaptWordRarelyFull(wB, bitB);
    }
  }
  std::memcpy(a->nodes, nodes[0], sizeof(nodes[0]));
  std::memcpy(b->nodes, nodes[1], sizeof(nodes[1]));
  a->done += count;
  b->done += count;
}

void CodeBytesBesideBins(ByteCoding* c, int32_t count, AC_CoderState* binCoder, const uint16_t* bins) {
  zorl::arith::DecisionWriter one(binCoder);
  zorl::arith::DecisionWriter other(&c->state);
  // The model in a local array, reached from the stack pointer, as in
  // CodeBytesSideBySide; the byte held with a 1 above it.
  uint16_t nodes[256];
  std::memcpy(nodes, c->nodes, sizeof(nodes));
  const uint8_t* const data = c->data + c->done;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t marked = data[k] | 0x100u;
    const uint16_t* const words = bins + 8 * static_cast<std::ptrdiff_t>(k);
#pragma GCC unroll 8
    for (int d = 7; d >= 0; --d) {
      const uint32_t bin = words[7 - d];
      one.Bit(bin >> 15, static_cast<int32_t>(bin));
      const uint32_t bit = (marked >> d) & 1u;
      uint16_t* const node = nodes + (marked >> (d + 1));
      const uint32_t w = *node;
      other.WithWord(bit, w);
      *node = AdaptWordRarelyFull(w, bit);
    }
  }
  std::memcpy(c->nodes, nodes, sizeof(nodes));
  c->done += count;
}

int32_t FinishByteCoding(ByteCoding* c) {
  {
    zorl::arith::DecisionWriter writer(&c->state);
    for (int32_t i = c->done; i < c->even; ++i) CodeByte(writer, c->nodes, PayloadByte(c->data, c->n, i));
    c->done = c->even;
  }
  AC_Flush_Coder(&c->state);
  if (c->mode == 1) std::memcpy(c->model, c->nodes, sizeof(c->nodes));
  return 2 + c->out.BytePos;
}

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
  ByteCoding c;
  StartByteCoding(&c, data, n, output, capacity, model, mode);
  return FinishByteCoding(&c);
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
