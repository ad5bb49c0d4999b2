#include "Lib/decoder/decompress_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/frame_builder.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"
#include "Lib/encoder/main_decompress.h"

namespace {

using zorl::test::BuildFrame;
using zorl::test::HeaderWord;
using zorl::test::ResolutionIndexOf;
using zorl::test::SectionSpec;
using Bytes = std::vector<uint8_t>;

// ---- A decoder instance in its own memory block ----

class Decoder {
 public:
  Decoder(int32_t w, int32_t h, int32_t chroma = kChroma420) {
    const int32_t size = CodecGetDecompressorMemory(w, h, chroma);
    block_ = std::aligned_alloc(1024, static_cast<size_t>((size + 1023) / 1024 * 1024));
    CodecInitMemory(block_, size);
    inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
    ok_ = inst_ != nullptr && CodecInitDecompressor(inst_, w, h) == 1;
  }
  ~Decoder() {
    if (inst_ != nullptr) {
      CodecClose(inst_);
      CodecDeleteInstance(inst_);
    }
    std::free(block_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool ok() const { return ok_; }
  _CodecInstanceStruct* operator->() { return inst_; }
  _CodecInstanceStruct* get() { return inst_; }
  size_t luma() const { return static_cast<size_t>(inst_->Width) * static_cast<size_t>(inst_->Height); }
  size_t chroma() const { return static_cast<size_t>(CodecUPixels(inst_)); }

 private:
  void* block_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
  bool ok_ = false;
};

// The roles of the three pictures (by their luma planes) and the Prev view.
struct Roles {
  uint8_t *ref, *cur, *spare, *prev;
  uint8_t *refU, *curU, *spareU, *prevU;
  uint8_t *refV, *curV, *spareV, *prevV;
  bool operator==(const Roles&) const = default;
};
Roles RolesOf(_CodecInstanceStruct* i) {
  return Roles{i->RefY, i->CurY, i->SpareY, i->PrevY, i->RefU, i->CurU, i->SpareU, i->PrevU,
               i->RefV, i->CurV, i->SpareV, i->PrevV};
}

// ---- Test doubles of the frame decoders ----

// Payload bytes that make the doubles fail, as a decoder fails on a frame it
// cannot decode.
constexpr uint8_t kRejectFrame = 0xEE;
constexpr uint8_t kOverclaim = 0xEF;  // claims one byte more than it was given

struct DecodeCall {
  int32_t type;
  const uint8_t* cur;
  const uint8_t* ref;
  bool sawCoded;
  Bytes stream;
};
std::mutex g_mutex;
std::vector<DecodeCall> g_decodes;

// Reads the sections in the order of the frame type, as a decoder does:
// byte-coded ones through the byte decoder with the instance's models.
// Returns the bytes read, 0 when a section overruns the data.
int32_t ReadSections(_CodecInstanceStruct* inst, int32_t type, std::span<const uint8_t> data, Bytes* stream,
                     bool* sawCoded) {
  int32_t limit = 0;
  const int32_t* order = CodecSectionSequence(type, &limit);
  size_t pos = 0;
  for (int32_t next = 1; next < limit && pos < data.size(); ++next) {
    if (data.size() - pos < 2) return 0;
    const uint16_t word = GetLE_WORD(data.data() + pos);
    const size_t n = static_cast<size_t>(SectionPayloadBytes(word));
    const size_t start = stream->size();
    const bool refreshHeader = order[next] == kSectionRefreshHeader;
    if (SectionIsRaw(word)) {
      if (n > data.size() - pos - 2) return 0;
      stream->insert(stream->end(), data.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n));
      pos += 2 + n;
      if (refreshHeader) stream->resize(start);  // not part of the picture
    } else {
      *sawCoded = true;
      Bytes out(n + kDecodedPayloadSlack);
      const int32_t used = ArithmDecode(data.data() + pos, static_cast<int32_t>(data.size() - pos), out.data(),
                                        ByteModelOf(inst->ByteModels, order[next]), inst->KeepModels);
      if (used < 2 || static_cast<size_t>(used) > data.size() - pos) return 0;
      stream->insert(stream->end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
      pos += static_cast<size_t>(used);
    }
    if (order[next] == kSectionQuantHeader && n > 0 && (*stream)[start] == 0) next += type == kFrameI ? 6 : 8;
  }
  return static_cast<int32_t>(pos);
}

int32_t Result(int32_t used, const Bytes& stream, std::span<const uint8_t> data) {
  if (stream.empty() || stream[0] == kRejectFrame) return 0;
  if (stream[0] == kOverclaim) return static_cast<int32_t>(data.size()) + 1;
  return used;
}

int32_t FakeIFrame(_CodecInstanceStruct* inst, int32_t, std::span<const uint8_t> data, uint8_t* Y, uint8_t* U,
                   uint8_t* V, uint8_t*, int32_t, int32_t) {
  Bytes s;
  bool coded = false;
  const int32_t used = ReadSections(inst, kFrameI, data, &s, &coded);
  const int32_t r = Result(used, s, data);
  if (r == 0) return 0;
  const size_t P = static_cast<size_t>(inst->Width) * static_cast<size_t>(inst->Height);
  const size_t C = static_cast<size_t>(CodecUPixels(inst));
  for (size_t i = 0; i < P; ++i) Y[i] = s[i % s.size()];
  for (size_t i = 0; i < C; ++i) U[i] = s[(i + 1) % s.size()];
  for (size_t i = 0; i < C; ++i) V[i] = s[(i + 2) % s.size()];
  std::lock_guard<std::mutex> lock(g_mutex);
  g_decodes.push_back(DecodeCall{kFrameI, Y, nullptr, coded, s});
  return r;
}

// The picture is the reference plus the payload bytes, so what it shows
// depends on which picture served as the reference.
int32_t FakePFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> data, uint8_t* refY, uint8_t* refU,
                   uint8_t* refV, uint8_t* curY, uint8_t* curU, uint8_t* curV) {
  const int32_t type = inst->RefreshMode ? kFrameR : kFrameP;
  Bytes s;
  bool coded = false;
  const int32_t used = ReadSections(inst, type, data, &s, &coded);
  const int32_t r = Result(used, s, data);
  if (r == 0) return 0;
  const size_t P = static_cast<size_t>(inst->Width) * static_cast<size_t>(inst->Height);
  const size_t C = static_cast<size_t>(CodecUPixels(inst));
  for (size_t i = 0; i < P; ++i) curY[i] = static_cast<uint8_t>(refY[i] + s[i % s.size()]);
  for (size_t i = 0; i < C; ++i) curU[i] = static_cast<uint8_t>(refU[i] + s[(i + 1) % s.size()]);
  for (size_t i = 0; i < C; ++i) curV[i] = static_cast<uint8_t>(refV[i] + s[(i + 2) % s.size()]);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_decodes.push_back(DecodeCall{type, curY, refY, coded, s});
  return r;
}

// ---- Test doubles of the output converters ----

struct OutCall {
  std::string slot;
  const uint8_t *y, *u, *v;
  uint8_t *d0, *d1, *d2;
  std::vector<int32_t> args;
};
std::vector<OutCall> g_outputs;

void Record(OutCall c) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_outputs.push_back(std::move(c));
}

// A packer double writes the first luma sample and its size arguments into
// the destination, so a destination tells whose picture it received.
#define ZORL_FAKE_PACKER(slot)                                                                                  \
  void Fake_##slot(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t a, int32_t b,     \
                   int32_t c, int32_t e, int32_t f) {                                                           \
    d[0] = y[0];                                                                                                \
    std::memcpy(d + 4, &a, 4);                                                                                  \
    std::memcpy(d + 8, &e, 4);                                                                                  \
    Record(OutCall{#slot, y, u, v, d, nullptr, nullptr, {a, b, c, e, f}});                                      \
  }
ZORL_FAKE_PACKER(YUV420ToYUY2)
ZORL_FAKE_PACKER(YUV422ToYUY2)
ZORL_FAKE_PACKER(YUV420ToBMP24)
ZORL_FAKE_PACKER(YUV422ToBMP24)
ZORL_FAKE_PACKER(YUV420ToRGB32)
ZORL_FAKE_PACKER(YUV420ToYUY2_Quasi)
ZORL_FAKE_PACKER(YUV420ToUYVY)
ZORL_FAKE_PACKER(YUV422ToUYVY)
#undef ZORL_FAKE_PACKER

void Fake_YUV420To420(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1, uint8_t* d2,
                      int32_t a, int32_t b, int32_t c, int32_t e, int32_t f) {
  d0[0] = y[0];
  Record(OutCall{"YUV420To420", y, u, v, d0, d1, d2, {a, b, c, e, f}});
}

// Installs the doubles of the frame decoders and of the output slots for
// one test, and puts everything back afterwards.
class FrameInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The processor forms go in first, so that the first decoder's set-up
    // does not install them over the doubles.
    ZorlInitCommonProcessState();
    saved_decoders_ = CodecSetFrameDecoders(CodecFrameDecoders{&FakeIFrame, &FakePFrame});
    for (int i = 0; i < 9; ++i) saved_[i] = zorl::KernelSlotValue(kOutputSlots[i]);
    YUV420To420 = &Fake_YUV420To420;
    YUV420ToYUY2 = &Fake_YUV420ToYUY2;
    YUV422ToYUY2 = &Fake_YUV422ToYUY2;
    YUV420ToBMP24 = &Fake_YUV420ToBMP24;
    YUV422ToBMP24 = &Fake_YUV422ToBMP24;
    YUV420ToRGB32 = &Fake_YUV420ToRGB32;
    YUV420ToYUY2_Quasi = &Fake_YUV420ToYUY2_Quasi;
    YUV420ToUYVY = &Fake_YUV420ToUYVY;
    YUV422ToUYVY = &Fake_YUV422ToUYVY;
    g_decodes.clear();
    g_outputs.clear();
  }
  void TearDown() override {
    CodecSetFrameDecoders(saved_decoders_);
    for (int i = 0; i < 9; ++i) zorl::SetKernelSlot(kOutputSlots[i], saved_[i]);
  }

 private:
  static constexpr int kOutputSlots[9] = {
      zorl::kSlot_YUV420To420,   zorl::kSlot_YUV420ToYUY2,       zorl::kSlot_YUV422ToYUY2,
      zorl::kSlot_YUV420ToBMP24, zorl::kSlot_YUV422ToBMP24,      zorl::kSlot_YUV420ToRGB32,
      zorl::kSlot_YUV420ToYUY2_Quasi, zorl::kSlot_YUV420ToUYVY, zorl::kSlot_YUV422ToUYVY};
  CodecFrameDecoders saved_decoders_{};
  zorl::AnyKernel saved_[9] = {};
};

