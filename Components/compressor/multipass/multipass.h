// Multi-pass re-encoder of the compressor bundle: keeps every compressed
// frame of a sequence in two temporary files (an index of 36-byte records
// and the frame data), writes one statistics line per frame into a log, and
// re-encodes frames, scenes or the whole sequence with other quantisers so
// that the rate meets the instance's target and the worst scenes gain
// quality. A driver installs the callbacks, opens a context with MP_Init,
// feeds frames and closes the context; one thread drives a context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

struct _CodecInstanceStruct;

// One frame's record, identical in memory and in the index file (nine
// little-endian 32-bit fields).
struct MP_FrameInfo {
  int32_t frameNumber;
  int32_t frameType;
  int32_t quant;
  float psnr;
  float psnrPerQuant;
  int32_t vectorBytes;
  int32_t residualBytes;
  int32_t dataOffset;
  int32_t size;
};
static_assert(sizeof(MP_FrameInfo) == 36, "the index stores 36-byte records");

constexpr int32_t kMpPathChars = 1024;  // 1023 characters and the terminator
constexpr int32_t kMpRecordBytes = 36;
constexpr int32_t kMpMaxQuant = 499;
constexpr int32_t kMpLineChars = 511;  // longest log line read back
constexpr const char* kMpIndexName = "MpCompressedIndex.tmp";
constexpr const char* kMpDataName = "MpCompressedData.tmp";

struct MP_Context {
  int32_t phase = 0;  // 0 off, 1 first pass, 2 re-encoding, 3 first pass removed at close
  char tempFolder[kMpPathChars] = {};
  char indexPath[kMpPathChars] = {};
  char dataPath[kMpPathChars] = {};
  FILE* indexFile = nullptr;
  FILE* dataFile = nullptr;
  int32_t count = 0;  // frame slots in the index
  bool hasRecords = false;
  std::vector<MP_FrameInfo> records;
  _CodecInstanceStruct* inst = nullptr;
};

// ---- Callback slots (process-wide, set by the driver) ----
using MP_GetOriginal_fn = void (*)(int32_t frame, _CodecInstanceStruct* inst);
using MP_Display_fn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height);
using MP_TempFolder_fn = void (*)(char* out);  // at most kMpPathChars bytes, terminator included
using MP_RemoveTemp_fn = void (*)(const char* path);
using MP_StoreFinal_fn = void (*)(int32_t frame, _CodecInstanceStruct* inst);

extern MP_GetOriginal_fn MP_CB_GetOriginal;
extern MP_Display_fn MP_DisplayFrame;
extern MP_TempFolder_fn MP_CB_GetTempFolderName;
extern MP_RemoveTemp_fn MP_CB_RemoveTempFile;
extern MP_StoreFinal_fn MP_CB_StoreFinalFrame;  // for the driver; never called here
extern int32_t MP_Phase;                         // phase of the last MP_Init

// Defaults: the current directory, and removal that does nothing.
void MP_GetTempFolderName(char* out);
void MP_RemoveTempFile(const char* path);

// ---- Temporary files ----
// Opens the context. 0; -1 when a temporary file cannot be made or opened,
// or (phase 2) the index disagrees with itself or with the data file: the
// context is then left closed.
int32_t MP_Init(int32_t phase, MP_Context* ctx, _CodecInstanceStruct* inst);
// The record of the frame the instance has just compressed.
void MP_SetFrameInfo(_CodecInstanceStruct* inst, MP_FrameInfo* rec);
// Stores the instance's compressed frame under the record's frame number.
// 0; -1 for a negative frame number or a size outside the output buffer.
int32_t MP_WriteTempFrame(MP_Context* ctx, MP_FrameInfo* rec);
// The bytes of frame n read into buffer; -1 when there is no such record,
// the frame is larger than the buffer or cannot be read whole.
int32_t MP_ReadCompressed(int32_t n, MP_Context* ctx, std::span<uint8_t> buffer);
// Copies every frame in record order into out. 0; -1 on a read or write
// error.
int32_t MP_WriteOutput(FILE* out, MP_Context* ctx);
// Closes both files; phase 3 hands both paths to the removal callback.
void MP_Close(MP_Context* ctx);

// ---- Statistics log ----
const char* GetLogFileName();
// The record's log line (carriage return and line feed included).
std::vector<char> MP_FormatLogLine(const MP_Context* ctx, const MP_FrameInfo& rec);
// Frame 0 restarts the log, any other frame appends. 0; -1 when the log
// cannot be written.
int32_t MP_WriteLog(MP_Context* ctx, const MP_FrameInfo* rec);
// Value of a field of a log line; -1 when the key is missing or has no value.
int32_t GetNumStr(const char* line, const char* key);
float GetFloatStr(const char* line, const char* key);
// Re-encodes the whole sequence with the log's quantisers and types. 0; -1
// when the log cannot be opened, holds a line longer than kMpLineChars or
// no record, or a frame cannot be coded.
int32_t MP_ReEncodeByLog(MP_Context* ctx);

// ---- Re-encoding ----
// Re-encodes from frame n to the end of its scene. 0; -1 when n is outside
// the records or the frames before it cannot be decoded.
int32_t MP_ReEncode(int32_t n, MP_Context* ctx);
// The reference pictures for coding frame n. 0; -1 as MP_ReEncode.
int32_t MP_DecodeTo(int32_t n, MP_Context* ctx);
// Skip decision for frame n with the instance's input and reconstructed
// pictures: 1 when it became a skipped frame.
int32_t MP_CheckForDropFrame(MP_Context* ctx, int32_t n, float threshold);
// Lowers the rate to the target. 0; -1 when no frame can be coarsened.
int32_t MP_Balance(MP_Context* ctx);
// Raises the quality of the scene starting at s towards target. 0; -1
// without the pool's three save buffers (nothing changed).
int32_t MP_ImproveScene(int32_t s, MP_Context* ctx, float target);
// Spends spare rate on the worst scenes. 0.
int32_t MP_QualityUp(MP_Context* ctx);
int32_t MP_QualityDown();

// ---- Finders and statistics ----
int32_t MP_FindBadIFrame(MP_Context* ctx);
int32_t MP_FindBadStillFrame(MP_Context* ctx);
int32_t MP_FindWorstScene(MP_Context* ctx, float* score);
int32_t MP_FindWorst(MP_Context* ctx, int32_t minQuant, float floor);
int32_t MP_FindBest(MP_Context* ctx, int32_t maxQuant);
// Achieved bits per second of the records.
int64_t MP_CountBitrate(MP_Context* ctx);
float MP_GetAvrPSNR(MP_Context* ctx);
void MP_PrintStat(MP_Context* ctx);
void MP_dprintframeStat();

// Passes a quality-up run makes at most, per frame of the sequence.
constexpr int32_t kMpQualityPassesPerFrame = 500;
