// An instance whose pool starts on fresh zero pages without being cleared
// (CodecInitZeroedMemory) codes and decodes exactly as one whose block was
// full of other bytes and was cleared by CodecInitMemory: the same stream
// bytes, reconstructions and decoded pictures, for key, predicted, dropped
// and rolling-refresh frames in both chroma formats. A buffer the codec
// reads before writing, left out of the pool's zero promise, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/zeroed_block.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/coefficient_binarisation.h"
#include "Lib/encoder/compressor_setup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// kReusedPool: zero pages whose pool already held an instance of the same
// kind, initialised, written over in every block but its record and
// closed, so the instance under test takes blocks the pool handed out
// before and must clear what it needs at zero.
enum class Start { kZeroPages, kDirtyBlockCleared, kReusedPool };

// One codec instance on a block of its own, started as `start` says.
class Instance {
 public:
  Instance(Start start, bool encoder, int32_t w, int32_t h, int32_t chroma) : start_(start) {
    const int32_t size = encoder ? CodecGetCompressorMemory(w, h, chroma) : CodecGetDecompressorMemory(w, h, chroma);
    if (size <= 0) return;
    int32_t heap = 0;
    if (start == Start::kZeroPages || start == Start::kReusedPool) {
      block_ = CodecAllocZeroedBlock(static_cast<size_t>(size));
      if (block_ != nullptr) heap = CodecInitZeroedMemory(block_, size);
      if (heap > 0 && start == Start::kReusedPool && !UseAndClose(encoder, w, h, chroma)) return;
    } else {
      block_ = std::aligned_alloc(1024, (static_cast<size_t>(size) + 1023) / 1024 * 1024);
      if (block_ != nullptr) {
        std::memset(block_, 0xAA, static_cast<size_t>(size));
        heap = CodecInitMemory(block_, size);
      }
    }
    if (heap <= 0) return;
    inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
    ok_ = inst_ != nullptr && (encoder ? CodecInitCompressor(inst_, w, h) : CodecInitDecompressor(inst_, w, h)) == 1;
  }
  ~Instance() {
    if (inst_ != nullptr) {
      CodecClose(inst_);
      CodecDeleteInstance(inst_);
    }
    if (start_ != Start::kDirtyBlockCleared) {
      CodecFreeZeroedBlock(block_);
    } else {
      std::free(block_);
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return ok_; }
  _CodecInstanceStruct* operator->() { return inst_; }
  _CodecInstanceStruct* get() { return inst_; }

 private:
  // An instance that leaves 0xAA in every block it took but its record.
  bool UseAndClose(bool encoder, int32_t w, int32_t h, int32_t chroma) {
    CodecMemoryPool* pool = CodecPoolOf(block_);
    _CodecInstanceStruct* before = CodecCreateInstance(pool, chroma);
    if (before == nullptr) return false;
    const bool ok = (encoder ? CodecInitCompressor(before, w, h) : CodecInitDecompressor(before, w, h)) == 1;
    for (int32_t i = 0; i < pool->LiveCount; ++i) {
      const CodecPoolEntry& e = pool->Live[i];
      if (e.Address != reinterpret_cast<uint8_t*>(before)) std::memset(e.Address, 0xAA, static_cast<size_t>(e.Size));
    }
    CodecClose(before);
    CodecDeleteInstance(before);
    return ok && pool->LiveCount == 0;
  }

  Start start_;
  void* block_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
  bool ok_ = false;
};

// A textured picture that pans with i, so that predicted frames carry
// vectors and residual.
void Draw(_CodecInstanceStruct* e, int32_t chroma, int i) {
  const int32_t W = e->Width, H = e->Height;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const int32_t x = c + 3 * i, y = r + i;
      e->InputY[r * W + c] = static_cast<uint8_t>(((x * 7) ^ (y * 5)) + ((x * y) >> 4) + ((x / 9 + y / 7) & 1) * 40);
    }
  const int32_t CH = chroma == kChroma422 ? H : H / 2;
  for (int32_t r = 0; r < CH; ++r)
    for (int32_t c = 0; c < W / 2; ++c) {
      e->InputU[r * (W / 2) + c] = static_cast<uint8_t>(110 + (((c + i) * 3 + r) & 31));
      e->InputV[r * (W / 2) + c] = static_cast<uint8_t>(130 + ((c ^ (r + 2 * i)) & 31));
    }
}

Bytes Planes(_CodecInstanceStruct* inst) {
  Bytes out(inst->RefY, inst->RefY + CodecYPixels(inst));
  out.insert(out.end(), inst->RefU, inst->RefU + CodecUPixels(inst));
  out.insert(out.end(), inst->RefV, inst->RefV + CodecVPixels(inst));
  return out;
}