// ---- Frames ----

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

uint16_t Word(int32_t code, int32_t w = kW, int32_t h = kH) {
  return HeaderWord(code, ResolutionIndexOf(w), ResolutionIndexOf(h));
}

// A frame whose payload stream is exactly `payload` (one raw quantisation
// header, so its first byte must not be 0).
Bytes FrameOf(int32_t code, const Bytes& payload, int32_t w = kW, int32_t h = kH) {
  std::vector<SectionSpec> sections;
  if (code == zorl::test::kCodeR) sections.push_back({62, zorl::test::RawSection(Bytes{2, 0, 0, 0})});
  sections.push_back({1, zorl::test::RawSection(payload)});
  return BuildFrame(Word(code, w, h), sections).bytes;
}
Bytes IFrame(uint8_t v, int32_t w = kW, int32_t h = kH) { return FrameOf(zorl::test::kCodeI, {v, v}, w, h); }
Bytes PFrame(uint8_t d) { return FrameOf(zorl::test::kCodeP, {d, d}); }
Bytes SFrame(int32_t w = kW, int32_t h = kH) { return BuildFrame(Word(zorl::test::kCodeS, w, h), {}).bytes; }

bool Filled(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != v) return false;
  }
  return true;
}

int32_t Decode(Decoder& d, std::span<const uint8_t> frame, uint8_t* dest = nullptr, int32_t pitch = 0,
               int32_t rows = 0) {
  return CodecDecompressFrame(d.get(), frame, 0, dest, nullptr, nullptr, pitch, rows);
}

