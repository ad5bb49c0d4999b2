// The compress main loop around a scripted frame coder: the coder returns
// the byte counts a row of the table gives (or failures), so the ladder
// (quantiser limit, I frame, dropped frame), the rate-buffer drops, the
// frame-type choice and the rolling-refresh counts can be driven exactly.
// The reconstruction is switched off: the pictures do not matter here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/main_decompress.h"
#include "Lib/encoder/rate_control.h"
#include "Lib/encoder/rolling_refresh.h"
#include "tests/support/encoder_instance.h"

namespace {

using zorl::test::EncoderInstance;

constexpr int32_t kFailed = -1;
constexpr int32_t kHuge = 800000;  // over the 700,000-byte frame limit

struct Call {
  int32_t type;
  int32_t quantizer;
  int32_t refreshEnd;
  int32_t refreshCoded;
  int32_t refreshMode;
};

// What the coder returns, call by call; `fallback` once the list is used up.
struct Script {
  std::vector<int32_t> returns;
  int32_t fallback = 2000;
  size_t next = 0;
  std::vector<Call> calls;
};
Script* g_script = nullptr;

int32_t Scripted(_CodecInstanceStruct* inst) {
  g_script->calls.push_back({inst->FrameType, inst->Quantizer, inst->RefreshEnd, inst->RefreshCoded, inst->RefreshMode});
  return g_script->next < g_script->returns.size() ? g_script->returns[g_script->next++] : g_script->fallback;
}
int32_t ScriptedI(_CodecInstanceStruct* inst, int32_t, std::span<uint8_t>, const uint8_t*, const uint8_t*,
                  const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) {
  return Scripted(inst);
}
int32_t ScriptedP(_CodecInstanceStruct* inst, std::span<uint8_t>, uint8_t*, uint8_t*, uint8_t*, int32_t) {
  return Scripted(inst);
}
int32_t NoReconstruct(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) { return 0; }

class ScriptedCoder {
 public:
  explicit ScriptedCoder(Script* s) {
    g_script = s;
    saved_ = CodecSetFrameCoders({&ScriptedI, &ScriptedP});
    saved_reconstruct_ = CodecSetReconstruct(&NoReconstruct);
  }
  ~ScriptedCoder() {
    CodecSetFrameCoders(saved_);
    CodecSetReconstruct(saved_reconstruct_);
    g_script = nullptr;
  }

 private:
  CodecFrameCoders saved_;
  CodecReconstruct_fn saved_reconstruct_;
};

// An encoder set up as the tools set one up.
struct Encoder {
  EncoderInstance inst;
  Encoder(int32_t w, int32_t h, int32_t kbit, float fps = 25.0f) : inst(w, h) {
    if (!inst.ok()) return;
    inst->BitRate = kbit;
    inst->FrameRate = fps;
    inst->Quantizer = 30;
    inst->BufferSeconds = 0.5f;
    inst->DropEnable2 = 1;
  }
  // Codes `frames` frames; returns the emitted types and checks each frame's
  // prefix against LastFrameSize.
  std::vector<int32_t> Run(int frames, int32_t allowPredicted = 1) {
    std::vector<int32_t> types;
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(CodecCompress(inst.get(), allowPredicted), 1);
      EXPECT_EQ(static_cast<int64_t>(GetLE_INT(inst->OutputBuffer)) + 4, inst->LastFrameSize);
      EXPECT_EQ(inst->LastResult, inst->LastFrameSize);
      types.push_back(inst->LastFrameType);
    }
    return types;
  }
};

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

std::string TypeNames(const std::vector<int32_t>& types) {
  std::string s;
  for (int32_t t : types) s += t == kFrameI ? 'I' : t == kFrameP ? 'P' : t == kFrameR ? 'R' : t == kFrameS ? 'S' : '?';
  return s;
}
std::string CallNames(const std::vector<Call>& calls) {
  std::vector<int32_t> t;
  for (const Call& c : calls) t.push_back(c.type);
  return TypeNames(t);
}