struct Coded {
  std::vector<Bytes> frames;
  std::vector<Bytes> recon;
};

// `types`: 'I' key frame, 'P' predicted, 'S' dropped.
Coded Encode(Start start, int32_t w, int32_t h, int32_t chroma, const std::string& types, bool refresh) {
  Instance e(start, true, w, h, chroma);
  EXPECT_TRUE(e.ok());
  Coded out;
  if (!e.ok()) return out;
  e->BitRate = 3000;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  e->BufferSeconds = 1.0f;
  e->DropEnable2 = 0;
  e->RefreshMode = refresh ? 1 : 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 'S') {
      EXPECT_EQ(CodecCompressDropFrame(e.get()), 1);
    } else {
      Draw(e.get(), chroma, static_cast<int>(i));
      EXPECT_EQ(CodecCompress(e.get(), types[i] == 'I' ? 0 : 1), 1);
    }
    out.frames.emplace_back(e->OutputBuffer, e->OutputBuffer + e->LastFrameSize);
    out.recon.push_back(Planes(e.get()));
  }
  return out;
}

std::vector<Bytes> Decode(Start start, int32_t w, int32_t h, int32_t chroma, const std::vector<Bytes>& frames) {
  Instance d(start, false, w, h, chroma);
  EXPECT_TRUE(d.ok());
  std::vector<Bytes> pictures;
  if (!d.ok()) return pictures;
  for (const Bytes& f : frames) {
    EXPECT_GT(CodecDecompressFrame(d.get(), f, 0, nullptr, nullptr, nullptr, 0, 0), 0);
    pictures.push_back(Planes(d.get()));
  }
  return pictures;
}

struct Case {
  const char* name;
  int32_t w, h, chroma;
  const char* types;
  bool refresh;
};

TEST(ZeroedPool, StartsLikeAClearedDirtyBlock) {
  const Case cases[] = {
      {"4:2:0 key and predicted", 176, 144, kChroma420, "IPPSPIP", false},
      {"4:2:2 key and predicted", 128, 96, kChroma422, "IPPP", false},
      {"rolling refresh", 176, 144, kChroma420, "IPPPPP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Coded zero = Encode(Start::kZeroPages, c.w, c.h, c.chroma, c.types, c.refresh);
    ASSERT_EQ(zero.frames.size(), std::string(c.types).size());
    const auto fromZero = Decode(Start::kZeroPages, c.w, c.h, c.chroma, zero.frames);
    ASSERT_EQ(fromZero.size(), zero.frames.size());
    for (size_t i = 0; i < fromZero.size(); ++i) {
      EXPECT_EQ(fromZero[i], zero.recon[i]) << "decoded picture " << i << " against the reconstruction";
    }
    for (Start other : {Start::kDirtyBlockCleared, Start::kReusedPool}) {
      SCOPED_TRACE(other == Start::kReusedPool ? "pool used before" : "dirty block cleared");
      const Coded coded = Encode(other, c.w, c.h, c.chroma, c.types, c.refresh);
      ASSERT_EQ(zero.frames.size(), coded.frames.size());
      for (size_t i = 0; i < zero.frames.size(); ++i) {
        EXPECT_EQ(zero.frames[i], coded.frames[i]) << "stream bytes of frame " << i;
        EXPECT_EQ(zero.recon[i], coded.recon[i]) << "reconstruction of frame " << i;
      }
      const auto decoded = Decode(other, c.w, c.h, c.chroma, zero.frames);
      ASSERT_EQ(decoded.size(), zero.frames.size());
      for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(fromZero[i], decoded[i]) << "decoded picture " << i;
    }
  }
}

bool AllZero(const void* p, int64_t bytes) {
  const auto* b = static_cast<const uint8_t*>(p);
  return p != nullptr && std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
}

// The buffers an instance starts at zero (the second and third pictures'
// luma with its margins, the motion records of a decoder, the encoder's
// luma source plane) skip their clear only on pages the pool never handed
// out: in a pool an earlier instance wrote over, they start at zero all
// the same, and so they do when an instance is initialised again.
TEST(ZeroedPool, BuffersThatStartAtZeroDoSoInAPoolUsedBefore) {
  const int32_t w = 176, h = 144;
  for (bool encoder : {false, true}) {
    for (Start start : {Start::kZeroPages, Start::kReusedPool}) {
      SCOPED_TRACE(std::string(encoder ? "encoder" : "decoder") + (start == Start::kReusedPool ? ", pool used before" : ""));
      Instance in(start, encoder, w, h, kChroma420);
      ASSERT_TRUE(in.ok());
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first initialisation" : "initialised again over written buffers");
        const int64_t P = int64_t{w} * h;
        struct Zeroed {
          const char* name;
          const void* p;
          int64_t bytes;
        };
        std::vector<Zeroed> zeroed;
        for (int set : {1, 2}) {
          zeroed.push_back({"margin above", in->MarginAbove[set][0], 128 * int64_t{w}});
          zeroed.push_back({"luma plane", set == 1 ? in->CurY : in->SpareY, P});
          zeroed.push_back({"margin below", in->MarginBelow[set][0], 128 * int64_t{w}});
        }
        if (encoder) {
          zeroed.push_back({"luma source", in->InputY, P});
        } else {
          zeroed.push_back({"motion records", in->MotionRecords, P / 64 * int64_t{sizeof(BlockMotionRecord)}});
        }
        for (const Zeroed& z : zeroed) {
          EXPECT_TRUE(AllZero(z.p, z.bytes)) << z.name;
          std::memset(const_cast<void*>(z.p), 0xAA, static_cast<size_t>(z.bytes));
        }
        ASSERT_EQ(encoder ? CodecInitCompressor(in.get(), w, h) : CodecInitDecompressor(in.get(), w, h), 1);
      }
    }
  }
}

