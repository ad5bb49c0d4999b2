/*
 * Takes a codec instance through its life in a memory pool the test owns: sizing, creation,
 * initialisation, use, close and deletion. Geometry holds a picture size and the plane sizes
 * derived from it, Budget and Init pick the encoder or decoder call for it, and PoolBlock supplies
 * the pool. OwnedBuffers restates the expected size of each buffer, and the tests compare that
 * list with the pool's own live list through LiveSize. The order is create, initialise, close,
 * delete, after which the pool must be empty and in one piece. An instance and its buffers lie
 * inside the PoolBlock, so they must not be used once it is gone.
 */
#include "Lib/common/codec_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Lib/common/border_buffers.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Lib/common/wiener_filters.h"
#include "Lib/encoder/compressor_setup.h"

namespace {

#if defined(ZORL_CONFIG_RECEIVER)
// Size of FullMotionMap counted in luma planes. At 720x576, where a plane is 414720 bytes, this
// value asks for 4147200 bytes.
constexpr int64_t kLastWorkPlanes = 10;
#elif defined(ZORL_CONFIG_DECODER_SD)
constexpr int64_t kLastWorkPlanes = 2;
#else
constexpr int64_t kLastWorkPlanes = 4;
#endif
#if defined(ZORL_CONFIG_DECODER_SD)
// Expected start value of the luma margins of the first plane set. It differs between
// configurations, while the luma plane between those margins starts at 128 in all of them.
constexpr uint8_t kFirstLumaFill = 0;
#else
constexpr uint8_t kFirstLumaFill = 128;
#endif
#if defined(ZORL_DECODER_ONLY)
// Selects the larger record layouts and whether encoder geometries are tested at all.
constexpr bool kFull = false;
#else
constexpr bool kFull = true;
#endif

// A caller's memory block turned into a pool of exactly `size` bytes.
class PoolBlock {
 public:
  // aligned_alloc wants a size that is a multiple of the alignment, so the allocation is rounded
  // up to 64 bytes: 100 becomes 128. The pool is still told the unrounded size, so a budget that
  // is too small is not hidden by the rounding.
  explicit PoolBlock(int64_t size)
      : bytes_(static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>((size + 63) / 64 * 64)))) {
    heap_ = CodecInitMemory(bytes_, static_cast<int32_t>(size));
  }
  ~PoolBlock() { std::free(bytes_); }
  // The block owns raw memory, and a copy would free it twice.
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  CodecMemoryPool* pool() { return CodecPoolOf(bytes_); }
  // The heap size that CodecInitMemory returned, which is what an empty pool must offer again at
  // the end.
  int32_t heap() const { return heap_; }
  // The pool holds nothing and its heap is one stretch again.
  void ExpectEmptyAndWhole() {
    // Collect first, so that free neighbours count as one stretch in the checks below.
    GarbidgeCollector(pool());
    EXPECT_EQ(pool()->LiveCount, 0);
    // An ASSERT, because Free[0] is read next. It leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(pool()->FreeCount, 1);
    EXPECT_EQ(pool()->Free[0].Address, pool()->HeapStart);
    EXPECT_EQ(pool()->Free[0].Size, heap_);
    EXPECT_EQ(pool()->FreeTotal, heap_);
  }

 private:
  uint8_t* bytes_;
  int32_t heap_ = 0;
};

// A picture size with its chroma format, where 1 is 4:2:2 and 0 is 4:2:0, and the side of the
// codec under test. For 720x576 in 4:2:0, P is 414720 and Cs, one chroma plane, is 103680.
struct Geometry {
  int32_t W, H, chroma;
  bool encoder;
  int64_t P() const { return int64_t{W} * H; }
  int64_t Cs() const { return chroma == 1 ? P() / 2 : P() / 4; }
  // Bytes of one chroma margin. At 720x576, 4:2:0 gives 2 * 103680 / 576 * 64 = 23040, which is 64
  // rows of 360 bytes; 4:2:2 gives 46080, which is 128 such rows.
  int64_t M() const { return 2 * Cs() / H * 64; }
  std::string Name() const {
    return std::to_string(W) + "x" + std::to_string(H) + (chroma ? " 4:2:2 " : " 4:2:0 ") + (encoder ? "encoder" : "decoder");
  }
};

// Two sizes times two chroma formats, and each again as an encoder when that is built: four or
// eight cases.
std::vector<Geometry> Geometries() {
  std::vector<Geometry> out;
  for (auto [w, h] : {std::pair{720, 576}, std::pair{1920, 1088}}) {
    for (int32_t chroma : {0, 1}) {
      out.push_back({w, h, chroma, false});
      if (kFull) out.push_back({w, h, chroma, true});
    }
  }
  return out;
}

// The sizing call must belong to the same side as the one Init makes, since an encoder takes
// buffers that a decoder budget does not count.
int32_t Budget(const Geometry& g) {
#if !defined(ZORL_DECODER_ONLY)
  if (g.encoder) return CodecGetCompressorMemory(g.W, g.H, g.chroma);
#endif
  return CodecGetDecompressorMemory(g.W, g.H, g.chroma);
}

// Width and height alone are passed here. The chroma format was already given to
// CodecCreateInstance.
int32_t Init(_CodecInstanceStruct* inst, const Geometry& g) {
#if !defined(ZORL_DECODER_ONLY)
  if (g.encoder) return CodecInitCompressor(inst, g.W, g.H);
#endif
  return CodecInitDecompressor(inst, g.W, g.H);
}

