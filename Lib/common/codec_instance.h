// The codec instance: the whole state of one encoder or decoder stream (or
// of one slice of a sliced picture). Every buffer comes from the instance's
// CodecMemoryPool; the record itself is the pool's first allocation.
//
// Decoder-only builds leave the encoder block out; every other field keeps
// its meaning and order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/motion_record.h"

// Frame types inside the library (the header codes them 0, 1, 2, 3).
enum : int32_t {
  kFrameI = 1,
  kFrameP = 2,
  kFrameS = 4,  // dropped frame: header only
  kFrameR = 5,
};

// Chroma format codes.
enum : int32_t {
  kChroma420 = 0,
  kChroma422 = 1,
  kChroma411 = 2,
  kChroma444 = 3,
};

// Reference-border buffers, by index. Buffer i holds 48 x (len + 48) bytes,
// len being the instance's W, H, W / 2 or H / 2 (see kBorderBufferLen).
// Only 16 to 27 are ever written (by the alternative border builder); the
// others are kept for the layout of the border set.
enum BorderBufferIndex : int {
  kBorderLumaLeft = 16,
  kBorderULeft = 17,
  kBorderVLeft = 18,
  kBorderLumaRight = 19,
  kBorderURight = 20,
  kBorderVRight = 21,
  kBorderLumaTop = 22,
  kBorderUTop = 23,
  kBorderVTop = 24,
  kBorderLumaBottom = 25,
  kBorderUBottom = 26,
  kBorderVBottom = 27,
  kBorderBufferCount = 32,
};

// Numbers of the small block and context buffers that initialisation takes.
constexpr int kBlocks10x10Count = 18;     // 100 bytes each
constexpr int kSearchBlockCount = 3;      // 64 bytes each
constexpr int kContextBlockCount = 24;    // 100 bytes each
constexpr int kObmcBlockCount = 8;        // 64 bytes each
constexpr int kResultBlockCount = 3;      // 64 bytes each: Y, U, V
constexpr int kCompareBlockCount = 2;     // 64 bytes each
constexpr int kLineBufferCount = 2;       // 200 bytes each
constexpr int kEncoderBlockBufferCount = 128;  // 64 bytes each
constexpr int kEncoderScratch1024Count = 4;

// The three picture sets the margins belong to, in allocation order.
enum PictureSet : int { kSetFirst = 0, kSetCurrent = 1, kSetThird = 2 };

struct _CodecInstanceStruct {
  // ---- Common block, part one ----
  int32_t InstanceTag;  // 3
  CodecMemoryPool* Pool;
  int32_t InterlacedCoding;  // field-prediction setting, 1 from creation
  int32_t ChromaFormat;      // 0 4:2:0, 1 4:2:2, 2 4:1:1, 3 4:4:4
  int32_t Threads;           // worker threads of the parallel bands (0 = serial)
  uint16_t* IntraQuantMatrix;        // copy of intra_quant (64 entries)
  uint16_t* IntraChromaQuantMatrix;  // copy of intra_chroma
  uint16_t* InterQuantMatrix;        // copy of inter_quant
  uint8_t* InputY;  // encoder source picture
  uint8_t* InputU;
  uint8_t* InputV;
  uint8_t* RefY;  // reference picture (reference A)
  uint8_t* RefU;
  uint8_t* RefV;
  uint8_t* CurY;  // picture being decoded or reconstructed
  uint8_t* CurU;
  uint8_t* CurV;
  uint8_t* PrevY;  // picture before the reference (reference B); a view
  uint8_t* PrevU;
  uint8_t* PrevV;
  uint8_t* SpareY;  // the third picture, next Cur
  uint8_t* SpareU;
  uint8_t* SpareV;
  uint8_t* InputFullY;  // encoder source at twice the coded size
  uint8_t* InputFullU;
  uint8_t* InputFullV;
  uint8_t* BlockMap;  // one byte per 8x8 block of all planes

  // Reference-border state of the prediction code.
  uint8_t* BorderBuffers[kBorderBufferCount];
  uint8_t* PredSourceY;  // reference planes last given to the border padder
  uint8_t* PredSourceU;
  uint8_t* PredSourceV;
  const uint8_t* CurInputY;  // input planes last given to the border padder
  const uint8_t* CurInputU;
  const uint8_t* CurInputV;
  const uint8_t* AltSourceY;  // planes the alternative border builder strips
  const uint8_t* AltSourceU;
  const uint8_t* AltSourceV;
  int32_t BordersReady;

