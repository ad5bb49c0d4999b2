// The temporary index and data files of a multi-pass run.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/picture_quality.h"

// Stores compressed frames in a data file and describes them in an index file, which holds a
// 4-byte count followed by one record per frame. MP_Init creates both files empty or, in phase 2,
// loads and checks existing ones. After each compression MP_SetFrameInfo must run before
// MP_WriteTempFrame, because the first fills the record and the second stores the instance's
// output buffer under it. Reading back goes through the records in memory, which are present after
// a phase 2 load or once the log code has filled them. The callback slots and MP_Phase are shared
// by all contexts.
MP_GetOriginal_fn MP_CB_GetOriginal = nullptr;
MP_Display_fn MP_DisplayFrame = nullptr;
MP_TempFolder_fn MP_CB_GetTempFolderName = &MP_GetTempFolderName;
MP_RemoveTemp_fn MP_CB_RemoveTempFile = &MP_RemoveTempFile;
MP_StoreFinal_fn MP_CB_StoreFinalFrame = nullptr;
int32_t MP_Phase = 0;

void MP_GetTempFolderName(char* out) { out[0] = '\0'; }
void MP_RemoveTempFile(const char*) {}

namespace {

// Shifting makes the file layout independent of the host's byte order: 0x01020304 is stored as 04
// 03 02 01.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void EncodeRecord(const MP_FrameInfo& r, uint8_t* out) {
  uint32_t f[9];
  // Copying the bits carries the two float fields through unchanged as 32-bit words.
  std::memcpy(f, &r, sizeof f);
  for (int i = 0; i < 9; ++i) PutLE32(out + 4 * i, f[i]);
}
MP_FrameInfo DecodeRecord(const uint8_t* in) {
  uint32_t f[9];
  for (int i = 0; i < 9; ++i) f[i] = GetLE32(in + 4 * i);
  MP_FrameInfo r;
  std::memcpy(&r, f, sizeof r);
  return r;
}

int64_t FileSize(FILE* f) {
  struct stat st;
  if (f == nullptr || fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

// The pointers are nulled so that a later MP_Close after a failed MP_Init does not close them
// twice.
void CloseFiles(MP_Context* ctx) {
  if (ctx->indexFile != nullptr) std::fclose(ctx->indexFile);
  if (ctx->dataFile != nullptr) std::fclose(ctx->dataFile);
  ctx->indexFile = nullptr;
  ctx->dataFile = nullptr;
}

// Rewrites only the first four bytes and leaves the records alone. Without an index file there is
// nothing to do, which counts as success.
bool WriteCount(MP_Context* ctx) {
  if (ctx->indexFile == nullptr) return true;
  uint8_t b[4];
  PutLE32(b, static_cast<uint32_t>(ctx->count));
  return std::fseek(ctx->indexFile, 0, SEEK_SET) == 0 && std::fwrite(b, 1, 4, ctx->indexFile) == 4 &&
         std::fflush(ctx->indexFile) == 0;
}

// Phase 2: the index must describe exactly its own length, and every frame
// must lie inside the data file.
bool LoadIndex(MP_Context* ctx) {
  const int64_t indexBytes = FileSize(ctx->indexFile);
  const int64_t dataBytes = FileSize(ctx->dataFile);
  uint8_t b[kMpRecordBytes];
  if (indexBytes < 4 || dataBytes < 0 || std::fseek(ctx->indexFile, 0, SEEK_SET) != 0 ||
      std::fread(b, 1, 4, ctx->indexFile) != 4) {
    return false;
  }
  const uint32_t count = GetLE32(b);
  // The first test bounds the count by the file's real length before anything is allocated; the
  // second rejects leftover bytes. Three records need 4 + 3 * 36 = 112 bytes, so a 113-byte file
  // passes the first test and fails the second.
  if (static_cast<int64_t>(count) > (indexBytes - 4) / kMpRecordBytes ||
      4 + static_cast<int64_t>(count) * kMpRecordBytes != indexBytes) {
    return false;
  }
  // Records are built in a local vector, so the context stays untouched unless all of them pass.
  std::vector<MP_FrameInfo> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::fread(b, 1, kMpRecordBytes, ctx->indexFile) != kMpRecordBytes) return false;
    records[i] = DecodeRecord(b);
    const MP_FrameInfo& r = records[i];
    // The sum is taken in 64 bits because two large 32-bit values would overflow.
    if (r.size < 0 || r.dataOffset < 0 || static_cast<int64_t>(r.dataOffset) + r.size > dataBytes) return false;
  }
  ctx->count = static_cast<int32_t>(count);
  ctx->records = std::move(records);
  ctx->hasRecords = true;
  return true;
}