// One expected allocation: where the instance points, the size before the pool's rounding, and a
// label for failure messages.
struct Buffer {
  const void* p;
  int64_t size;
  std::string name;
};

// Every buffer an initialised instance owns, with its requested size.
std::vector<Buffer> OwnedBuffers(const _CodecInstanceStruct* inst, const Geometry& g) {
  // The sizes are worked out here separately from the library, so a changed allocation there has
  // to be changed here too. The list must stay complete: the lifecycle test compares its length
  // with the pool's live count. It is also built again after a close, when only the pointers
  // matter.
  const int64_t P = g.P(), Cs = g.Cs(), M = g.M();
  std::vector<Buffer> b;
  auto add = [&](const void* p, int64_t size, const std::string& name) { b.push_back({p, size, name}); };
  // One record for each 64 samples. At 720x576 in 4:2:0 that is (414720 + 4 * 103680) / 64 = 12960
  // records of 16 or 8 bytes.
  add(inst->BlockDescriptorArea, (P + 4 * Cs) / 64 * (kFull ? 16 : 8), "BlockDescriptorArea");
  // P / 64 records of 64 bytes make P bytes, and of 16 bytes make P / 4.
  add(inst->MotionRecords, kFull ? P : P / 4, "MotionRecords");
  add(inst->BlockMap, (P + 4 * Cs) / 64, "BlockMap");
  for (int i = 0; i < kBorderBufferCount; ++i) {
    // The 2304 added bytes are 48 * 48, so a strip is 48 bytes times its length plus 48. A length
    // of 720 gives 48 * 768 = 36864.
    add(inst->BorderBuffers[i], 48 * int64_t{BorderBufferLength(i, g.W, g.H)} + 2304, "border " + std::to_string(i));
  }
  for (auto* p : inst->Blocks10x10) add(p, 100, "Blocks10x10");
  for (auto* p : inst->SearchBlocks) add(p, 64, "SearchBlocks");
  for (auto* p : inst->ContextBlocks) add(p, 100, "ContextBlocks");
  for (auto* p : inst->ObmcBlocks) add(p, 64, "ObmcBlocks");
  for (auto* p : inst->ResultBlocks) add(p, 64, "ResultBlocks");
  for (auto* p : inst->CompareBlocks) add(p, 64, "CompareBlocks");
  for (auto* p : inst->LineBuffers) add(p, 200, "LineBuffers");
  add(inst->EdgeBlock, 100, "EdgeBlock");
  add(inst->BlockQuantMap, P / 64, "BlockQuantMap");
  add(inst->CoefficientClassMap, 128, "CoefficientClassMap");
  add(inst->ClassMapScratch, 128, "ClassMapScratch");
  for (auto* p : inst->ClassMapSpare) add(p, 128, "ClassMapSpare");
  add(inst->SpareBlock128, 128, "SpareBlock128");
  // Rows are the three picture sets in the order that MarginAbove and MarginBelow use for their
  // first index; columns are Y, U and V.
  const uint8_t* planes[3][3] = {{inst->RefY, inst->RefU, inst->RefV},
                                 {inst->CurY, inst->CurU, inst->CurV},
                                 {inst->SpareY, inst->SpareU, inst->SpareV}};
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 3; ++p) {
      const std::string tag = std::to_string(s) + "/" + std::to_string(p);
      // A luma margin is 128 full rows, so 92160 bytes at a width of 720.
      add(inst->MarginAbove[s][p], p == 0 ? 128 * int64_t{g.W} : M, "margin above " + tag);
      add(planes[s][p], p == 0 ? P : Cs, "plane " + tag);
      add(inst->MarginBelow[s][p], p == 0 ? 128 * int64_t{g.W} : M, "margin below " + tag);
    }
  }
  add(inst->WorkBuffer, 2800000, "WorkBuffer");
  add(inst->ByteModels, 0x8A00, "ByteModels");
  add(inst->SavedModels, 0x8000, "SavedModels");
  add(inst->IntraQuantMatrix, 128, "IntraQuantMatrix");
  add(inst->IntraChromaQuantMatrix, 128, "IntraChromaQuantMatrix");
  add(inst->InterQuantMatrix, 128, "InterQuantMatrix");
  add(inst->RefreshMap, (g.H / 16) * (g.W / 16), "RefreshMap");
  add(inst->FullMotionMap, kLastWorkPlanes * P, "FullMotionMap");
#if !defined(ZORL_DECODER_ONLY)
  if (g.encoder) {
    add(inst->InputY, P, "InputY");
    add(inst->InputU, Cs, "InputU");
    add(inst->InputV, Cs, "InputV");
    // One byte more than the plane, because the halving reads a byte behind it. The plane has
    // twice the coded width and height, hence 4 * P.
    add(inst->InputFullY, 4 * P + 1, "InputFullY");
    add(inst->InputFullU, P + 1, "InputFullU");
    add(inst->InputFullV, P + 1, "InputFullV");
    for (auto* p : inst->BlockBuffers) add(p, 64, "BlockBuffers");
    for (auto* p : inst->Scratch1024) add(p, 1024, "Scratch1024");
    add(inst->VisualThresholds, 128, "VisualThresholds");
    add(inst->OutputBuffer, 2100000, "OutputBuffer");
    add(inst->FilterCrossBorderLDCTChannel_tmp, 2 * P, "prefilter work plane");
    add(inst->FilterCrossBorderLDCTChannel_table, 3200, "prefilter gain table");
    // Two bytes for each sample of the three planes together: 1244160 bytes at 720x576 in 4:2:0.
    add(inst->ResidualBlocks, 2 * (P + 2 * Cs), "ResidualBlocks");
    add(inst->CoefficientBlocks, 2 * (P + 2 * Cs), "CoefficientBlocks");
    add(inst->QuantizedBlocks, 2 * (P + 2 * Cs), "QuantizedBlocks");
    add(inst->SpareBlocks, 2 * (P + 2 * Cs), "SpareBlocks");
  }
