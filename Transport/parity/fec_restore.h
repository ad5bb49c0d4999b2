// Forward error correction: rebuilding lost packets from the parity packets
// that travel in the stream, XOR parity (type 0xFE) or a systematic erasure
// code over GF(2^8) (type 0xF9), and filing them into the packet buffer as
// restored packets. The restorers run inside ReadPacket with R_THREAD held.
//
// Both codes work on a packet's serialised form: its 8-byte header written
// little-endian, then its payload.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::receiver {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and alpha = 2.
extern uint8_t gf_exp[256];
extern int gf_log[256];
extern uint8_t inverse[256];
extern uint8_t gf_mul_table[256][256];
void Init_FEC_Erasure();

constexpr int kFecMaxBlocks = 256;
constexpr int kFecBlockBytes = 4096;

// Erasure group store: received blocks, rebuilt blocks, their row indices.
extern uint8_t _FEC_DATA0[kFecMaxBlocks][kFecBlockBytes];
extern uint8_t _FEC_DATA1[kFecMaxBlocks][kFecBlockBytes];
extern uint8_t* FEC_ptr[kFecMaxBlocks];
extern uint8_t* FEC_dst[kFecMaxBlocks];
extern int FEC_idx[kFecMaxBlocks];
extern int FEC_Count;
extern int FEC_MAX_SIZE;

// Sets FEC_Packets to 1, builds the field tables, empties the store.
void FEC_Transport_Init();
// Empties the store; FEC_Packets back to 1 under XOR parity.
void FEC_P_Reset();

// XOR restorer for the parity packet at buffer entry b, whose payload is
// parity (its XOR image is rebuilt in place). 1 when a packet was filed.
int CheckPerformFEC_P(int b, std::span<uint8_t> parity);
// XORs bytes into the accumulator from its byte 5 (the XOR image of an
// XorParityPacket); returns the address of byte 5, or null (nothing
// changed) when the bytes do not fit the image.
uint8_t* FEC_P_Restore(std::span<uint8_t> accumulator, std::span<const uint8_t> bytes);

// Erasure restorer for the parity packet at buffer entry b, scanning parity
// packets of its group up to entry limit. 1 when the decoder ran.
int CheckPerformFEC_E(int b, int limit, std::span<const uint8_t> parity, int seq);
// Stores a serialised data packet as the next block (length prefix, bytes,
// zeros to blockSize) with its row index. 0 when it does not fit.
int FEC_E_store(std::span<const uint8_t> serialised, int row, int blockSize);
// Stores parity block p of an ErasureParityPacket with row k + p; returns 1
// once the store holds k blocks.
int FEC_E_storeFEC(std::span<const uint8_t> payload);
// Rebuilds the missing data blocks of the stored group; the count rebuilt.
int FEC_E_Restore(int k);
// Copies the serialised packet of rebuilt block i into out and returns its
// length, or 0 when the block's length is not one a packet can have.
int FEC_E_RestoreGet(std::span<uint8_t> out, int i);

// The erasure decoder over the stored blocks: 0 on error, else the number of
// data blocks rebuilt.
int Decoder_FEC_Erasure(uint8_t** blocks, uint8_t** outputs, int* rows, int k, int blockSize);
// Gauss-Jordan inversion of the k x k matrix m, the same steps applied to
// identity; 0 on success, 1 when m is singular.
int InvertMatrix_FEC_Erasure(uint8_t (*m)[256], uint8_t (*identity)[256], int k);

}  // namespace zorl::receiver