// ---- The retry ladder ----

struct LadderRow {
  const char* name;
  int32_t firstType;             // type of the frame under test (after an accepted I frame)
  std::vector<int32_t> returns;  // what the coder returns for that frame's attempts
  const char* attempts;          // types the coder was called with
  std::vector<int32_t> quants;   // quantisers of the attempts after the first (-1: any)
  int32_t emitted;
  int32_t bytes;
  const char* message;  // expected on standard error, "" for none
};

TEST(CompressMainLoop, LadderEndsInACodedOrDroppedFrame) {
  const LadderRow rows[] = {
      {"P over the limit fits at the limit", kFrameP, {kHuge, 3000}, "PP", {200}, kFrameP, 3007, ""},
      {"P at the limit becomes I", kFrameP, {kHuge, kHuge, 4000}, "PPI", {200, 200}, kFrameI, 4007, ""},
      {"I at the limit becomes S", kFrameP, {kHuge, kHuge, kHuge}, "PPI", {200, 200}, kFrameS, 7,
       "LN2874 Dropped!!! 800007 bytes, WasOverflowType=0\n"},
      {"failing P is coded again as I", kFrameP, {kFailed, 5000}, "PI", {-1}, kFrameI, 5007, ""},
      {"a coder that keeps failing ends in S", kFrameP, std::vector<int32_t>(20, kFailed), "PIIIIIII",
       {-1, -1, -1, -1, -1, -1, -1}, kFrameS, 7, "LN2874 Dropped!!!"},
      {"R at the limit is dropped at once", kFrameR, {kHuge, kHuge}, "RR", {200}, kFrameS, 7,
       "LN2874 Dropped!!! 800007 bytes"},
  };
  for (const LadderRow& row : rows) {
    SCOPED_TRACE(row.name);
    Encoder e(176, 144, 8000);
    ASSERT_TRUE(e.inst.ok());
    e.inst->RefreshMode = row.firstType == kFrameR ? 1 : 0;
    e.inst->DropEnable2 = 0;  // the size ladder alone
    Script first;
    {
      ScriptedCoder coder(&first);
      e.Run(1);
    }
    Script s;
    s.returns = row.returns;
    ScriptedCoder coder(&s);
    testing::internal::CaptureStderr();
    ASSERT_EQ(CodecCompress(e.inst.get(), 1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CallNames(s.calls), row.attempts);
    for (size_t i = 0; i < row.quants.size() && i + 1 < s.calls.size(); ++i) {
      if (row.quants[i] >= 0) {
        EXPECT_EQ(s.calls[i + 1].quantizer, row.quants[i]) << "attempt " << i + 1;
      }
    }
    EXPECT_EQ(e.inst->LastFrameType, row.emitted);
    EXPECT_EQ(e.inst->LastFrameSize, row.bytes);
    if (*row.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    if (row.emitted == kFrameS) {
      // The dropped frame is the prefix (3) and the header alone.
      int32_t type = 0, w = 0, h = 0, flag = 0;
      ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(e.inst->OutputBuffer + 4, 3), &type, &w, &h, &flag), 3);
      EXPECT_EQ(type, kFrameS);
      EXPECT_EQ(GetLE_INT(e.inst->OutputBuffer), 3u);
    }
  }
}

// ---- Drops for the rate buffer ----

struct DropRow {
  const char* name;
  int32_t dropEnable2;
  int32_t kbit;
  std::vector<int32_t> returns;
  const char* emitted;
  const char* message;
};