#endif
  return b;
}

// An empty range counts as true, so a size of zero would pass unnoticed.
bool AllBytes(const void* p, int64_t n, uint8_t v) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (int64_t i = 0; i < n; ++i)
    if (b[i] != v) return false;
  return true;
}

// Finds a block by its exact start address. A pointer into the middle of a block, or to one
// already released, gives -1, which no expected size equals.
int32_t LiveSize(const CodecMemoryPool* pool, const void* p) {
  for (int i = 0; i < pool->LiveCount; ++i)
    if (pool->Live[i].Address == p) return pool->Live[i].Size;
  return -1;
}

// OwnedBuffers relies on these sizes when it counts descriptor and motion record bytes.
TEST(CodecInstance, RecordLayoutsOfTheConfiguration) {
  EXPECT_EQ(sizeof(BlockDescriptor), kFull ? 16u : 8u);
  EXPECT_EQ(sizeof(BlockMotionRecord), kFull ? 64u : 16u);
}

// The whole life of an instance for each geometry, in a pool as large as the sizing call says and
// no larger. It proves that the budget is enough and that each buffer is taken once and given
// back.
TEST(CodecInstance, LifecycleInAPoolOfExactlyTheComputedSize) {
  for (const Geometry& g : Geometries()) {
    SCOPED_TRACE(g.Name());
    const int32_t budget = Budget(g);
    ASSERT_GT(budget, 0);
    PoolBlock block(budget);
    ASSERT_GT(block.heap(), 0);
    CodecMemoryPool* pool = block.pool();

    _CodecInstanceStruct* inst = CodecCreateInstance(pool, g.chroma);
    ASSERT_NE(inst, nullptr);
    // The first allocation from a fresh pool must start at the bottom of the heap.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(inst), pool->HeapStart) << "the record is the first block";
    EXPECT_EQ(LiveSize(pool, inst), CodecAligned(sizeof(_CodecInstanceStruct)));
    ASSERT_EQ(Init(inst, g), 1);

    // Every buffer is a distinct live block of its size.
    const std::vector<Buffer> owned = OwnedBuffers(inst, g);
    std::set<const void*> distinct;
    for (const Buffer& b : owned) {
      // Stop on a null pointer, as the size and distinctness checks after it would then say
      // nothing useful.
      ASSERT_NE(b.p, nullptr) << b.name;
      EXPECT_EQ(LiveSize(pool, b.p), CodecAligned(b.size)) << b.name;
      distinct.insert(b.p);
    }
    // No two entries may share a block.
    EXPECT_EQ(distinct.size(), owned.size());
    // The extra one is the instance record itself. Together with the distinct count, this shows
    // that nothing is live that OwnedBuffers does not list.
    EXPECT_EQ(pool->LiveCount, static_cast<int32_t>(owned.size()) + 1);
    EXPECT_GT(pool->FreeTotal, 0) << "the budget exceeds what the instance takes";

    // Each plane lies directly between its two margins.
    const uint8_t* planes[3][3] = {{inst->RefY, inst->RefU, inst->RefV},
                                   {inst->CurY, inst->CurU, inst->CurV},
                                   {inst->SpareY, inst->SpareU, inst->SpareV}};
    for (int s = 0; s < 3; ++s) {
      for (int p = 0; p < 3; ++p) {
        const int64_t margin = p == 0 ? 128 * int64_t{g.W} : g.M();
        const int64_t size = p == 0 ? g.P() : g.Cs();
        // Both checks compare block starts, so the margin above, the plane and the margin below
        // must be taken one after another. Another allocation between them would break the chain.
        EXPECT_EQ(planes[s][p], inst->MarginAbove[s][p] + CodecAligned(margin)) << s << "/" << p;
        EXPECT_EQ(inst->MarginBelow[s][p], planes[s][p] + CodecAligned(size)) << s << "/" << p;
      }
    }
    EXPECT_EQ(g.M(), (g.chroma == 0 ? 64 : 128) * int64_t{g.W} / 2) << "64 or 128 chroma rows";

    // Initial picture contents.
    EXPECT_TRUE(AllBytes(inst->RefY, g.P(), 128));
    EXPECT_TRUE(AllBytes(inst->MarginAbove[kSetFirst][0], 128 * g.W, kFirstLumaFill));
    EXPECT_TRUE(AllBytes(inst->MarginBelow[kSetFirst][0], 128 * g.W, kFirstLumaFill));
    // The other two sets start with luma 0 in plane and margins. Chroma starts at 128 in all three
    // sets, as the next loop checks.
    for (int s : {kSetCurrent, kSetThird}) {
      EXPECT_TRUE(AllBytes(planes[s][0], g.P(), 0));
      EXPECT_TRUE(AllBytes(inst->MarginAbove[s][0], 128 * g.W, 0));
      EXPECT_TRUE(AllBytes(inst->MarginBelow[s][0], 128 * g.W, 0));
    }
    for (int s = 0; s < 3; ++s) {
      for (int p = 1; p < 3; ++p) {
        EXPECT_TRUE(AllBytes(planes[s][p], g.Cs(), 128));
        EXPECT_TRUE(AllBytes(inst->MarginAbove[s][p], g.M(), 128));
        EXPECT_TRUE(AllBytes(inst->MarginBelow[s][p], g.M(), 128));
      }
    }
    // One byte for each 16x16 block: 36 * 45 = 1620 at 720x576.
    EXPECT_TRUE(AllBytes(inst->RefreshMap, (g.H / 16) * (g.W / 16), 3));
    EXPECT_EQ(std::memcmp(inst->IntraQuantMatrix, intra_quant, 128), 0);
    EXPECT_EQ(std::memcmp(inst->IntraChromaQuantMatrix, intra_chroma, 128), 0);
    EXPECT_EQ(std::memcmp(inst->InterQuantMatrix, inter_quant, 128), 0);
    // The Prev pointers are second names for the spare planes and own nothing. That is why
    // OwnedBuffers leaves them out; listing them would upset the distinct count.
    EXPECT_EQ(inst->PrevY, inst->SpareY);
    EXPECT_EQ(inst->PrevU, inst->SpareU);
    EXPECT_EQ(inst->PrevV, inst->SpareV);
    EXPECT_EQ(inst->BlockDescY, inst->BlockDescriptorArea);
    // The three descriptor ranges share one area, so these differences are counted in records:
    // 6480 for luma and then 1620 for U at 720x576 in 4:2:0.
    EXPECT_EQ(inst->BlockDescU - inst->BlockDescY, g.P() / 64);
    EXPECT_EQ(inst->BlockDescV - inst->BlockDescU, g.Cs() / 64);

    // Initial values.
    EXPECT_EQ(inst->InstanceTag, 3);
    EXPECT_EQ(inst->Pool, pool);
    EXPECT_EQ(inst->InterlacedCoding, 1);
    EXPECT_EQ(inst->ChromaFormat, g.chroma);
    EXPECT_EQ(inst->Threads, 0);
    EXPECT_EQ(inst->Width, g.W);
    EXPECT_EQ(inst->Height, g.H);
    EXPECT_EQ(inst->NextSlice, nullptr);
    EXPECT_EQ(inst->PrevSlice, nullptr);
    EXPECT_EQ(inst->FrameRate, 24.0f);
    EXPECT_EQ(inst->Quantizer, 70);
    EXPECT_EQ(inst->BitRate, 0);
    EXPECT_EQ(inst->OutputDone, 1);
    EXPECT_EQ(inst->KeepModels, 0);
    EXPECT_EQ(inst->Predecoded, 0);
    EXPECT_EQ(inst->RefreshMode, 0);
    EXPECT_EQ(inst->Vector8x8Mode, 0);
    EXPECT_EQ(inst->VideoOutFormat, 0);
    EXPECT_EQ(inst->DropEnable2, 0);
    EXPECT_EQ(inst->Options, 0u);
    EXPECT_EQ(inst->LogFile, nullptr);
    EXPECT_EQ(inst->FrameCount, 0.0);
    EXPECT_EQ(inst->TotalBits, 0.0);
    EXPECT_EQ(inst->LastResult, 0);
    EXPECT_EQ(inst->RefreshSavedPos, 0);
    EXPECT_EQ(inst->RefreshSavedCount, 0);
    const int64_t records = g.P() / 64;
    // Zeroed records are expected of a decoder only. An encoder's records start with the values
    // checked further down.
    if (!g.encoder) {
      EXPECT_TRUE(AllBytes(inst->MotionRecords, records * static_cast<int64_t>(sizeof(BlockMotionRecord)), 0));
    }
#if !defined(ZORL_DECODER_ONLY)
    EXPECT_EQ(inst->BitsPerPixel, 50.0f);
    EXPECT_EQ(inst->BufferSeconds, 5.0f);
    EXPECT_EQ(inst->DropEnable, 1);
    EXPECT_EQ(inst->NoiseFilter, 1);
    EXPECT_EQ(inst->LastFrameType, -1);
    EXPECT_EQ(CodecGetLastEncodedFrame(inst), -1);
    EXPECT_EQ(inst->MotionOption, 0);
    EXPECT_EQ(inst->HalfResEnable, 0);
    EXPECT_EQ(inst->WasOverflowType, 0);
    EXPECT_EQ(inst->OverflowQuantI, 0);
    EXPECT_EQ(inst->DropRun, 0);
    EXPECT_EQ(inst->LastFrameSize, 0);
    if (g.encoder) {
      struct Expect {
        int32_t actual, expected;
        const char* name;
      } values[] = {
          {inst->KeyInterval, 100000000, "KeyInterval"}, {inst->PassMode, 0, "PassMode"},
          {inst->MinQuantIndex, 0, "MinQuantIndex"},     {inst->MaxQuantIndex, 15, "MaxQuantIndex"},
          {inst->FramesSinceKey, 1, "FramesSinceKey"},   {inst->DroppedRun, 0, "DroppedRun"},
          {inst->BufferLevel, 0x12345678, "BufferLevel"}, {inst->MaxQuantI, 40, "MaxQuantI"},
          {inst->MaxQuantP, 200, "MaxQuantP"},           {inst->LastQuantI, -1, "LastQuantI"},
          {inst->LastQuantP, -1, "LastQuantP"},          {inst->LastSizeI, 0, "LastSizeI"},
          {inst->LastSizeP, 0, "LastSizeP"},             {inst->KeyOnDemand, 1, "KeyOnDemand"},
          {inst->VectorBudgetCheck, 1, "VectorBudgetCheck"}, {inst->AvgQuant, 7, "AvgQuant"},
          {inst->ActivityWeight, 400, "ActivityWeight"}, {inst->WindowQuantSum, 7, "WindowQuantSum"},
          {inst->LateKeyCount, 0, "LateKeyCount"},       {inst->WindowFrames, 1, "WindowFrames"},
          {inst->PFrameCount, 0, "PFrameCount"},         {inst->PQuantTotal, 0, "PQuantTotal"},
          {inst->RefreshPos, 0, "RefreshPos"},           {inst->RefreshCycleCount, 0, "RefreshCycleCount"},
          {inst->RefreshColumnX, 0, "RefreshColumnX"},   {inst->RefreshMapByRows, 0, "RefreshMapByRows"},
          {inst->SearchMode, 1, "SearchMode"},
      };
      // Going through a table puts the field's name into the failure message.
      for (const Expect& v : values) EXPECT_EQ(v.actual, v.expected) << v.name;
      for (int32_t s : inst->RecentSizes) EXPECT_EQ(s, 0);
      EXPECT_EQ(inst->PSizeTotal, 0.0);
      EXPECT_TRUE(AllBytes(inst->InputY, g.P(), 0));
      EXPECT_TRUE(AllBytes(inst->InputU, g.Cs(), 128));
      EXPECT_TRUE(AllBytes(inst->InputV, g.Cs(), 128));
      for (int64_t i = 0; i < records; ++i) {
        const BlockMotionRecord& r = inst->MotionRecords[i];
        // One ASSERT for the whole record ends the test at the first bad one, instead of reporting
        // up to 32640 records at 1920x1088.
        ASSERT_TRUE(r.VecX == 4096 && r.VecY == 4096 && r.Vec2X == 4096 && r.Vec2Y == 4096 && r.Vec16X == 4096 &&
                    r.Vec16Y == 4096 && r.Cost == 0x20000 && r.ZeroCost == 0x20000 && r.Mode == 0 &&
                    r.FieldVectors == 0 && r.AltRef == 0 && r.Vec32X == 0 && r.BlockCost == 0)
            << "record " << i;
      }
    }
#endif

    // Initialising again keeps every buffer and takes nothing more.
    const int32_t free_before = pool->FreeTotal;
    // A sample pointer. With the unchanged free total it shows that the second initialisation
    // reused the buffers rather than releasing and taking them again.
    const void* models = inst->ByteModels;
    ASSERT_EQ(Init(inst, g), 1);
    EXPECT_EQ(pool->FreeTotal, free_before);
    EXPECT_EQ(inst->ByteModels, models);

    ASSERT_EQ(CodecClose(inst), 1);
    // The list is rebuilt from the closed instance, so this checks that close cleared the pointers
    // and did not merely release the memory.
    for (const Buffer& b : OwnedBuffers(inst, g)) EXPECT_EQ(b.p, nullptr) << b.name;
    EXPECT_EQ(inst->PrevY, nullptr);
    EXPECT_EQ(inst->BlockDescU, nullptr);
    // Close releases the buffers but not the record, which stays live until CodecDeleteInstance.
    // That is what makes reading inst after the close valid here.
    EXPECT_EQ(pool->LiveCount, 1);
    EXPECT_EQ(pool->FreeCount, 1) << "close merges the pool";

    // Closing twice is harmless.
    std::vector<uint8_t> header(reinterpret_cast<uint8_t*>(pool), reinterpret_cast<uint8_t*>(pool) + sizeof(*pool));
    EXPECT_EQ(CodecClose(inst), 1);
    // The pool header is byte for byte as before, so the second close released nothing and moved
    // nothing.
    EXPECT_EQ(std::memcmp(header.data(), pool, sizeof(*pool)), 0);

    EXPECT_EQ(CodecDeleteInstance(inst), 0);
    block.ExpectEmptyAndWhole();
  }
}