// The pool made on zero pages is the pool CodecInitMemory makes: same heap,
// same header, same refusals.
TEST(ZeroedPool, SameHeaderAndRefusalsAsCodecInitMemory) {
  constexpr int32_t kSize = 1 << 20;
  void* zero = CodecAllocZeroedBlock(kSize);
  void* dirty = std::aligned_alloc(1024, kSize);
  ASSERT_NE(zero, nullptr);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAA, kSize);
  const int32_t heapZero = CodecInitZeroedMemory(zero, kSize);
  const int32_t heapDirty = CodecInitMemory(dirty, kSize);
  EXPECT_GT(heapZero, 0);
  EXPECT_EQ(heapZero, heapDirty);
  const CodecMemoryPool* a = CodecPoolOf(zero);
  const CodecMemoryPool* b = CodecPoolOf(dirty);
  EXPECT_EQ(a->FreeCount, 1);
  EXPECT_EQ(a->LiveCount, b->LiveCount);
  EXPECT_EQ(a->FreeTotal, b->FreeTotal);
  EXPECT_EQ(a->HeapStart - static_cast<uint8_t*>(zero), b->HeapStart - static_cast<uint8_t*>(dirty));
  EXPECT_EQ(CodecInitZeroedMemory(nullptr, kSize), 0);
  EXPECT_EQ(CodecInitZeroedMemory(zero, 100), 0);
  EXPECT_EQ(CodecInitZeroedMemory(static_cast<uint8_t*>(zero) + 1, kSize - 1), 0);
  EXPECT_EQ(CodecInitZeroedMemory(zero, -5), 0);
  CodecFreeZeroedBlock(zero);
  std::free(dirty);
  EXPECT_EQ(CodecAllocZeroedBlock(0), nullptr);
  CodecFreeZeroedBlock(nullptr);
}

// Huge pages go where every frame touches every byte (the three pictures
// and their margins) and nowhere else in the pool: a first touch of a sparse
// buffer then clears 4 kB, not 2 MB.
struct Mapping {
  uintptr_t begin, end;
  bool huge;  // "hg" among its VmFlags
  long hugeKb = 0;  // AnonHugePages: huge pages present
};
std::vector<Mapping> Mappings() {
  std::vector<Mapping> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    uintptr_t a = 0, b = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> a >> dash >> b && dash == '-' && b > a) {
      out.push_back({a, b, false});
    } else if (line.rfind("AnonHugePages:", 0) == 0 && !out.empty()) {
      out.back().hugeKb = std::stol(line.substr(14));
    } else if (line.rfind("VmFlags:", 0) == 0 && !out.empty()) {
      out.back().huge = line.find(" hg") != std::string::npos;
    }
  }
  return out;
}