  int32_t LastResult;  // bytes of the last CodecCompress, 0 for none
  uint8_t* WorkBuffer;  // 2,800,000 bytes: target of the predecoder
  BlockDescriptor* BlockDescriptorArea;
  BlockDescriptor* BlockDescY;
  BlockDescriptor* BlockDescU;
  BlockDescriptor* BlockDescV;
  BlockMotionRecord* MotionRecords;  // one per 8x8 luma block
  int32_t KeepModels;    // 1 = byte models persist from frame to frame
  uint8_t* ByteModels;   // 0x8A00 bytes
  uint8_t* SavedModels;  // 0x8000 bytes
  int32_t Predecoded;
  const uint8_t* PredecodedCopy;  // the copy Predecoded was set for
  int32_t OutputDone;
  // Margins above and below each plane of the three pictures:
  // [picture set][plane 0 Y, 1 U, 2 V]; W x 128 bytes for luma, M for chroma.
  uint8_t* MarginAbove[3][3];
  uint8_t* MarginBelow[3][3];
  int32_t RefreshMode;  // 1 = R frames (set while an R frame is coded or decoded)
  int32_t RefreshPos;
  int32_t RefreshEnd;
  int32_t RefreshCoded;
  uint8_t* RefreshMap;  // (W / 16) x (H / 16) bytes, column-major
  int32_t RefreshSavedPos;
  int32_t RefreshSavedCount;
  int32_t Vector8x8Mode;
  uint8_t* FullMotionMap;  // last work buffer (size per configuration)

#if !defined(ZORL_DECODER_ONLY)
  // ---- Encoder block ----
  int32_t ActivityWeight;
  int32_t PredictionBuilt;
  int64_t ResidualBudget;  // bytes; BitRate * 1280 passes 32 bits at high rates
  int32_t NoiseFilter;
  int32_t HalfResEnable;
  float BufferSeconds;
  int32_t MotionOption;
  int32_t MinQuantIndex;
  int32_t MaxQuantIndex;
  int32_t PassMode;
  int32_t MaxQuantI;
  int32_t MaxQuantP;
  int32_t AvgQuant;
  int32_t WasOverflowType;
  // 1 when the residual coder last gave a frame up because it passed the
  // format's own limits (sections, 700,000 bytes), not only the rate's.
  int32_t GaveUpOverLimits;
  int32_t OverflowQuantI;
  int32_t DropRun;
  int32_t WindowQuantSum;
  int32_t LateKeyCount;
  int32_t WindowFrames;
  int32_t DropEnable;
  int32_t KeyInterval;
  int32_t VectorBudgetCheck;
  int32_t KeyOnDemand;
  int32_t LastFrameSize;  // bytes of the last compressed frame, prefix included
  uint8_t* OutputBuffer;  // 2,100,000 bytes
  float BitsPerPixel;
  int32_t FrameBudget;
  int32_t LastFrameType;
  int32_t RecentSizes[4];
  int32_t MotionBytes;
  int32_t ResidualBytes;
  // Per band of the residual quantisation (at most eight): the mean
  // quality value of the band's macroblocks in the last predicted frame's
  // last pass when the section limit alone held its size, else 0. The next
  // predicted frame's band starts there instead of ramping up from the
  // frame quantiser.
  int32_t BandSettledQuality[8];
  // Encoder scratch: the motion search's block buffers, four 1024-byte
  // blocks and the visual threshold table (64 x i16).
  uint8_t* BlockBuffers[kEncoderBlockBufferCount];
  uint8_t* Scratch1024[kEncoderScratch1024Count];
  int16_t* VisualThresholds;
  int16_t* ResidualBlocks;  // 16-bit work pictures, 2 x (P + 2Cs) bytes each
  int16_t* CoefficientBlocks;
  int16_t* QuantizedBlocks;
  int16_t* SpareBlocks;
  // 1 once the full-size source planes hold their start values
  // (CodecPrepareFullSizeInput): only the half-size path uses them.
  int32_t FullInputReady;
  int32_t RefreshMapByRows;
  int32_t RefreshCycleCount;
  double RefreshFrameStamp;
  int32_t RefreshColumnX;
  int32_t SearchMode;            // 1 after CodecInitCompressor
  const uint8_t* SearchRef;      // plane the candidate tests read
  // Cross-border prefilter: its work plane (one 16-bit accumulator per
  // sample, FilterCrossBorderLDCTChannel_size samples), its 1,600-entry gain
  // table and the luma and chroma gain-table offsets of the 64 coefficients.
  int16_t* FilterCrossBorderLDCTChannel_tmp;
  int64_t FilterCrossBorderLDCTChannel_size;
  int16_t* FilterCrossBorderLDCTChannel_table;
  int16_t PerceptualWeight3[64];
  int16_t PerceptualWeight_chroma3[64];
#endif