// ---- Rotation ----

TEST_F(FrameInterfaceTest, RotationAfterIPP) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  d->VideoOutFormat = kVideoOutNone;
  const Roles start = RolesOf(d.get());
  uint8_t* const A = start.ref;
  uint8_t* const B = start.cur;
  uint8_t* const C = start.spare;

  const Bytes i = IFrame(10);
  ASSERT_EQ(Decode(d, i), static_cast<int32_t>(i.size()));
  EXPECT_EQ(d->FrameType, kFrameI);
  Roles r = RolesOf(d.get());
  EXPECT_EQ(r.ref, B);
  EXPECT_EQ(r.cur, C);
  EXPECT_EQ(r.spare, A);
  EXPECT_EQ(r.prev, r.ref);  // after an I frame Prev is the picture itself
  EXPECT_EQ(r.prevU, r.refU);
  EXPECT_EQ(r.prevV, r.refV);
  EXPECT_TRUE(Filled(d->RefY, d.luma(), 10));

  ASSERT_EQ(Decode(d, PFrame(5)), static_cast<int32_t>(PFrame(5).size()));
  ASSERT_EQ(g_decodes.size(), 2u);
  EXPECT_EQ(g_decodes[1].ref, B);  // predicted from the I picture
  EXPECT_EQ(g_decodes[1].cur, C);
  r = RolesOf(d.get());
  EXPECT_EQ(r.ref, C);
  EXPECT_EQ(r.cur, A);
  EXPECT_EQ(r.spare, B);
  EXPECT_EQ(r.prev, B);
  EXPECT_TRUE(Filled(d->RefY, d.luma(), 15));
  EXPECT_TRUE(Filled(d->PrevY, d.luma(), 10));
  EXPECT_TRUE(Filled(d->PrevU, d.chroma(), 10));
  EXPECT_TRUE(Filled(d->PrevV, d.chroma(), 10));

  Decode(d, PFrame(7));
  EXPECT_EQ(g_decodes[2].ref, C);
  r = RolesOf(d.get());
  EXPECT_EQ(r.ref, A);
  EXPECT_EQ(r.cur, B);
  EXPECT_EQ(r.spare, C);
  // Prev now views the picture of the first P frame.
  EXPECT_EQ(r.prev, C);
  EXPECT_EQ(r.prevU, r.spareU);
  EXPECT_EQ(r.prevV, r.spareV);
  EXPECT_TRUE(Filled(d->PrevY, d.luma(), 15));
  EXPECT_TRUE(Filled(d->RefY, d.luma(), 22));
  EXPECT_EQ(d->FrameCount, 3.0);
}