// Bytes the instance of g takes from the pool once initialised.
int64_t BytesTaken(const Geometry& g) {
  // Measured as heap size less free total while the instance is still open, so the record and the
  // pool's rounding are included. EXPECT is used because ASSERT cannot return from a function with
  // a result.
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), g.chroma);
  EXPECT_EQ(Init(inst, g), 1);
  int64_t taken = block.heap() - block.pool()->FreeTotal;
  CodecClose(inst);
  CodecDeleteInstance(inst);
  return taken;
}

#if !defined(ZORL_DECODER_ONLY)
// The full-size source planes of the half-size path get their start values
// (luma 0, chroma 128) when that path first asks for them, not at
// initialisation; the byte the halving reads behind each plane is set at
// every initialisation. Preparing again keeps a picture written there, and
// initialising again (the buffers are kept, with whatever they held) makes
// the next preparation start them afresh.
TEST(CodecInstance, FullSizeSourcePlanesStartWhenTheHalfSizePathAsks) {
  for (int32_t chroma : {0, 1}) {
    const Geometry g{720, 576, chroma, true};
    SCOPED_TRACE(g.Name());
    PoolBlock block(Budget(g));
    _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), g.chroma);
    ASSERT_EQ(Init(inst, g), 1);
    const int64_t P = g.P();
    struct Plane {
      uint8_t* p;
      int64_t bytes;
      uint8_t start;
    } const planes[3] = {{inst->InputFullY, 4 * P, 0}, {inst->InputFullU, P, 128}, {inst->InputFullV, P, 128}};
    // The first round starts from fresh memory, the second from planes filled with 0x5A and
    // trailing bytes of 0x33.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first initialisation" : "initialised again over used planes");
      // Checked before the preparation, because this one byte belongs to initialisation.
      for (const Plane& pl : planes) EXPECT_EQ(pl.p[pl.bytes], pl.start) << "the byte behind the plane";
      CodecPrepareFullSizeInput(inst);
      for (const Plane& pl : planes) {
        EXPECT_TRUE(AllBytes(pl.p, pl.bytes + 1, pl.start));
        // Stands in for a picture. The byte behind the plane is left alone here.
        std::memset(pl.p, 0x5A, static_cast<size_t>(pl.bytes));
      }
      CodecPrepareFullSizeInput(inst);
      for (const Plane& pl : planes) {
        EXPECT_TRUE(AllBytes(pl.p, pl.bytes, 0x5A)) << "a picture written there is kept";
        // Spoil the trailing byte, so that the next round passes only if initialisation writes it
        // again.
        pl.p[pl.bytes] = 0x33;
      }
      ASSERT_EQ(Init(inst, g), 1);
      // The planes table holds pointers taken before the loop, so they must still be valid for the
      // next round.
      ASSERT_EQ(inst->InputFullY, planes[0].p) << "initialising again keeps the buffers";
    }
    CodecClose(inst);
    CodecDeleteInstance(inst);
  }
}
#endif