TEST(ZeroedPool, HugePagesOverTheDenseBuffersOnly) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no transparent huge pages";
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  for (bool encoder : {false, true}) {
    SCOPED_TRACE(encoder ? "compressor" : "decompressor");
    Instance inst(Start::kZeroPages, encoder, 1920, 1088, kChroma420);
    ASSERT_TRUE(inst.ok());
    const std::vector<Mapping> maps = Mappings();
    const auto hinted = [&](uintptr_t page) {
      for (const Mapping& m : maps) {
        if (m.begin <= page && page < m.end) return m.huge;
      }
      return false;
    };
    const int64_t P = int64_t{1920} * 1088;
    struct Range {
      const char* name;
      const void* begin;
      int64_t bytes;
    };
    // Written in full at start or by every frame: each 2 MB page they reach
    // into is hinted, the partial ones at their ends included.
    std::vector<Range> dense = {
        {"pool tables and instance record", inst.get(), 1},
        {"block descriptors and motion records", inst->BlockDescriptorArea,
         reinterpret_cast<const uint8_t*>(inst->MotionRecords + P / 64) -
             reinterpret_cast<const uint8_t*>(inst->BlockDescriptorArea)},
        // The last margin is as long as the one above the same plane.
        {"pictures", inst->MarginAbove[0][0],
         static_cast<int64_t>(at(inst->MarginBelow[2][2]) + (at(inst->SpareV) - at(inst->MarginAbove[2][2])) -
                              at(inst->MarginAbove[0][0]))}};
    // Touched a little or not at all for the options used: the 2 MB pages
    // wholly inside them keep small pages.
    std::vector<Range> sparse = {{"predecoder work buffer", inst->WorkBuffer, kWorkBufferSize},
                                 {"last work buffer", inst->FullMotionMap, 4 * P}};
#if !defined(ZORL_DECODER_ONLY)
    if (encoder) {
      dense.push_back({"source planes", inst->InputY, static_cast<int64_t>(at(inst->InputV) - at(inst->InputY)) + P / 4});
      dense.push_back({"work blocks", inst->ResidualBlocks,
                       static_cast<int64_t>(at(inst->SpareBlocks) - at(inst->ResidualBlocks)) + 2 * (P + P / 2)});
      sparse.push_back({"full-size source planes", inst->InputFullY, 4 * P});
      sparse.push_back({"output buffer", inst->OutputBuffer, kOutputBufferSize});
    }
#endif
    for (const Range& r : dense) {
      for (uintptr_t page = at(r.begin) & ~(kHuge - 1); page < at(r.begin) + r.bytes; page += kHuge) {
        // Probed at an address of the buffer: the page's start may lie
        // before a block that is not aligned (the sanitizer's heap).
        EXPECT_TRUE(hinted(std::max(page, at(r.begin)))) << r.name << std::hex << " at " << page;
      }
    }
    for (const Range& r : sparse) {
      for (uintptr_t page = (at(r.begin) + kHuge - 1) & ~(kHuge - 1); page + kHuge <= at(r.begin) + r.bytes;
           page += kHuge) {
        EXPECT_FALSE(hinted(page)) << r.name << std::hex << " at " << page;
      }
    }
  }
}


#if !defined(ZORL_DECODER_ONLY)
// The residual coder's bin arrays are written from their start by every
// pass, hundreds of kilobytes of them in a 1080 I frame: they are the last
// buffers a frame takes from the pool, and the 2 MB pages they reach must be
// hinted before anything touches them, or the first frame takes a page fault
// for every 4 kB of bins.
TEST(ZeroedPool, BinArraysOfTheFirstFrameAreOnHugePages) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no transparent huge pages";
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  Instance e(Start::kZeroPages, true, 1920, 1088, kChroma420);
  ASSERT_TRUE(e.ok());
  e->BitRate = 8000;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  Draw(e.get(), kChroma420, 0);
  ASSERT_EQ(CodecCompress(e.get(), 0), 1);
  ASSERT_EQ(e->LastFrameType, kFrameI);
  const CodecMemoryPool* pool = e->Pool;
  const auto top = reinterpret_cast<uintptr_t>(pool->HeapStart) + static_cast<uintptr_t>(pool->HandedOut);
  const auto bins = static_cast<uintptr_t>(3 * CodecAligned(kBinArrayBytes));
  const std::vector<Mapping> maps = Mappings();
  const auto mapping = [&](uintptr_t at) {
    for (const Mapping& m : maps) {
      if (m.begin <= at && at < m.end) return m;
    }
    return Mapping{0, 0, false};
  };
  for (uintptr_t at = top - bins; at < top; at = (at & ~(kHuge - 1)) + kHuge) {
    EXPECT_TRUE(mapping(at).huge) << std::hex << "bins at " << at << ", top of the pool's handed-out heap " << top;
  }
  // Hinted in time: where the system grants huge pages (the pictures have
  // some), the bins' first page is one, not small pages made before the hint.
  if (mapping(reinterpret_cast<uintptr_t>(e->RefY)).hugeKb > 0) {
    EXPECT_GT(mapping(top - bins).hugeKb, 0) << std::hex << "bins at " << top - bins;
  }
}
#endif

}  // namespace