TEST_F(FrameInterfaceTest, SFrameShowsTheReferenceAndKeepsTheRoles) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  d->VideoOutFormat = kVideoOutYUY2;
  Bytes dest(kW * 2 * kH);
  Decode(d, IFrame(10), dest.data(), kW * 2, kH);
  Decode(d, PFrame(5), dest.data(), kW * 2, kH);
  const Roles before = RolesOf(d.get());
  g_outputs.clear();
  g_decodes.clear();

  ASSERT_EQ(Decode(d, SFrame(), dest.data(), kW * 2, kH), 7);
  EXPECT_EQ(d->FrameType, kFrameS);
  EXPECT_TRUE(g_decodes.empty());
  EXPECT_EQ(RolesOf(d.get()), before);
  ASSERT_EQ(g_outputs.size(), 1u);
  EXPECT_EQ(g_outputs[0].y, d->RefY);
  EXPECT_EQ(g_outputs[0].u, d->RefU);
  EXPECT_EQ(g_outputs[0].v, d->RefV);
  EXPECT_EQ(dest[0], 15);
  CodecSwapFramesDecoder(d.get());
  EXPECT_EQ(RolesOf(d.get()), before);

  // The next frame predicts from the same reference as before the S frame.
  Decode(d, PFrame(1), dest.data(), kW * 2, kH);
  EXPECT_TRUE(Filled(d->RefY, d.luma(), 16));
}

TEST_F(FrameInterfaceTest, LinkedSlicesRotateOnlyWhenAsked) {
  Decoder top(kW, kH), bottom(kW, kH);
  ASSERT_TRUE(top.ok() && bottom.ok());
  top->NextSlice = bottom.get();
  bottom->PrevSlice = top.get();
  for (Decoder* d : {&top, &bottom}) {
    (*d)->VideoOutFormat = kVideoOutYUY2;
    const Roles before = RolesOf(d->get());
    Bytes dest(kW * 2 * kH);
    Decode(*d, IFrame(30), dest.data(), kW * 2, kH);
    EXPECT_EQ(RolesOf(d->get()), before);
    EXPECT_TRUE(Filled((*d)->CurY, d->luma(), 30));
    EXPECT_EQ(g_outputs.back().y, before.cur);
    CodecSwapFramesDecoder(d->get());
    EXPECT_EQ((*d)->RefY, before.cur);
    EXPECT_EQ((*d)->PrevY, before.cur);
    EXPECT_EQ((*d)->CurY, before.spare);

    const Roles afterSwap = RolesOf(d->get());
    Decode(*d, SFrame(), dest.data(), kW * 2, kH);
    CodecSwapFramesDecoder(d->get());
    CodecMainPostfilter(d->get());
    EXPECT_EQ(RolesOf(d->get()), afterSwap);
  }
}

// ---- Output ----

TEST_F(FrameInterfaceTest, OutputFormatCodesChooseTheConverter) {
  struct Case {
    int32_t format;
    const char* slot[4];  // by chroma format 0..3; null: no output
  };
  const Case cases[] = {
      {kVideoOutPlanar, {"YUV420To420", nullptr, nullptr, nullptr}},
      {kVideoOutNone, {}},
      {kVideoOutYUY2, {"YUV420ToYUY2", "YUV422ToYUY2", nullptr, nullptr}},
      {kVideoOutBMP24, {"YUV420ToBMP24", "YUV422ToBMP24", nullptr, nullptr}},
      {kVideoOutRGB32, {"YUV420ToRGB32", nullptr, nullptr, nullptr}},
      {kVideoOutYUY2Quasi, {"YUV420ToYUY2_Quasi", "YUV422ToYUY2", nullptr, nullptr}},
      {kVideoOutUYVY, {"YUV420ToUYVY", "YUV422ToUYVY", nullptr, nullptr}},
      {7, {}},
      {-1, {}},
      {-2, {}},
  };
  for (int32_t chroma = 0; chroma < 4; ++chroma) {
    Decoder d(kW, kH, chroma);
    ASSERT_TRUE(d.ok());
    for (const Case& k : cases) {
      SCOPED_TRACE("format " + std::to_string(k.format) + ", chroma format " + std::to_string(chroma));
      d->VideoOutFormat = k.format;
      Bytes dest(16 * 1024, 0x5A), destU(4096, 0x5A), destV(4096, 0x5A);
      g_outputs.clear();
      const Roles before = RolesOf(d.get());
      ASSERT_GT(CodecDecompressFrame(d.get(), IFrame(40), 0, dest.data(), destU.data(), destV.data(), 300, 20), 0);
      // Decoded and rotated whatever the output.
      EXPECT_EQ(d->RefY, before.cur);
      const char* expected = k.slot[chroma];
      // A 4:2:2 planar copy keeps every chroma row and takes no slot
      // (tests/convert covers it).
      if (k.format == kVideoOutPlanar && chroma == kChroma422) continue;
      if (expected == nullptr) {
        EXPECT_TRUE(g_outputs.empty());
        EXPECT_TRUE(Filled(dest.data(), dest.size(), 0x5A));
        continue;
      }
      ASSERT_EQ(g_outputs.size(), 1u);
      const OutCall& c = g_outputs[0];
      EXPECT_EQ(c.slot, expected);
      EXPECT_EQ(c.y, before.cur);
      EXPECT_EQ(c.u, before.curU);
      EXPECT_EQ(c.v, before.curV);
      EXPECT_EQ(c.d0, dest.data());
      EXPECT_EQ(c.args, (std::vector<int32_t>{kW, kH, kW, 20, 300}));
      if (k.format == kVideoOutPlanar) {
        EXPECT_EQ(c.d1, destU.data());
        EXPECT_EQ(c.d2, destV.data());
      }
    }
  }
}