TEST(CodecInstance, InitialisationReportsAPoolTooSmall) {
  for (const Geometry& g : Geometries()) {
    if (g.W != 720) continue;
    SCOPED_TRACE(g.Name());
    const int64_t taken = BytesTaken(g);
    // Shortages from two thirds of the need down to 4096 bytes, so that initialisation fails at
    // different depths.
    for (int64_t heap : {taken / 3, taken - 256 * 1024, taken - 4096}) {
      // Even if all of the 1024 added bytes ended up in the heap, the mildest case would still be
      // 4096 - 1024 = 3072 bytes short.
      PoolBlock block(static_cast<int64_t>(sizeof(CodecMemoryPool)) + 1024 + heap);
      _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), g.chroma);
      ASSERT_NE(inst, nullptr);
      EXPECT_EQ(Init(inst, g), 0) << heap;
      // A half-built instance must close like a complete one; buffers never taken are simply
      // absent. The final pool check shows that the partial allocations came back.
      EXPECT_EQ(CodecClose(inst), 1);
      EXPECT_EQ(CodecDeleteInstance(inst), 0);
      block.ExpectEmptyAndWhole();
    }
  }
  // No room even for the record.
  PoolBlock tiny(static_cast<int64_t>(sizeof(CodecMemoryPool) + sizeof(_CodecInstanceStruct) / 2));
  EXPECT_EQ(CodecCreateInstance(tiny.pool(), 0), nullptr);
  // Close tells a null instance (0) from a real one (1), while delete returns 0 for both.
  EXPECT_EQ(CodecClose(nullptr), 0);
  EXPECT_EQ(CodecDeleteInstance(nullptr), 0);
}