TEST(CompressMainLoop, RateBufferDrops) {
  const DropRow rows[] = {
      // 600,000 bytes at 1000 kbit/s overdraw the buffer: dropped after coding.
      {"oversized P", 1, 1000, {20000, 600000}, "IS", "LN2908 Dropped!!!\n"},
      {"oversized P, drops off", 0, 1000, {20000, 600000}, "IP", ""},
      // The first frame is never judged by the buffer.
      {"oversized first frame", 1, 1000, {600000}, "I", ""},
      // An I frame of 400,000 bytes leaves the buffer negative: the frames of
      // the next second are dropped before coding.
      {"overdrawn buffer", 1, 1000, {400000, 5000, 5000}, "ISS", "LN2794 Dropped!!!\n"},
      {"overdrawn buffer, drops off", 0, 1000, {400000, 5000, 5000}, "IPP", ""},
  };
  for (const DropRow& row : rows) {
    SCOPED_TRACE(row.name);
    Encoder e(176, 144, row.kbit);
    ASSERT_TRUE(e.inst.ok());
    e.inst->DropEnable2 = row.dropEnable2;
    Script s;
    s.returns = row.returns;
    s.fallback = 1000;
    ScriptedCoder coder(&s);
    testing::internal::CaptureStderr();
    const std::string emitted = TypeNames(e.Run(static_cast<int>(std::string(row.emitted).size())));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(emitted, row.emitted);
    if (*row.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
  }
}

TEST(CompressMainLoop, DroppedRunsEndAfterOneSecond) {
  // A first frame of 690,000 bytes at 1000 kbit/s leaves the buffer far
  // overdrawn: frames are dropped before coding until a second of them (25
  // at 25 frames/s) has gone by; the next one is coded, as P after more than
  // four drops (the key interval is 1 here), and is not judged by the
  // buffer because the frame before it was dropped.
  Encoder e(176, 144, 1000);
  ASSERT_TRUE(e.inst.ok());
  e.inst->KeyInterval = 1;
  Script s;
  s.returns = {690000};
  s.fallback = 100;
  ScriptedCoder coder(&s);
  testing::internal::CaptureStderr();
  const std::string emitted = TypeNames(e.Run(28));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(emitted, "I" + std::string(25, 'S') + "PS");
  EXPECT_EQ(s.calls.size(), 2u);
}

// ---- Frame types ----

struct TypeRow {
  const char* name;
  int32_t keyOnDemand;
  int32_t keyInterval;
  int32_t refreshMode;
  int32_t allowPredicted;
  const char* emitted;
};

TEST(CompressMainLoop, FrameTypeChoice) {
  const TypeRow rows[] = {
      {"key on demand: first frame I though predicted allowed", 1, 100000000, 0, 1, "IPPP"},
      {"key on demand, key frames asked for", 1, 100000000, 0, 0, "IIII"},
      {"refresh mode: R from the first frame", 1, 100000000, 1, 1, "RRRR"},
      {"no key on demand: a P frame first", 0, 100000000, 0, 1, "PPPP"},
      {"no key on demand, a key frame asked for: nothing changes", 0, 100000000, 0, 0, "PPPP"},
      {"no key on demand, interval 1", 0, 1, 0, 1, "IIII"},
      {"interval 3", 1, 3, 0, 1, "IPPIPPI"},
      {"interval 2, no key on demand: counted from 1 at the start", 0, 2, 0, 1, "PIPIP"},
  };
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Encoder e(176, 144, 8000);
    ASSERT_TRUE(e.inst.ok());
    e.inst->KeyOnDemand = row.keyOnDemand;
    e.inst->KeyInterval = row.keyInterval;
    e.inst->RefreshMode = row.refreshMode;
    Script s;
    s.fallback = 1000;
    ScriptedCoder coder(&s);
    EXPECT_EQ(TypeNames(e.Run(static_cast<int>(std::string(row.emitted).size()), row.allowPredicted)), row.emitted);
  }
}