TEST_F(FrameInterfaceTest, NoDestinationNoOutput) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  Bytes dest(4096);
  struct Case {
    int32_t format;
    uint8_t* d0;
    bool planes;
    int32_t rows;
  };
  const Case cases[] = {{kVideoOutYUY2, nullptr, true, 10}, {kVideoOutYUY2, dest.data(), true, 0},
                        {kVideoOutPlanar, dest.data(), false, 10}, {kVideoOutPlanar, nullptr, true, 10}};
  for (const Case& k : cases) {
    d->VideoOutFormat = k.format;
    g_outputs.clear();
    uint8_t* planes = k.planes ? dest.data() + 2048 : nullptr;
    EXPECT_GT(CodecDecompressFrame(d.get(), IFrame(1), 0, k.d0, planes, planes, 64, k.rows), 0);
    EXPECT_TRUE(g_outputs.empty());
  }
}

TEST_F(FrameInterfaceTest, VideoOutRepeatsTheOutputOfTheDecodedPicture) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  d->NextSlice = d.get();  // keep the decoded picture in Cur
  d->VideoOutFormat = kVideoOutNone;
  Decode(d, IFrame(77));
  Bytes dest(64);
  EXPECT_EQ(CodecVideoOut(CodecVideoOutRequest{d.get(), dest.data(), nullptr, nullptr, 16, 1, kVideoOutUYVY}), 1);
  ASSERT_EQ(g_outputs.size(), 1u);
  EXPECT_EQ(g_outputs[0].slot, "YUV420ToUYVY");
  EXPECT_EQ(dest[0], 77);
}