TEST(CodecInstance, InitialisationRefusesSizesThatAreNotCoded) {
  const Geometry g{720, 576, 0, false};
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 0);
  const int32_t free_before = block.pool()->FreeTotal;
  // 580 and 600 are not multiples of 16, and zero and negative widths are no picture. 1 << 20 is a
  // multiple of 16 but far too tall.
  for (auto [w, h] : {std::pair{720, 580}, std::pair{0, 576}, std::pair{-16, 576}, std::pair{600, 576},
                      std::pair{720, 1 << 20}}) {
    EXPECT_EQ(CodecInitDecompressor(inst, w, h), 0) << w << "x" << h;
    // The refusal must come before anything is taken from the pool.
    EXPECT_EQ(block.pool()->FreeTotal, free_before);
  }
  CodecClose(inst);
  CodecDeleteInstance(inst);
  block.ExpectEmptyAndWhole();
}

TEST(CodecInstance, SizingRefusesWhatItCannotCount) {
  // One sample beyond 4928, the largest size used below. A refusal is a result of 0, which callers
  // must test before they create a pool.
  EXPECT_EQ(CodecGetDecompressorMemory(4929, 576, 0), 0);
  EXPECT_EQ(CodecGetDecompressorMemory(720, -1, 0), 0);
  EXPECT_EQ(CodecGetCommonMemory(720, 8000, 0), 0);
  // Source sizes are looked up: 1080 lines are sized as 1088.
  EXPECT_GT(CodecGetDecompressorMemory(1920, 1080, 0), 0);
  EXPECT_LE(CodecGetDecompressorMemory(1920, 1080, 0), CodecGetDecompressorMemory(1920, 1088, 0));
  // The largest coded size in 4:4:4 needs over a hundred luma planes of 24
  // million samples for an encoder: beyond 32 bits, so refused rather than
  // wrapped. A decoder of it still fits.
#if defined(ZORL_CONFIG_RECEIVER)
  const int32_t big = 4096;
#else
  const int32_t big = 4928;
#endif
  // With 4928 this is 24285184. Forty planes are 971407360 and fit in 32 bits, but a hundred are
  // 2428518400, above the limit of 2147483647.
  const int64_t P = int64_t{big} * big;
  EXPECT_GT(CodecGetDecompressorMemory(big, big, 3), 40 * P);
#if !defined(ZORL_DECODER_ONLY)
  EXPECT_EQ(CodecGetCompressorMemory(big, big, 3), 0);
  EXPECT_GT(CodecGetCompressorMemory(big, big, 0), 40 * P);
  EXPECT_GT(CodecGetCompressorMemory(720, 576, 0), CodecGetDecompressorMemory(720, 576, 0));
#endif
  // The common part must be smaller than a decoder's total, just as a decoder's is smaller than an
  // encoder's above.
  EXPECT_GT(CodecGetDecompressorMemory(720, 576, 0), CodecGetCommonMemory(720, 576, 0));
}