bool FormPath(char* out, const char* folder, const char* name) {
  const size_t f = std::strlen(folder), n = std::strlen(name);
  // The >= leaves room for the terminator. No separator is added, so a folder name must end with
  // its own.
  if (f + n >= static_cast<size_t>(kMpPathChars)) return false;
  std::memcpy(out, folder, f);
  std::memcpy(out + f, name, n + 1);
  return true;
}

}  // namespace

// The context is overwritten without closing what it held, so an open one must go through MP_Close
// first. On failure the phase returns to 0 and no file stays open.
int32_t MP_Init(int32_t phase, MP_Context* ctx, _CodecInstanceStruct* inst) {
  *ctx = MP_Context{};
  ctx->phase = phase;
  ctx->inst = inst;
  MP_Phase = phase;
  if (phase == 0) return 0;
  if (MP_CB_GetTempFolderName != nullptr) MP_CB_GetTempFolderName(ctx->tempFolder);
  // Guarantees a terminated string even if the callback filled the whole buffer.
  ctx->tempFolder[kMpPathChars - 1] = '\0';
  if (!FormPath(ctx->indexPath, ctx->tempFolder, kMpIndexName) ||
      !FormPath(ctx->dataPath, ctx->tempFolder, kMpDataName)) {
    ctx->phase = 0;
    return -1;
  }
  // Mode "wb" creates each file or empties an old one. The "r+b" reopening below never creates a
  // file, so phase 2 fails when one is missing.
  if (phase == 1 || phase == 3) {
    for (const char* path : {ctx->indexPath, ctx->dataPath}) {
      FILE* f = std::fopen(path, "wb");
      if (f == nullptr) {
        ctx->phase = 0;
        return -1;
      }
      std::fclose(f);
    }
  }
  ctx->indexFile = std::fopen(ctx->indexPath, "r+b");
  ctx->dataFile = std::fopen(ctx->dataPath, "r+b");
  bool ok = ctx->indexFile != nullptr && ctx->dataFile != nullptr;
  if (ok && phase == 2) {
    ok = LoadIndex(ctx);
  } else if (ok) {
    // A fresh index starts with a count of 0, so even an empty run leaves a well-formed header.
    ctx->count = 0;
    ok = WriteCount(ctx);
  }
  if (!ok) {
    CloseFiles(ctx);
    ctx->records.clear();
    ctx->hasRecords = false;
    ctx->count = 0;
    ctx->phase = 0;
    return -1;
  }
  return 0;
}

void MP_SetFrameInfo(_CodecInstanceStruct* inst, MP_FrameInfo* rec) {
  // FrameCount is taken as already one past the coded frame: 5 gives frame number 4.
  rec->frameNumber = static_cast<int32_t>(inst->FrameCount - 1.0);
  rec->frameType = inst->FrameType;
  rec->size = inst->LastFrameSize;
  rec->vectorBytes = inst->MotionBytes;
  rec->residualBytes = inst->ResidualBytes;
  rec->quant = inst->Quantizer;
  rec->psnr = C_PSNRYUV(inst->InputY, inst->RefY, inst->InputU, inst->RefU, inst->InputV, inst->RefV, inst->Width,
                        inst->Height, inst->ChromaFormat);
  // Adding 1 avoids a division by zero at quantiser 0. A PSNR of 40 gives 40 at quantiser 0 and 4
  // at quantiser 9.
  rec->psnrPerQuant = rec->psnr / static_cast<float>(rec->quant + 1);
}