TEST_F(FrameInterfaceTest, ConversionParametersBelongToEachCall) {
  Decoder a(64, 48), b(128, 32);
  ASSERT_TRUE(a.ok() && b.ok());
  auto run = [](Decoder* d, uint8_t base, bool* ok) {
    (*d)->VideoOutFormat = kVideoOutYUY2;
    const int32_t rows = (*d)->Height;
    Bytes dest(static_cast<size_t>((*d)->Width) * 2 * static_cast<size_t>(rows));
    for (int n = 0; n < 200; ++n) {
      const uint8_t v = static_cast<uint8_t>(base + n % 50);
      if (Decode(*d, IFrame(v, (*d)->Width, rows), dest.data(), (*d)->Width * 2, rows) == 0) *ok = false;
      int32_t width = 0, destRows = 0;
      std::memcpy(&width, dest.data() + 4, 4);
      std::memcpy(&destRows, dest.data() + 8, 4);
      if (dest[0] != v || width != (*d)->Width || destRows != rows) *ok = false;
    }
  };
  bool okA = true, okB = true;
  std::thread ta(run, &a, 1, &okA), tb(run, &b, 101, &okB);
  ta.join();
  tb.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

// ---- Refused frames ----

TEST_F(FrameInterfaceTest, RefusedFramesChangeNothing) {
  const Bytes good = PFrame(3);
  Bytes badMarker = good;
  badMarker[4] = 0xD6;
  const Bytes sixBytes(good.begin(), good.begin() + 6);
  const Bytes wider = BuildFrame(Word(zorl::test::kCodeP, 80, kH), {{1, zorl::test::RawSection(Bytes{3, 3})}}).bytes;
  const Bytes taller = BuildFrame(Word(zorl::test::kCodeI, kW, 64), {{1, zorl::test::RawSection(Bytes{3, 3})}}).bytes;
  const Bytes smaller = SFrame(kW, 32);
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes shortPrefix = good;
  shortPrefix[0] = 2;
  const Bytes rejectedP = PFrame(kRejectFrame);
  const Bytes rejectedI = IFrame(kRejectFrame);
  const Bytes overclaim = FrameOf(zorl::test::kCodeR, {kOverclaim, 1});

  struct Case {
    const char* name;
    const Bytes* frame;
  };
  const Case cases[] = {
      {"marker is not 0xD7", &badMarker},          {"fewer bytes than prefix and header", &sixBytes},
      {"another width", &wider},                   {"another height", &taller},
      {"an S frame of another size", &smaller},    {"length prefix beyond the bytes given", &truncated},
      {"length prefix shorter than a header", &shortPrefix}, {"the P frame decoder fails", &rejectedP},
      {"the I frame decoder fails", &rejectedI},   {"the decoder claims more bytes than given", &overclaim},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoder d(kW, kH);
    ASSERT_TRUE(d.ok());
    d->VideoOutFormat = kVideoOutYUY2;
    Bytes dest(kW * 2 * kH, 0);
    Decode(d, IFrame(10), dest.data(), kW * 2, kH);
    Decode(d, PFrame(5), dest.data(), kW * 2, kH);
    const Roles before = RolesOf(d.get());
    const Bytes ref(d->RefY, d->RefY + d.luma());
    const Bytes spare(d->SpareY, d->SpareY + d.luma());
    g_outputs.clear();
    std::fill(dest.begin(), dest.end(), 0x5A);

    EXPECT_EQ(Decode(d, *k.frame, dest.data(), kW * 2, kH), 0);
    EXPECT_EQ(d->FrameType, 0);
    EXPECT_EQ(d->Width, kW);
    EXPECT_EQ(d->Height, kH);
    EXPECT_EQ(RolesOf(d.get()), before);
    EXPECT_EQ(Bytes(d->RefY, d->RefY + d.luma()), ref);
    EXPECT_EQ(Bytes(d->SpareY, d->SpareY + d.luma()), spare);
    EXPECT_TRUE(g_outputs.empty());
    EXPECT_TRUE(Filled(dest.data(), dest.size(), 0x5A));
    // Nothing was decoded, so nothing rotates afterwards either.
    CodecSwapFramesDecoder(d.get());
    EXPECT_EQ(RolesOf(d.get()), before);
    // The stream goes on from the same reference.
    ASSERT_GT(Decode(d, PFrame(1), dest.data(), kW * 2, kH), 0);
    EXPECT_TRUE(Filled(d->RefY, d.luma(), 16));
  }
}

// ---- Predecoding ----

// The sections of an I, P or R frame with byte-coded ones among them, coded
// as an encoder with this KeepModels setting codes them (its own model area).
class FrameWriter {
 public:
  explicit FrameWriter(int32_t keepModels) : keep_(keepModels), models_(kByteModelAreaBytes, 0) {}

  // The encoder clears its models before and after every I frame.
  Bytes Frame(int32_t code, std::mt19937& rng, bool residual = true) {
    if (code == zorl::test::kCodeI) std::fill(models_.begin(), models_.end(), 0);
    Bytes f = Sections(code, rng, residual);
    if (code == zorl::test::kCodeI) std::fill(models_.begin(), models_.end(), 0);
    return f;
  }

 private:
  Bytes Sections(int32_t code, std::mt19937& rng, bool residual) {
    std::vector<SectionSpec> s;
    if (code == zorl::test::kCodeR) s.push_back({62, zorl::test::RawSection(Bytes{3, 0, 0, 0})});
    if (code != zorl::test::kCodeI) {
      s.push_back({16, Coded(16, 40, rng)});
      for (int32_t id = 17; id <= 20; ++id) s.push_back({id, Raw(static_cast<size_t>(rng() % 9), rng)});
    }
    if (!residual) {
      s.push_back({1, zorl::test::RawSection(Bytes{0, 0})});
      return BuildFrame(Word(code), s).bytes;
    }
    s.push_back({1, Coded(1, 30, rng)});
    if (code != zorl::test::kCodeI) {
      s.push_back({2, Raw(12, rng)});
      s.push_back({3, Coded(3, 200, rng)});
    }
    s.push_back({4, Raw(20, rng)});
    s.push_back({5, Coded(5, 300, rng)});
    s.push_back({58, Raw(6, rng)});
    s.push_back({7, Coded(7, 500, rng)});
    s.push_back({8, Coded(8, 4, rng)});  // short: stored as it stands, word bit 15 clear
    s.push_back({9, Coded(9, 900, rng)});
    return BuildFrame(Word(code), s).bytes;
  }

  Bytes Raw(size_t n, std::mt19937& rng) {
    Bytes p(n);
    for (auto& x : p) x = static_cast<uint8_t>(rng());
    return zorl::test::RawSection(p);
  }
  Bytes Coded(int32_t id, size_t n, std::mt19937& rng) {
    Bytes p(n);
    for (auto& x : p) x = static_cast<uint8_t>(1 + rng() % 5);  // never 0: section 1 carries residual
    Bytes out(16 * n + 16);
    const int32_t size = ArithmEncode(p.data(), static_cast<int32_t>(n), out.data(), static_cast<int32_t>(out.size()),
                                      ByteModelOf(models_.data(), id), keep_);
    out.resize(static_cast<size_t>(size));
    return out;
  }

  int32_t keep_;
  Bytes models_;
};

TEST_F(FrameInterfaceTest, PredecodedFramesDecodeLikeTheirOriginals) {
  using zorl::test::kCodeI;
  using zorl::test::kCodeP;
  using zorl::test::kCodeR;
  for (int32_t keep : {0, 1}) {
    SCOPED_TRACE("KeepModels " + std::to_string(keep));
    Decoder original(kW, kH), predecoded(kW, kH);
    ASSERT_TRUE(original.ok() && predecoded.ok());
    for (Decoder* d : {&original, &predecoded}) {
      (*d)->KeepModels = keep;
      (*d)->VideoOutFormat = kVideoOutNone;
    }
    FrameWriter writer(keep);
    std::mt19937 rng(static_cast<uint32_t>(keep));
    const int32_t codes[] = {kCodeI, kCodeP, kCodeR, kCodeP, zorl::test::kCodeS, kCodeP, kCodeI, kCodeP};
    for (int32_t code : codes) {
      SCOPED_TRACE("frame type code " + std::to_string(code));
      const Bytes frame = code == zorl::test::kCodeS ? SFrame() : writer.Frame(code, rng);
      g_decodes.clear();
      ASSERT_EQ(Decode(original, frame), static_cast<int32_t>(frame.size()));
      const std::span<uint8_t> copy = Codec_PredecodeFrame(predecoded.get(), frame);
      ASSERT_FALSE(copy.empty());
      EXPECT_EQ(copy.data(), predecoded->WorkBuffer);
      EXPECT_EQ(predecoded->Predecoded, 1);
      ASSERT_EQ(Decode(predecoded, copy), static_cast<int32_t>(copy.size()));
      EXPECT_EQ(predecoded->Predecoded, 0);
      if (code != zorl::test::kCodeS) {
        ASSERT_EQ(g_decodes.size(), 2u);
        EXPECT_TRUE(g_decodes[0].sawCoded);
        EXPECT_FALSE(g_decodes[1].sawCoded);
        EXPECT_EQ(g_decodes[0].stream, g_decodes[1].stream);
      }
      EXPECT_EQ(Bytes(original->RefY, original->RefY + original.luma()),
                Bytes(predecoded->RefY, predecoded->RefY + predecoded.luma()));
      EXPECT_EQ(Bytes(original->RefU, original->RefU + original.chroma()),
                Bytes(predecoded->RefU, predecoded->RefU + predecoded.chroma()));
      EXPECT_EQ(Bytes(original->RefV, original->RefV + original.chroma()),
                Bytes(predecoded->RefV, predecoded->RefV + predecoded.chroma()));
    }
  }
}

// The predecoded flag belongs to the copy it was set for: the original
// frame (or any other) handed over instead is read with its own prefix and
// decodes as it would without the predecoder.
TEST_F(FrameInterfaceTest, OriginalFrameAfterPredecodingDecodesAsItself) {
  using zorl::test::kCodeI;
  using zorl::test::kCodeP;
  using zorl::test::kCodeR;
  FrameWriter writer(0);
  std::mt19937 rng(11);
  const Bytes first = writer.Frame(kCodeI, rng);
  for (int32_t code : {kCodeI, kCodeP, kCodeR}) {
    SCOPED_TRACE("frame type code " + std::to_string(code));
    const Bytes frame = writer.Frame(code, rng);
    const Bytes other = writer.Frame(kCodeP, rng);
    Decoder plain(kW, kH), d(kW, kH);
    ASSERT_TRUE(plain.ok() && d.ok());
    ASSERT_EQ(Decode(plain, first), static_cast<int32_t>(first.size()));
    ASSERT_EQ(Decode(d, first), static_cast<int32_t>(first.size()));
    ASSERT_FALSE(Codec_PredecodeFrame(d.get(), frame).empty());
    g_decodes.clear();
    EXPECT_EQ(Decode(plain, frame), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(Decode(d, frame), static_cast<int32_t>(frame.size())) << "the original after predecoding";
    ASSERT_EQ(g_decodes.size(), 2u);
    EXPECT_EQ(g_decodes[0].stream, g_decodes[1].stream);
    EXPECT_EQ(Bytes(plain->RefY, plain->RefY + plain.luma()), Bytes(d->RefY, d->RefY + d.luma()));
    // Another frame after a predecode that was not used is its own too.
    ASSERT_FALSE(Codec_PredecodeFrame(d.get(), frame).empty());
    EXPECT_EQ(Decode(d, other), static_cast<int32_t>(other.size()));
    // And the copy, decoded in place, still counts its own prefix.
    const std::span<uint8_t> copy = Codec_PredecodeFrame(d.get(), frame);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(Decode(d, copy), static_cast<int32_t>(copy.size()));
  }
}

TEST_F(FrameInterfaceTest, PredecodedCopyIsRawWithALengthThatCountsItself) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  FrameWriter writer(0);
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    Bytes frame;
    size_t sections;
  };
  const Case cases[] = {
      {"I frame", writer.Frame(zorl::test::kCodeI, rng), 7},
      {"P frame", writer.Frame(zorl::test::kCodeP, rng), 14},
      {"R frame", writer.Frame(zorl::test::kCodeR, rng), 15},
      {"P frame ending after section 1", writer.Frame(zorl::test::kCodeP, rng, false), 6},
      {"S frame", SFrame(), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes out(1 << 20);
    const std::span<uint8_t> copy = Codec_PredecodeFrameMem(CodecPredecodeRequest{d.get(), k.frame, out});
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.data(), out.data());
    EXPECT_EQ(GetLE_INT(copy.data()), copy.size());
    EXPECT_TRUE(std::equal(k.frame.begin() + 4, k.frame.begin() + 7, copy.begin() + 4));
    size_t pos = 7, sections = 0;
    while (pos < copy.size()) {
      ASSERT_LE(pos + 2, copy.size());
      const uint16_t word = GetLE_WORD(copy.data() + pos);
      EXPECT_TRUE(SectionIsRaw(word));
      pos += 2 + static_cast<size_t>(SectionPayloadBytes(word));
      ++sections;
    }
    EXPECT_EQ(pos, copy.size());
    EXPECT_EQ(sections, k.sections);
  }
}

