// Sizing, creation and the small accessors of a codec instance.
#include "Lib/common/codec_instance.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>

#include "Lib/common/border_buffers.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/instance_setup.h"

namespace {

// Applied to each request separately, not to a total, because every buffer is its own pool
// allocation and has to be counted as its own block.
constexpr int64_t A(int64_t n) { return zorl::instance::PoolBlock(n); }

// The instance's last work buffer takes this many luma planes: the receiver
// keeps its second residual decoder's work area there, the SD decoders need
// only a small one.
constexpr int64_t kLastWorkPlanes =
#if defined(ZORL_CONFIG_RECEIVER)
    10;
#elif defined(ZORL_CONFIG_DECODER_SD)
    2;
#else
    4;
#endif

}  // namespace

namespace zorl::instance {

// Narrows a 64-bit sum to the 32-bit result of the public sizing calls. A sum above 2,147,483,647
// becomes 0 instead of wrapping to a small or negative size, so callers have one failure value to
// test.
int32_t Budget(int64_t total) {
  if (total <= 0 || total > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(total);
}

// Coded sizes of a request; false when either has no table entry.
bool CodedSize(int32_t w, int32_t h, int64_t* W, int64_t* H) {
  // Negative sizes are turned away before the table lookup. The outputs are written only once both
  // lookups succeed, so on failure the caller's values stay as they were.
  if (w < 0 || h < 0) return false;
  int32_t cw = FindZOR_Resolution(w, 0);
  int32_t ch = FindZOR_Resolution(h, 1);
  if (cw <= 0 || ch <= 0) return false;
  *W = cw;
  *H = ch;
  return true;
}

// Estimates the common budget from per-buffer counts, mixing the coded luma size with the chroma
// size of the request. It stays in 64 bits so that the callers can add to it before Budget checks
// the range. A result of 0 means that the size has no coded size.
int64_t CommonMemory(int32_t w, int32_t h, int32_t chroma) {
  int64_t W = 0, H = 0;
  if (!CodedSize(w, h, &W, &H)) return 0;
  const int64_t P = W * H;
  // The common sum takes the chroma plane size of the size as given.
  const int64_t Cs = CodecChromaPlaneSize(w, h, chroma);
  const int64_t Ri = sizeof(_CodecInstanceStruct);
  const int64_t Hp = sizeof(CodecMemoryPool);
  // One descriptor per 64 samples of P + 4 * Cs. For a coded 640x480 in 4:2:0, P is 307,200 and Cs
  // is 76,800, so 614,400 / 64 gives 9,600 descriptors, twice the 4,800 luma blocks.
  const int64_t descriptors = (P + 4 * Cs) / 64;
  const int64_t Rd = descriptors * static_cast<int64_t>(sizeof(BlockDescriptor));
  const int64_t motion = P / 64 * static_cast<int64_t>(sizeof(BlockMotionRecord));
  return A(Ri) + 6 * A(3 * P) + 524288 + 4 * A(P) + 4 * A(2 * P) + 5 * A(P) + A(Hp) + A(Rd) + A(motion) +
         A(descriptors) + 43 * A(100) + 16 * A(64) + 2 * A(200) + A(P / 64) + 3 * A(128) + A(kWorkBufferSize) +
         A(kByteModelsSize) + A(kSavedModelsSize) + A(P + 4 * Cs) + A((H / 16) * (W / 16)) +
         A(kLastWorkPlanes * P);
}

// Adds up the requests buffer by buffer, using the count constants of the header, so a buffer
// added there has to be counted here too. W and H must be coded sizes, and H must not be 0 because
// it divides below.
int64_t CommonFootprint(int64_t W, int64_t H, int32_t chroma) {
  const int64_t P = W * H;
  const int64_t Cs = CodecChromaPlaneSize(W, H, chroma);
  // Bytes of one chroma margin. For 640x480 in 4:2:0, 2 * 76,800 / 480 is 320, and 320 * 64 gives
  // 20,480 bytes; 4:2:2 doubles Cs and with it the margin.
  const int64_t M = (2 * Cs / H) * 64;
  const int64_t descriptors = (P + 4 * Cs) / 64;
  // Pool header, then at most 1023 bytes before the heap's aligned start,
  // and the free stretch must stay larger than the last request.
  int64_t total = static_cast<int64_t>(sizeof(CodecMemoryPool)) + 1024;
  total += A(sizeof(_CodecInstanceStruct));
  total += A(descriptors * static_cast<int64_t>(sizeof(BlockDescriptor)));
  total += A(P / 64 * static_cast<int64_t>(sizeof(BlockMotionRecord)));
  total += A(descriptors);
  total += GetMemSizeInitAppr(static_cast<int32_t>(W), static_cast<int32_t>(H));
  // 18 + 24 + 1 gives 43 blocks of 100 bytes, and the next line's 3 + 8 + 3 + 2 gives 16 of 64
  // bytes, the same counts that CommonMemory writes as plain numbers.
  total += (kBlocks10x10Count + kContextBlockCount + 1) * A(100);
  total += (kSearchBlockCount + kObmcBlockCount + kResultBlockCount + kCompareBlockCount) * A(64);
  total += kLineBufferCount * A(200);
  total += A(P / 64);
  // The array length is taken from the struct, so the sum follows a change of ClassMapSpare. With
  // its two entries this makes 2 + 2 + 1 = 5 blocks.
  total += (2 + static_cast<int64_t>(sizeof(_CodecInstanceStruct::ClassMapSpare) / sizeof(uint8_t*)) + 1) * A(128);
  // Three pictures, each plane between its two margins.
  total += 3 * (2 * A(W * kLumaMarginRows) + A(P) + 2 * (2 * A(M) + A(Cs)));
  total += A(kWorkBufferSize) + A(kByteModelsSize) + A(kSavedModelsSize);
  total += 3 * A(128);  // the quantisation matrix copies
  total += A((H / 16) * (W / 16));
  total += A(kLastWorkPlanes * P);
  return total;
}

}  // namespace zorl::instance

namespace {

using zorl::instance::Budget;
using zorl::instance::CommonFootprint;
using zorl::instance::CodedSize;
using zorl::instance::CommonMemory;

// Takes the larger of two sums: the common estimate plus margins and planes, and the
// buffer-by-buffer footprint. The pool therefore holds at least what CommonFootprint counts,
// whichever is greater for the size.
int64_t DecompressorMemory(int32_t w, int32_t h, int32_t chroma) {
  int64_t common = CommonMemory(w, h, chroma);
  // A nonzero common sum proves that the size has a coded size, so the lookup below needs no check
  // of its own and H cannot be 0 in the division.
  if (common == 0) return 0;
  int64_t W = 0, H = 0;
  CodedSize(w, h, &W, &H);
  const int64_t P = W * H;
  const int64_t Cs = CodecChromaPlaneSize(w, h, chroma);
  const int64_t M = (2 * Cs / H) * 64;
  const int64_t sum = common + A(128 * W) + A(P) + A(128 * W) + A(M) + A(Cs) + A(M) + A(M) + A(Cs) + A(M) +
                      A(P + 4 * Cs) + A(M) + A(P) + A(M) + A(M) + A(Cs) + A(M) + A(M) + A(Cs) + A(M);
  // A decoder takes nothing beyond the common initialisation.
  return std::max(sum, CommonFootprint(W, H, chroma));
}

}  // namespace

// The product is formed in 64 bits, and the divisions round down.
int64_t CodecChromaPlaneSize(int64_t w, int64_t h, int32_t chroma) {
  const int64_t p = w * h;
  switch (chroma) {
    case kChroma422: return p / 2;
    case kChroma444: return p;
    default: return p / 4;  // 4:2:0, 4:1:1 and unknown codes
  }
}

int32_t CodecGetCommonMemory(int32_t w, int32_t h, int32_t chroma) {
  return Budget(CommonMemory(w, h, chroma));
}

int32_t CodecGetDecompressorMemory(int32_t w, int32_t h, int32_t chroma) {
  return Budget(DecompressorMemory(w, h, chroma));
}

// The record lives in the pool it points to, so the pool must outlive the instance.
_CodecInstanceStruct* CodecCreateInstance(CodecMemoryPool* pool, int32_t chroma) {
  auto* inst = static_cast<_CodecInstanceStruct*>(CodecAlloc(pool, sizeof(_CodecInstanceStruct)));
  if (inst == nullptr) return nullptr;
  // Clearing the record makes every buffer pointer null, which the accessors below test before
  // use. Width and Height stay 0 here.
  std::memset(static_cast<void*>(inst), 0, sizeof(*inst));
  inst->InstanceTag = 3;
  inst->Pool = pool;
  inst->InterlacedCoding = 1;
  inst->ChromaFormat = chroma;
  inst->FrameRate = 24.0f;
  inst->Quantizer = 70;
#if !defined(ZORL_DECODER_ONLY)
  inst->BitsPerPixel = 50.0f;
  inst->BufferSeconds = 5.0f;
  inst->DropEnable = 1;
  inst->NoiseFilter = 1;
  // Matches none of the kFrame codes, so no real frame type is taken for the previous one.
  inst->LastFrameType = -1;
#endif
  return inst;
}

void CodecSwitchMemory(CodecMemoryPool*) {}

int32_t CodecYPixels(const _CodecInstanceStruct* inst) { return inst->Width * inst->Height; }

int32_t CodecUPixels(const _CodecInstanceStruct* inst) {
  return static_cast<int32_t>(CodecChromaPlaneSize(inst->Width, inst->Height, inst->ChromaFormat));
}

int32_t CodecVPixels(const _CodecInstanceStruct* inst) { return CodecUPixels(inst); }

// Both chroma planes together: 640x480 in 4:2:0 gives 2 * 76,800 = 153,600.
int32_t CodecColorPixels(int32_t w, int32_t h, int32_t chroma) {
  return static_cast<int32_t>(2 * CodecChromaPlaneSize(w, h, chroma));
}

// Rounds to the nearest whole rate: 29.97 + 0.5 is 30.47, whose floor is 30.
int32_t CodecGetFPS(const _CodecInstanceStruct* inst) {
  return static_cast<int32_t>(std::floor(static_cast<double>(inst->FrameRate) + 0.5));
}

void CodecSetFPS(_CodecInstanceStruct* inst, int32_t fps) { inst->FrameRate = static_cast<float>(fps); }

// Clears the first 0x8000 bytes of the models, the same span that CodecSaveAC and CodecRestoreAC
// copy. The remaining 0xA00 bytes of ByteModels are left alone by all three, and nothing happens
// unless KeepModels is 1.
void CodecResetAC(_CodecInstanceStruct* inst) {
  if (inst->KeepModels == 1 && inst->ByteModels != nullptr) std::memset(inst->ByteModels, 0, kSavedModelsSize);
}

void CodecSaveAC(_CodecInstanceStruct* inst) {
  if (inst->KeepModels == 1 && inst->ByteModels != nullptr && inst->SavedModels != nullptr) {
    std::memcpy(inst->SavedModels, inst->ByteModels, kSavedModelsSize);
  }
}

void CodecRestoreAC(_CodecInstanceStruct* inst) {
  if (inst->KeepModels == 1 && inst->ByteModels != nullptr && inst->SavedModels != nullptr) {
    std::memcpy(inst->ByteModels, inst->SavedModels, kSavedModelsSize);
  }
}

// Walks one record per 8x8 luma block, 4,800 for 640x480. Widening Width before the multiplication
// keeps the product in 64 bits.
void CodecResetVectors(_CodecInstanceStruct* inst) {
  if (inst->MotionRecords == nullptr) return;
  const int64_t count = static_cast<int64_t>(inst->Width) * inst->Height / 64;
  for (int64_t i = 0; i < count; ++i) {
    BlockMotionRecord& r = inst->MotionRecords[i];
    r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
    r.Mode = 0;
    r.FieldVectors = 0;
    r.AltRef = 0;
#if !defined(ZORL_DECODER_ONLY)
    r.Vec16X = r.Vec16Y = kZeroVector;
    r.Cost = kResetCost;
    r.ZeroCost = kResetCost;
#endif
  }
}

// The text is passed as an argument, so percent signs in it print as they are. Flushing after each
// entry hands it to the system at once, so it is not lost if the process stops abruptly.
void WriteLog(_CodecInstanceStruct* inst, const char* text, int32_t value) {
  if (inst == nullptr || inst->LogFile == nullptr) return;
  std::fprintf(inst->LogFile, "%s  %d\n", text, value);
  std::fflush(inst->LogFile);
}

void HT_StartThread(_CodecInstanceStruct*) {}
void HT_WaitComplete(_CodecInstanceStruct*) {}
void HT_StartThread2(_CodecInstanceStruct*) {}
void HT_WaitComplete2(_CodecInstanceStruct*) {}