TEST(CodecInstance, BorderBuffersAreKeptAcrossInitialisationAndAllReleased) {
  // Works out to 77824 + 746496 = 824320 bytes. The 2432 is the 2304 fixed bytes of a strip, as in
  // OwnedBuffers, plus 128.
  EXPECT_EQ(GetMemSizeInitAppr(720, 576), 32 * 2432 + 48 * (12 * 720 + 12 * 576));
  const Geometry g{720, 576, 0, false};
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 0);
  ASSERT_EQ(CodecInitDecompressor(inst, 720, 576), 1);
  uint8_t* first[kBorderBufferCount];
  // Copies the pointers, not the strips, so the comparison below asks whether the same blocks are
  // still in place.
  std::memcpy(first, inst->BorderBuffers, sizeof(first));
  EXPECT_EQ(InitApproximation(inst), 1);
  EXPECT_EQ(std::memcmp(first, inst->BorderBuffers, sizeof(first)), 0);
  // A top strip holds 48 rows of W + 48 bytes.
  EXPECT_EQ(LiveSize(block.pool(), inst->BorderBuffers[kBorderLumaTop]), CodecAligned(48 * (720 + 48)));
  // Success is 0 here, unlike InitApproximation, which returns 1 for success and 0 for failure.
  EXPECT_EQ(CloseApproximation(inst), 0);
  for (auto* p : inst->BorderBuffers) EXPECT_EQ(p, nullptr);
  // The strips are already gone, so this close also has to cope with cleared border pointers.
  CodecClose(inst);
  CodecDeleteInstance(inst);
  block.ExpectEmptyAndWhole();
}

TEST(CodecInstance, BorderBuffersLeftOutByAFullPoolAreClearedOnClose) {
  // Room for the record and a few border buffers only.
  PoolBlock block(static_cast<int64_t>(sizeof(CodecMemoryPool)) + 1024 + 64 * 1024 + 5 * 40000);
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 0);
  ASSERT_NE(inst, nullptr);
  // InitApproximation is called without the full initialisation, so the size it works from must be
  // set by hand.
  inst->Width = 720;
  inst->Height = 576;
  EXPECT_EQ(InitApproximation(inst), 0);
  int present = 0;
  for (auto* p : inst->BorderBuffers) present += p != nullptr;
  // Strictly between none and all: with either extreme the test would not exercise a partly filled
  // set.
  EXPECT_GT(present, 0);
  EXPECT_LT(present, kBorderBufferCount);
  EXPECT_EQ(CloseApproximation(inst), 0);
  for (auto* p : inst->BorderBuffers) EXPECT_EQ(p, nullptr);
  // No CodecClose is needed, since the strips were the only buffers this instance held.
  CodecDeleteInstance(inst);
  block.ExpectEmptyAndWhole();
}

TEST(CodecInstance, Accessors) {
  struct Case {
    int32_t w, h, chroma, colour;
  } cases[] = {{720, 576, 1, 414720}, {720, 576, 0, 207360}, {720, 576, 2, 207360}, {720, 576, 3, 829440}, {720, 576, 9, 207360}};
  // The count covers both chroma planes: 4:2:2 gives 2 * 207360 = 414720, and format 3 gives two
  // full planes, 829440. The unknown format 9 is counted like 4:2:0.
  for (const Case& c : cases) EXPECT_EQ(CodecColorPixels(c.w, c.h, c.chroma), c.colour) << c.chroma;

  const Geometry g{720, 576, 1, false};
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 1);
  ASSERT_EQ(CodecInitDecompressor(inst, 720, 576), 1);
  EXPECT_EQ(CodecYPixels(inst), 414720);
  EXPECT_EQ(CodecUPixels(inst), 207360);
  EXPECT_EQ(CodecVPixels(inst), 207360);
  struct Fps {
    float rate;
    int32_t fps;
  } fps[] = {{29.97f, 30}, {24.0f, 24}, {23.4f, 23}, {0.0f, 0}};
  for (const Fps& f : fps) {
    inst->FrameRate = f.rate;
    // The rate is rounded to the nearest whole number, not cut off: 29.97 gives 30, while 23.4
    // gives 23.
    EXPECT_EQ(CodecGetFPS(inst), f.fps) << f.rate;
  }
  CodecSetFPS(inst, 25);
  EXPECT_EQ(inst->FrameRate, 25.0f);

  // Model save and restore act only while models persist.
  std::memset(inst->ByteModels, 7, 0x8A00);
  // KeepModels is still 0 from initialisation, so this call must leave SavedModels as it was.
  CodecSaveAC(inst);
  EXPECT_FALSE(AllBytes(inst->SavedModels, 0x8000, 7));
  inst->KeepModels = 1;
  CodecSaveAC(inst);
  EXPECT_TRUE(AllBytes(inst->SavedModels, 0x8000, 7));
  CodecResetAC(inst);
  EXPECT_TRUE(AllBytes(inst->ByteModels, 0x8000, 0));
  // ByteModels has 0x8A00 bytes, so 0xA00 of them lie behind the part that is saved, cleared and
  // restored.
  EXPECT_TRUE(AllBytes(inst->ByteModels + 0x8000, 0xA00, 7)) << "only the first 0x8000 bytes are cleared";
  CodecRestoreAC(inst);
  EXPECT_TRUE(AllBytes(inst->ByteModels, 0x8000, 7));

  // The log is written while a stream is set, and closed with the instance.
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // From here the instance closes the stream, so the test must not call fclose on it as well.
  inst->LogFile = log;
  WriteLog(inst, "frame", -42);
  // A stream open for both needs a reposition between writing and reading.
  std::rewind(log);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), log), nullptr);
  EXPECT_STREQ(line, "frame  -42\n");
  CodecClose(inst);
  EXPECT_EQ(inst->LogFile, nullptr);
  // With the stream cleared by the close, logging must do nothing.
  WriteLog(inst, "nothing", 1);
  CodecDeleteInstance(inst);
}