  // ---- Common block, part two ----
  _CodecInstanceStruct* NextSlice;
  _CodecInstanceStruct* PrevSlice;
  int32_t FrameType;
  int32_t Width;
  int32_t Height;
  double FrameCount;
  double TotalBits;
  int32_t DroppedRun;
  float FrameRate;
  int32_t BitRate;  // kbit/s, 1 kbit = 1024 bits
  int32_t Quantizer;
  int32_t BufferLevel;
  int32_t FramesSinceKey;
  int32_t LastQuantI;
  int32_t LastQuantP;
  int32_t LastSizeI;
  int32_t LastSizeP;
  int32_t PFrameCount;
  int32_t PQuantTotal;
  double PSizeTotal;
  int32_t HeaderFlag;
  // Small block and context buffers, in allocation order.
  uint8_t* Blocks10x10[kBlocks10x10Count];
  uint8_t* SearchBlocks[kSearchBlockCount];  // 0 source block, 1 prediction block
  uint8_t* ContextBlocks[kContextBlockCount];
  uint8_t* ObmcBlocks[kObmcBlockCount];
  uint8_t* ResultBlocks[kResultBlockCount];
  uint8_t* CompareBlocks[kCompareBlockCount];
  uint8_t* LineBuffers[kLineBufferCount];
  uint8_t* EdgeBlock;
  uint8_t* BlockQuantMap;  // one byte per 8x8 luma block
  int16_t* CoefficientClassMap;  // 64 x i16
  int16_t* ClassMapScratch;      // 64 x i16
  uint8_t* ClassMapSpare[2];     // 128 bytes each
  uint8_t* SpareBlock128;
  int32_t VideoOutFormat;
  int32_t DropEnable2;
  FILE* LogFile;
  uint32_t Options;
};

using CodecInstance = _CodecInstanceStruct;

// ---- Sizing ----
// Pool sizes for an instance of w x h (source sizes; the coded sizes are
// looked up) and chroma format code. Computed in 64 bits; 0 when the size has
// no coded size or the budget does not fit in 32 bits.
int32_t CodecGetCommonMemory(int32_t w, int32_t h, int32_t chroma);
int32_t CodecGetDecompressorMemory(int32_t w, int32_t h, int32_t chroma);

// Bytes of one chroma plane of w x h for a chroma format code (4:2:0 and
// 4:1:1: w·h / 4; 4:2:2: w·h / 2; 4:4:4: w·h; other codes as 4:2:0).
int64_t CodecChromaPlaneSize(int64_t w, int64_t h, int32_t chroma);

// ---- Lifecycle ----
// Allocates the record from the pool, clears and presets it. Null when the
// pool cannot hold the record.
_CodecInstanceStruct* CodecCreateInstance(CodecMemoryPool* pool, int32_t chroma);
// Shared part of both initialisations. Returns 1, or 0 when an allocation
// failed (the instance then holds what it got; close it).
int32_t CodecInitCommon(_CodecInstanceStruct* inst, int32_t W, int32_t H);
// Return 1, or 0 when an allocation failed.
int32_t CodecInitDecompressor(_CodecInstanceStruct* inst, int32_t W, int32_t H);
// Returns every buffer to the pool and merges the pool; harmless twice.
int32_t CodecClose(_CodecInstanceStruct* inst);
// Returns the record to the pool; always 0.
int32_t CodecDeleteInstance(_CodecInstanceStruct* inst);
// Kept for the components, which call it before working with an instance.
void CodecSwitchMemory(CodecMemoryPool* pool);

// ---- Accessors ----
int32_t CodecYPixels(const _CodecInstanceStruct* inst);
int32_t CodecUPixels(const _CodecInstanceStruct* inst);
int32_t CodecVPixels(const _CodecInstanceStruct* inst);
int32_t CodecColorPixels(int32_t w, int32_t h, int32_t chroma);
int32_t CodecGetFPS(const _CodecInstanceStruct* inst);
void CodecSetFPS(_CodecInstanceStruct* inst, int32_t fps);
void CodecResetAC(_CodecInstanceStruct* inst);
void CodecSaveAC(_CodecInstanceStruct* inst);
void CodecRestoreAC(_CodecInstanceStruct* inst);
void CodecResetVectors(_CodecInstanceStruct* inst);
void WriteLog(_CodecInstanceStruct* inst, const char* text, int32_t value);

// Hooks of an asynchronous output stage; the output stage is synchronous.
void HT_StartThread(_CodecInstanceStruct* inst);
void HT_WaitComplete(_CodecInstanceStruct* inst);
void HT_StartThread2(_CodecInstanceStruct* inst);
void HT_WaitComplete2(_CodecInstanceStruct* inst);

// Sizes of the instance's fixed buffers.
constexpr int32_t kWorkBufferSize = 2800000;
constexpr int32_t kOutputBufferSize = 2100000;
constexpr int32_t kByteModelsSize = 0x8A00;
constexpr int32_t kSavedModelsSize = 0x8000;
constexpr int32_t kLumaMarginRows = 128;