TEST(CompressMainLoop, KeyInterval300) {
  Encoder e(176, 144, 8000);
  ASSERT_TRUE(e.inst.ok());
  e.inst->KeyInterval = 300;
  Script s;
  s.fallback = 1000;
  ScriptedCoder coder(&s);
  const std::vector<int32_t> types = e.Run(302);
  std::vector<int> intra;
  for (size_t i = 0; i < types.size(); ++i) {
    ASSERT_NE(types[i], kFrameS) << "frame " << i;
    if (types[i] == kFrameI) intra.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(intra, (std::vector<int>{0, 300}));
}

// ---- Rolling refresh ----

struct RefreshRow {
  int32_t w, h, keyInterval;
  int32_t perRefreshingFrame;  // macroblocks each refreshing frame marks
  int32_t every;               // one refreshing frame in this many
  int32_t cycle;               // frames until the position is back at 0
};

TEST(CompressMainLoop, RefreshCounts) {
  const RefreshRow rows[] = {
      {720, 576, 300, 5, 1, 324},
      {160, 96, 300, 1, 5, 300},
      {176, 144, 100000000, 1, 4, 396},  // no key interval: a period of 300 frames, 99 macroblocks
      {176, 144, 0, 99, 1, 1},            // interval 0: everything in every frame
  };
  for (const RefreshRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " interval " + std::to_string(row.keyInterval));
    Encoder e(row.w, row.h, 8000);
    ASSERT_TRUE(e.inst.ok());
    e.inst->RefreshMode = 1;
    e.inst->KeyInterval = row.keyInterval;
    e.inst->DropEnable2 = 0;
    Script s;
    s.fallback = 1000;
    ScriptedCoder coder(&s);
    const int32_t M = (row.w / 16) * (row.h / 16);
    int32_t marked = 0, cycleEnd = -1;
    for (int32_t f = 0; f < row.cycle + 2 * row.every && cycleEnd < 0; ++f) {
      e.Run(1);
      const Call& c = s.calls.back();
      ASSERT_EQ(c.type, kFrameR);
      EXPECT_EQ(c.refreshMode, 1);
      const bool due = (f + 1) % row.every == 0;
      EXPECT_EQ(c.refreshCoded, due ? row.perRefreshingFrame : 0) << "frame " << f;
      // The map: what this frame refreshes is 1, earlier frames of the cycle 0.
      int32_t ones = 0;
      for (int32_t i = 0; i < M; ++i) ones += e.inst->RefreshMap[i] == 1;
      EXPECT_EQ(ones, c.refreshCoded) << "frame " << f;
      marked += c.refreshCoded;
      if (e.inst->RefreshPos == 0 && marked > 0) cycleEnd = f + 1;
    }
    EXPECT_EQ(cycleEnd, row.cycle);
    EXPECT_EQ(marked, M);
  }
}

TEST(CompressMainLoop, DroppedRefreshFrameKeepsTheRefreshPosition) {
  // A refresh frame coded, judged too large for the buffer and replaced by a
  // dropped frame (or coded again as an I frame) never reached the decoder:
  // the next R frame refreshes the macroblocks it would have refreshed.
  struct Row {
    const char* name;
    std::vector<int32_t> returns;  // frames 0, 1 (the replaced one), then fallback
    int32_t replaced;
  };
  const Row rows[] = {{"dropped for the buffer", {1000, 650000}, kFrameS},
                      {"coded again as I", {1000, kFailed, 5000}, kFrameI}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Encoder e(720, 576, 1000);
    ASSERT_TRUE(e.inst.ok());
    e.inst->RefreshMode = 1;
    e.inst->KeyInterval = 300;
    Script s;
    s.returns = row.returns;
    s.fallback = 1000;
    ScriptedCoder coder(&s);
    testing::internal::CaptureStderr();
    e.Run(1);
    const int32_t pos0 = e.inst->RefreshPos, end0 = e.inst->RefreshEnd;
    EXPECT_EQ(pos0, 5);
    e.Run(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.inst->LastFrameType, row.replaced);
    EXPECT_EQ(e.inst->RefreshPos, pos0);
    EXPECT_EQ(e.inst->RefreshEnd, end0);
    e.Run(1);
    ASSERT_EQ(e.inst->LastFrameType, kFrameR);
    const Call& c = s.calls.back();
    EXPECT_EQ(c.refreshEnd, 10);
    EXPECT_EQ(c.refreshCoded, 5);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(e.inst->RefreshMap[i], i < 5 ? 0 : 1) << i;
    // An I frame standing in for an R frame is coded with the decoder's
    // refresh setting for I frames.
    for (const Call& call : s.calls) {
      if (call.type == kFrameI) {
        EXPECT_EQ(call.refreshMode, 0);
      }
    }
  }
}