TEST(CodecInstance, ResetVectorsTouchesOnlyItsFields) {
  const Geometry g{720, 576, 0, false};
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 0);
  ASSERT_EQ(CodecInitDecompressor(inst, 720, 576), 1);
  const int64_t records = g.P() / 64;
  // A pattern that matches none of the reset values, so a field the reset skips can be told from
  // one it writes.
  std::memset(inst->MotionRecords, 0x5A, static_cast<size_t>(records) * sizeof(BlockMotionRecord));
  CodecResetVectors(inst);
  for (int64_t i = 0; i < records; ++i) {
    const BlockMotionRecord& r = inst->MotionRecords[i];
    ASSERT_EQ(r.VecX, 4096);
    ASSERT_EQ(r.VecY, 4096);
    ASSERT_EQ(r.Vec2X, 4096);
    ASSERT_EQ(r.Vec2Y, 4096);
    ASSERT_EQ(r.Mode, 0);
    ASSERT_EQ(r.FieldVectors, 0);
    ASSERT_EQ(r.AltRef, 0);
    // These fields must keep the pattern; a reset that cleared whole records would fail here.
    ASSERT_EQ(r.Covered, 0x5A);
    ASSERT_EQ(r.ObmcLuma, 0x5A);
    ASSERT_EQ(r.ObmcChroma, 0x5A);
#if !defined(ZORL_DECODER_ONLY)
    ASSERT_EQ(r.Vec16X, 4096);
    ASSERT_EQ(r.Vec16Y, 4096);
    ASSERT_EQ(r.Cost, 0x20000);
    ASSERT_EQ(r.ZeroCost, 0x20000);
    // Untouched too, although a full encoder initialisation sets both of these to 0. A vector
    // reset therefore does not bring a record back to its initial state.
    ASSERT_EQ(r.Vec32X, 0x5A5A);
    ASSERT_EQ(r.BlockCost, 0x5A5A5A5A);
#endif
  }
  CodecClose(inst);
  CodecDeleteInstance(inst);
  block.ExpectEmptyAndWhole();
}

// The table and the filter slots are globals, not members of the instance, so initialising one
// instance affects what all others in the process use.
TEST(CodecInstance, InitialisationFillsTheWienerTableAndKeepsItsSlots) {
  const Geometry g{720, 576, 0, false};
  PoolBlock block(Budget(g));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.pool(), 0);
  ASSERT_EQ(CodecInitDecompressor(inst, 720, 576), 1);
  EXPECT_EQ(DivTable[3], 5461);
  // Compares function addresses: after initialisation the slots must still point to the portable
  // forms.
  EXPECT_EQ(WienerFilter10x10_Luma, &C_WienerFilter10x10_Luma);
  EXPECT_EQ(WienerFilter10x10_Chroma, &C_WienerFilter10x10_Chroma);
  CodecClose(inst);
  CodecDeleteInstance(inst);
}

TEST(CodecInstance, SeveralInstancesShareOnePool) {
  const Geometry g{720, 576, 0, false};
  const int64_t one = Budget(g);
  // Room for two complete instances, each within its own budget.
  PoolBlock block(2 * one);
  _CodecInstanceStruct* a = CodecCreateInstance(block.pool(), 0);
  _CodecInstanceStruct* b = CodecCreateInstance(block.pool(), 0);
  ASSERT_EQ(CodecInitDecompressor(a, 720, 576), 1);
  ASSERT_EQ(CodecInitDecompressor(b, 720, 576), 1);
  EXPECT_NE(a->RefY, b->RefY);
  CodecClose(a);
  CodecDeleteInstance(a);
  // Closing the first instance merges free space in the pool, and that must not disturb the planes
  // of the one still open.
  EXPECT_TRUE(AllBytes(b->RefY, g.P(), 128));
  CodecClose(b);
  CodecDeleteInstance(b);
  block.ExpectEmptyAndWhole();
}

}  // namespace
