// The erasure group store: the blocks of the one group being restored, as
// they arrived (_FEC_DATA0) and as the decoder gives them back (_FEC_DATA1).
#include <algorithm>
#include <cstring>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

uint8_t _FEC_DATA0[kFecMaxBlocks][kFecBlockBytes];
uint8_t _FEC_DATA1[kFecMaxBlocks][kFecBlockBytes];
uint8_t* FEC_ptr[kFecMaxBlocks];
uint8_t* FEC_dst[kFecMaxBlocks];
int FEC_idx[kFecMaxBlocks];
int FEC_Count = 0;
int FEC_MAX_SIZE = 0;

void FEC_Transport_Init() {
  FEC_Packets = 1;
  Init_FEC_Erasure();
  FEC_Count = 0;
  FEC_MAX_SIZE = 0;
}

void FEC_P_Reset() {
  FEC_Count = 0;
  FEC_MAX_SIZE = 0;
  if (FEC_P_Enable == 1) FEC_Packets = 1;
}

namespace {

// Takes the next block of the store for row; null when the store is full.
uint8_t* NextBlock(int row) {
  if (FEC_Count >= kFecMaxBlocks) return nullptr;
  FEC_ptr[FEC_Count] = _FEC_DATA0[FEC_Count];
  FEC_dst[FEC_Count] = _FEC_DATA1[FEC_Count];
  FEC_idx[FEC_Count] = row;
  return _FEC_DATA0[FEC_Count++];
}

}  // namespace

int FEC_E_store(std::span<const uint8_t> serialised, int row, int blockSize) {
  if (blockSize > kFecBlockBytes || serialised.size() + 2 > size_t(blockSize)) return 0;
  uint8_t* block = NextBlock(row);
  if (!block) return 0;
  PutLE_WORD(block, uint32_t(serialised.size()));
  std::memcpy(block + 2, serialised.data(), serialised.size());
  std::memset(block + 2 + serialised.size(), 0, size_t(blockSize) - 2 - serialised.size());
  return 1;
}

int FEC_E_storeFEC(std::span<const uint8_t> payload) {
  if (payload.size() < 6) return 0;
  int k = payload[2];
  int p = payload[3];
  int blockSize = GetLE_WORD(&payload[4]);
  FEC_MAX_SIZE = blockSize;
  uint8_t* block = NextBlock(k + p);
  if (!block) return 0;
  size_t take = std::min<size_t>({payload.size() - 6, size_t(blockSize), size_t(kFecBlockBytes)});
  std::memcpy(block, payload.data() + 6, take);
  std::memset(block + take, 0, size_t(kFecBlockBytes) - take);
  return FEC_Count >= k ? 1 : 0;
}

int FEC_E_Restore(int k) {
  if (k <= 0 || FEC_Count < k || FEC_MAX_SIZE <= 0 || FEC_MAX_SIZE > kFecBlockBytes) return 0;
  return Decoder_FEC_Erasure(FEC_ptr, FEC_dst, FEC_idx, k, FEC_MAX_SIZE);
}

int FEC_E_RestoreGet(std::span<uint8_t> out, int i) {
  if (i < 0 || i >= FEC_Count) return 0;
  const uint8_t* block = FEC_dst[i];
  int length = GetLE_WORD(block);
  // A packet is 8 to 2000 bytes and lies inside its block.
  if (length < kQvRtpHeaderSize || length > kMaxPacketBytes || length + 2 > FEC_MAX_SIZE ||
      size_t(length) > out.size()) {
    StdOutPrint("FEC_E_RestoreGet error, len=%d\n", length);
    return 0;
  }
  std::memcpy(out.data(), block + 2, size_t(length));
  return length;
}

}  // namespace zorl::receiver