TEST_F(FrameInterfaceTest, PredecoderRefusesWhatItCannotCopy) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  FrameWriter writer(0);
  std::mt19937 rng(4);
  const Bytes frame = writer.Frame(zorl::test::kCodeP, rng);
  Bytes badMarker = frame;
  badMarker[4] = 0;
  const Bytes truncated(frame.begin(), frame.end() - 1);
  Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
  StoreSize(cut.data(), static_cast<uint32_t>(cut.size() - 4));
  const Bytes cases[] = {badMarker, truncated, cut, Bytes(frame.begin(), frame.begin() + 6)};
  for (const Bytes& f : cases) {
    Bytes out(1 << 20);
    EXPECT_TRUE(Codec_PredecodeFrameMem(CodecPredecodeRequest{d.get(), f, out}).empty());
    EXPECT_EQ(d->Predecoded, 0);
  }

  // Outputs too small for the copy are refused without a write beyond them.
  Bytes full(1 << 20);
  const size_t needed = Codec_PredecodeFrameMem(CodecPredecodeRequest{d.get(), frame, full}).size();
  ASSERT_GT(needed, 7u);
  const Bytes expected(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(needed));
  for (size_t capacity = 1; capacity < needed + 2 * kDecodedPayloadSlack; capacity += capacity < 64 ? 1 : 37) {
    zorl::test::GuardBuffer out(capacity);
    const std::span<uint8_t> copy = Codec_PredecodeFrameMem(CodecPredecodeRequest{d.get(), frame, out.bytes()});
    if (!copy.empty()) {
      EXPECT_EQ(Bytes(copy.begin(), copy.end()), expected) << capacity;
    }
    if (capacity < needed) {
      EXPECT_TRUE(copy.empty()) << capacity;
    }
  }
}