int32_t MP_WriteTempFrame(MP_Context* ctx, MP_FrameInfo* rec) {
  const int32_t n = rec->frameNumber;
  if (n < 0 || rec->size < 0 || rec->size > kOutputBufferSize) return -1;
  // 1. Position: a smaller frame overwrites the stored one in phase 2.
  int64_t position = -1;
  // Reuse needs a strictly larger stored frame. If 900 bytes lie at offset 5000, a new 700-byte
  // frame goes to 5000 and leaves 200 bytes unused, while one of 900 or more is appended. An
  // offset of -1, as set by the log code, also means append.
  if (ctx->phase == 2 && ctx->hasRecords && n < static_cast<int32_t>(ctx->records.size()) &&
      ctx->records[n].size > rec->size && ctx->records[n].dataOffset >= 0) {
    position = ctx->records[n].dataOffset;
  }
  if (position < 0) {
    if (ctx->dataFile != nullptr && std::fseek(ctx->dataFile, 0, SEEK_END) == 0) {
      position = std::ftell(ctx->dataFile);
    }
    if (position < 0) position = 0;
  }
  // Keeps the frame's end within 32 bits, as offsets are stored in that width; subtracting on the
  // right avoids overflow in the test itself.
  if (position > INT32_MAX - rec->size) return -1;
  // 2. The count.
  if (n + 1 > ctx->count) {
    // Frames count from 0, so storing frame 7 makes the count 8. Storing an earlier frame again
    // leaves it unchanged.
    ctx->count = n + 1;
    WriteCount(ctx);
  }
  // 3. The record.
  rec->dataOffset = static_cast<int32_t>(position);
  if (ctx->hasRecords) {
    // Frames skipped over get zeroed records until they are stored themselves.
    if (n >= static_cast<int32_t>(ctx->records.size())) ctx->records.resize(static_cast<size_t>(n) + 1, MP_FrameInfo{});
    ctx->records[n] = *rec;
  }
  // 4. Index and data.
  if (ctx->indexFile != nullptr) {
    uint8_t b[kMpRecordBytes];
    EncodeRecord(*rec, b);
    // Record n starts after the count: frame 2 lies at 4 + 2 * 36 = 76. The seek is also what C
    // requires when an update stream turns from reading to writing.
    if (std::fseek(ctx->indexFile, 4 + static_cast<long>(n) * kMpRecordBytes, SEEK_SET) == 0) {
      std::fwrite(b, 1, kMpRecordBytes, ctx->indexFile);
    }
    std::fflush(ctx->indexFile);
  }
  if (ctx->dataFile != nullptr && ctx->inst != nullptr) {
    if (std::fseek(ctx->dataFile, static_cast<long>(position), SEEK_SET) == 0) {
      // The bytes come from the instance's output buffer, so the store must happen before anything
      // else is coded or read into it.
      std::fwrite(ctx->inst->OutputBuffer, 1, static_cast<size_t>(rec->size), ctx->dataFile);
    }
    std::fflush(ctx->dataFile);
  }
  return 0;
}

// Returns the frame's size, so 0 is a valid result for an empty frame and only negative values
// mean failure. The size is checked against the buffer before any byte is read.
int32_t MP_ReadCompressed(int32_t n, MP_Context* ctx, std::span<uint8_t> buffer) {
  if (!ctx->hasRecords || n < 0 || n >= static_cast<int32_t>(ctx->records.size()) || ctx->dataFile == nullptr) {
    return -1;
  }
  const MP_FrameInfo& r = ctx->records[n];
  if (r.size < 0 || r.dataOffset < 0 || static_cast<size_t>(r.size) > buffer.size()) return -1;
  if (std::fseek(ctx->dataFile, r.dataOffset, SEEK_SET) != 0) return -1;
  if (std::fread(buffer.data(), 1, static_cast<size_t>(r.size), ctx->dataFile) != static_cast<size_t>(r.size)) {
    return -1;
  }
  return r.size;
}

int32_t MP_WriteOutput(FILE* out, MP_Context* ctx) {
  if (out == nullptr || ctx->inst == nullptr) return -1;
  // Borrows the encoder's output buffer for copying, which destroys the last compressed frame;
  // store that frame first.
  const std::span<uint8_t> buffer(ctx->inst->OutputBuffer, kOutputBufferSize);
  for (int32_t i = 0; i < static_cast<int32_t>(ctx->records.size()); ++i) {
    const int32_t got = MP_ReadCompressed(i, ctx, buffer);
    if (got < 0) return -1;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) return -1;
  }
  return 0;
}

// The files are closed before their paths go to the removal callback. Paths, phase and count stay
// in the context, while the records are dropped.
void MP_Close(MP_Context* ctx) {
  CloseFiles(ctx);
  if (ctx->phase == 3 && MP_CB_RemoveTempFile != nullptr) {
    MP_CB_RemoveTempFile(ctx->indexPath);
    MP_CB_RemoveTempFile(ctx->dataPath);
  }
  ctx->records.clear();
  ctx->records.shrink_to_fit();
  ctx->hasRecords = false;
}