TEST(CompressMainLoop, SecondPassKeepsTypeAndQuantiser) {
  // PassMode 2: the caller sets type and quantiser; nothing is judged, a
  // failing coder still falls back to an I frame.
  Encoder e(176, 144, 8000);
  ASSERT_TRUE(e.inst.ok());
  e.inst->PassMode = 2;
  Script s;
  s.returns = {1000, 1000, kHuge, kFailed, 3000};
  ScriptedCoder coder(&s);
  const int32_t types[] = {kFrameI, kFrameR, kFrameP, kFrameP};
  const int32_t quants[] = {12, 25, 40, 33};
  for (int i = 0; i < 4; ++i) {
    e.inst->FrameType = types[i];
    e.inst->Quantizer = quants[i];
    ASSERT_EQ(CodecCompress(e.inst.get(), 1), 1);
    EXPECT_EQ(s.calls.back().quantizer, quants[i]) << i;
  }
  EXPECT_EQ(CallNames(s.calls), "IRPPI");
  EXPECT_EQ(s.calls[1].refreshMode, 1);  // an R frame carries its refresh header
  EXPECT_EQ(e.inst->RefreshMode, 0);     // and the caller's switch stays off
  EXPECT_EQ(e.inst->LastFrameType, kFrameI);
}

// ---- Guards ----

TEST(CompressMainLoop, FrameRateZeroIsGuarded) {
  Encoder e(176, 144, 8000, 0.0f);
  ASSERT_TRUE(e.inst.ok());
  Script s;
  s.fallback = 1000;
  ScriptedCoder coder(&s);
  const std::vector<int32_t> types = e.Run(5);
  EXPECT_EQ(types.front(), kFrameI);
  EXPECT_GE(e.inst->FrameBudget, 8);
  EXPECT_EQ(RateFrameBytes(e.inst.get()), 0);
}

TEST(CompressMainLoop, DropFrameAndCleanup) {
  Encoder e(176, 144, 8000);
  ASSERT_TRUE(e.inst.ok());
  Script s;
  ScriptedCoder coder(&s);
  e.Run(1);
  const double frames = e.inst->FrameCount;
  EXPECT_EQ(CodecCompressDropFrame(e.inst.get()), 1);
  EXPECT_EQ(e.inst->LastFrameSize, 7);
  EXPECT_EQ(e.inst->LastResult, 7);
  EXPECT_EQ(GetLE_INT(e.inst->OutputBuffer), 3u);
  EXPECT_EQ(e.inst->FrameCount, frames + 1);
  EXPECT_EQ(e.inst->DroppedRun, 1);
  EXPECT_EQ(CodecWasIFRAME(e.inst.get()), 0);
  EXPECT_EQ(CodecCompressCleanup(e.inst.get()), 1);
  EXPECT_TRUE(s.calls.size() == 1);
}

TEST(CompressMainLoop, SizeWithoutTableEntryWritesNothing) {
  Encoder e(176, 144, 8000);
  ASSERT_TRUE(e.inst.ok());
  Script s;
  ScriptedCoder coder(&s);
  e.inst->Width = 5000;  // no coded size
  EXPECT_EQ(CodecCompress(e.inst.get(), 1), 0);
  EXPECT_EQ(e.inst->LastResult, 0);
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(e.inst->FrameCount, 0.0);
  e.inst->Width = 176;
}

}  // namespace