TEST_F(FrameInterfaceTest, PredecoderStaysInsideDamagedFrames) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  FrameWriter writer(0);
  std::mt19937 rng(5);
  const Bytes frame = writer.Frame(zorl::test::kCodeR, rng);
  for (int iter = 0; iter < 400; ++iter) {
    Bytes f = frame;
    for (int n = 0; n < 3; ++n) f[7 + rng() % (f.size() - 7)] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (iter % 2) f.resize(7 + rng() % (f.size() - 7));
    zorl::test::GuardBuffer in(f.size());
    std::memcpy(in.data(), f.data(), f.size());
    zorl::test::GuardBuffer out(4096);
    const std::span<uint8_t> copy = Codec_PredecodeFrameMem(CodecPredecodeRequest{d.get(), in.bytes(), out.bytes()});
    if (!copy.empty()) {
      EXPECT_EQ(GetLE_INT(copy.data()), copy.size());
    }
  }
}

// ---- Encoder side and small helpers ----

#if !defined(ZORL_DECODER_ONLY)
struct ReconstructCall {
  _CodecInstanceStruct* inst;
  uint8_t *y, *u, *v;
};
std::vector<ReconstructCall> g_reconstructs;
int32_t FakeReconstruct(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v) {
  g_reconstructs.push_back({inst, y, u, v});
  return 0;
}

TEST(MainDecompressFrame, ReconstructsCodedFramesIntoCur) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  const CodecReconstruct_fn saved = CodecSetReconstruct(&FakeReconstruct);
  d->KeepModels = 1;
  struct Case {
    int32_t type;
    bool reconstructs;
    bool clearsModels;
  };
  const Case cases[] = {{kFrameI, true, true}, {kFrameP, true, false}, {kFrameR, true, false}, {kFrameS, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE("frame type " + std::to_string(k.type));
    g_reconstructs.clear();
    d->FrameType = k.type;
    std::memset(d->ByteModels, 0x33, 64);
    EXPECT_EQ(CodecMainDecompressFrame(d.get()), 0);
    ASSERT_EQ(g_reconstructs.size(), k.reconstructs ? 1u : 0u);
    if (k.reconstructs) {
      EXPECT_EQ(g_reconstructs[0].inst, d.get());
      EXPECT_EQ(g_reconstructs[0].y, d->CurY);
      EXPECT_EQ(g_reconstructs[0].u, d->CurU);
      EXPECT_EQ(g_reconstructs[0].v, d->CurV);
    }
    EXPECT_EQ(Filled(d->ByteModels, 64, 0), k.clearsModels);
  }
  CodecSetReconstruct(saved);
}
#endif

TEST(FrameHelpers, ArtFillsRowsAndChromaPlanes) {
  Bytes area(10 * 8, 1);
  ART_Z(area.data(), 10, 0, 12, 5, 3, 0, 9);  // rows 1..3, columns 2..6
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 10; ++c) {
      const bool inside = r >= 1 && r <= 3 && c >= 2 && c <= 6;
      EXPECT_EQ(area[static_cast<size_t>(r * 10 + c)], inside ? 9 : 1) << r << "," << c;
    }
  }
  Bytes u(40, 0), v(40, 0);
  ART_FRAME(0, u.data(), v.data(), 8, 0, 6);  // (8 / 2) x 6 bytes each
  EXPECT_TRUE(Filled(u.data(), 24, 128));
  EXPECT_TRUE(Filled(v.data(), 24, 128));
  EXPECT_TRUE(Filled(u.data() + 24, 16, 0));
  EXPECT_TRUE(Filled(v.data() + 24, 16, 0));
}

TEST(FrameHelpers, OutputStageWaitMarksOutputDone) {
  Decoder d(kW, kH);
  ASSERT_TRUE(d.ok());
  d->OutputDone = 0;
  CodecVideoOutWaitComplete(d.get());
  EXPECT_EQ(d->OutputDone, 1);
}

}  // namespace
