// Packing of the residual sections: the framing rules of each kind of
// section, the in-place coding of bin arrays, the size limits, and the
// threaded packer giving the serial bytes.
#include "Lib/encoder/residual_section_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/coefficient_binarisation.h"
#include "Lib/encoder/parallel_team.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::Decision;
using zorl::test::GuardBuffer;
using Bytes = std::vector<uint8_t>;

// A producer buffer holding a payload (its byte position at the end).
struct Producer {
  explicit Producer(const Bytes& payload, size_t room = 0) : memory(payload.size() + room + 8, 0) {
    std::copy(payload.begin(), payload.end(), memory.begin());
    buffer = SectionBuffer{0, static_cast<int32_t>(payload.size()), memory.data(), 0,
                           static_cast<int32_t>(memory.size())};
  }
  Bytes memory;
  SectionBuffer buffer;
};

// A bin array holding these decisions.
struct BinArray {
  explicit BinArray(const std::vector<Decision>& d) : memory(kBinArrayBytes, 0) {
    buffer = MakeSectionBuffer(memory);
    const auto count = static_cast<uint32_t>(d.size());
    std::memcpy(memory.data() + kBinCountOffset, &count, 4);
    auto* w = reinterpret_cast<uint16_t*>(memory.data() + kBinArrayHeaderBytes);
    for (size_t k = 0; k < d.size(); ++k) w[k] = static_cast<uint16_t>((d[k].bit ? 0x8000 : 0) | d[k].context);
  }
  Bytes memory;
  SectionBuffer buffer;
};

std::vector<Decision> RandomDecisions(std::mt19937& rng, size_t n, int contexts) {
  std::vector<Decision> d(n);
  for (Decision& x : d) x = {static_cast<int>(rng() % 5 == 0), static_cast<int>(rng() % contexts)};
  return d;
}

Bytes RandomBytes(std::mt19937& rng, size_t n, int range) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() % range);
  return b;
}

struct Instance {
  Instance() : models(kByteModelAreaBytes, 0) {
    inst.ByteModels = models.data();
    inst.FrameType = kFrameP;
  }
  _CodecInstanceStruct inst{};
  Bytes models;
};

// Each section's model slot trained on bytes of its own, as earlier frames
// would leave it.
void TrainSlots(std::mt19937& rng, std::span<const int32_t> ids, Instance* in) {
  for (int32_t id : ids) {
    const Bytes training = RandomBytes(rng, 900, 6);
    Bytes scratch(1000);
    StoreByteArraySection(training, scratch, in->models.data(), id, 1);
  }
}

TEST(PackACStream, CodesTheBinsInPlaceAsTheCoderWould) {
  std::mt19937 rng(3);
  for (size_t n : {size_t{0}, size_t{1}, size_t{40}, size_t{100000}}) {
    const std::vector<Decision> d = RandomDecisions(rng, n, 1024);
    BinArray bins(d);
    const int32_t bytes = PackACStream(&bins.buffer);
    const Bytes want = zorl::test::EncodeDecisions(d);
    ASSERT_EQ(bytes, static_cast<int32_t>(want.size())) << n;
    EXPECT_EQ(bins.buffer.BytePos, bytes);
    EXPECT_EQ(Bytes(bins.memory.begin(), bins.memory.begin() + bytes), want) << n;
  }
}

// Three arrays coded side by side: each must come out as PackACStream
// leaves it (bytes, positions), whichever of them is the longest, when the
// first ends before the second, between the second and third, or after
// both, when an array is empty, and when a count in the header passes
// what the array holds.
TEST(PackACStreamsSideBySide, EachArrayAsPackedAlone) {
  struct Case {
    const char* name;
    size_t words[3];
  };
  const Case cases[] = {
      {"the first longest", {90000, 20000, 15000}},
      {"the first ends within the second", {500, 3000, 70}},
      {"the first ends within the third", {3000, 1000, 4000}},
      {"the first shortest", {10, 20000, 30000}},
      {"equal lengths", {4000, 4000, 4000}},
      {"the first empty", {0, 300, 200}},
      {"the second empty", {5000, 0, 300}},
      {"the third empty", {5000, 300, 0}},
      {"all empty", {0, 0, 0}},
      {"single words", {1, 1, 1}},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<BinArray>> alone, together;
    for (size_t w : c.words) {
      const std::vector<Decision> d = RandomDecisions(rng, w, 1 + rng() % 1024);
      alone.push_back(std::make_unique<BinArray>(d));
      together.push_back(std::make_unique<BinArray>(d));
    }
    for (auto& a : alone) PackACStream(&a->buffer);
    PackACStreamsSideBySide(&together[0]->buffer, &together[1]->buffer, &together[2]->buffer);
    for (int k = 0; k < 3; ++k) {
      const SectionBuffer& want = alone[k]->buffer;
      const SectionBuffer& got = together[k]->buffer;
      ASSERT_EQ(got.BytePos, want.BytePos) << c.name << ", array " << k;
      EXPECT_EQ(got.BitPos, want.BitPos) << c.name << ", array " << k;
      EXPECT_TRUE(std::equal(want.Data, want.Data + want.BytePos, got.Data)) << c.name << ", array " << k;
    }
  }
  // A header count past the array's room: only the words it holds are coded.
  BinArray shortArray(RandomDecisions(rng, 100, 64));
  shortArray.buffer.Size = kBinArrayHeaderBytes + 2 * 60;
  BinArray shortAlone(RandomDecisions(rng, 0, 1));
  shortAlone.memory = shortArray.memory;
  shortAlone.buffer = MakeSectionBuffer(shortAlone.memory);
  shortAlone.buffer.Size = shortArray.buffer.Size;
  BinArray others[2] = {BinArray(RandomDecisions(rng, 200, 8)), BinArray(RandomDecisions(rng, 30, 8))};
  PackACStream(&shortAlone.buffer);
  PackACStreamsSideBySide(&others[0].buffer, &shortArray.buffer, &others[1].buffer);
  ASSERT_EQ(shortArray.buffer.BytePos, shortAlone.buffer.BytePos);
  EXPECT_TRUE(std::equal(shortAlone.memory.begin(), shortAlone.memory.begin() + shortAlone.buffer.BytePos,
                         shortArray.memory.begin()));
}

// The coder following a producer thread that writes the words into the
// array and publishes their count in steps: every way the steps can fall
// (the coder ahead and waiting, asleep on a count that only turns final,
// far behind a producer that has finished) codes the bytes of the whole
// array coded at once. The header's word count is left wrong on purpose:
// the following coder goes by the published count alone.
TEST(PackACStreamFollowing, CodesTheBytesOfTheWholeArray) {
  struct Case {
    const char* name;
    size_t words;
    size_t step;       // words per publication
    int pauseMs;       // producer's pause after each publication
    bool finalAlone;   // the last count published again, then marked final
  };
  const Case cases[] = {
      {"nothing", 0, 1, 0, false},
      {"nothing, final mark alone", 0, 1, 5, true},
      {"all at once", 50000, 50000, 0, false},
      {"word by word", 5000, 1, 0, false},
      {"steps with pauses: the coder sleeps", 30000, 4000, 3, false},
      {"final mark alone after a pause", 30000, 7000, 3, true},
      {"a frame's worth of bins", 900000, 4096, 0, false},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const std::vector<Decision> d = RandomDecisions(rng, c.words, 1024);
    BinArray whole(d);
    const int32_t want = PackACStream(&whole.buffer);

    BinArray followed(d);
    const uint32_t wrongCount = 3;
    std::memcpy(followed.memory.data() + kBinCountOffset, &wrongCount, 4);
    // What the producer writes, kept apart: the array itself is filled as
    // the steps go.
    const Bytes source = followed.memory;
    std::fill(followed.memory.begin() + kBinArrayHeaderBytes, followed.memory.end(), 0);
    FollowedCount count;
    std::thread producer([&] {
      for (size_t k = 0; k < c.words; k += c.step) {
        const size_t end = std::min(c.words, k + c.step);
        std::memcpy(followed.memory.data() + kBinArrayHeaderBytes + 2 * k,
                    source.data() + kBinArrayHeaderBytes + 2 * k, 2 * (end - k));
        count.Publish(static_cast<int32_t>(end));
        if (c.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      }
      if (c.finalAlone) {
        count.Publish(static_cast<int32_t>(c.words));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      count.Finish(static_cast<int32_t>(c.words));
    });
    followed.buffer.BitPos = 0;
    followed.buffer.BytePos = 0;
    const int32_t got = PackACStreamFollowing(&followed.buffer, &count);
    producer.join();
    ASSERT_EQ(got, want) << c.name;
    EXPECT_EQ(followed.buffer.BytePos, want) << c.name;
    EXPECT_EQ(Bytes(followed.memory.begin(), followed.memory.begin() + got),
              Bytes(whole.memory.begin(), whole.memory.begin() + want))
        << c.name;
  }
}

// Sections of a P frame whose buffers hold the payloads below; the bytes
// each section must become.
struct Frame {
  Producer pattern, intra, quant, dc, flags;
  BinArray v, u, y;
};

Bytes Expected(const Frame& f, const std::vector<Decision>& dv, const std::vector<Decision>& du,
               const std::vector<Decision>& dy, const Bytes& pattern, const Bytes& intra, const Bytes& quant,
               const Bytes& dc, const Bytes& flags, bool codedPattern, bool codedFlags) {
  (void)f;
  Bytes out;
  zorl::test::Append(out, codedPattern ? zorl::test::CodedSection(pattern) : zorl::test::RawSection(pattern));
  zorl::test::Append(out, zorl::test::RawSection(intra));
  zorl::test::Append(out, zorl::test::RawSection(quant));
  zorl::test::Append(out, zorl::test::RawSection(dc));
  zorl::test::Append(out, codedFlags ? zorl::test::CodedSection(flags) : zorl::test::RawSection(flags));
  for (const auto* d : {&dv, &du, &dy}) zorl::test::Append(out, zorl::test::RawSection(zorl::test::EncodeDecisions(*d)));
  return out;
}

TEST(PackBitArrays, FramingRulesOfEachSection) {
  std::mt19937 rng(5);
  // Pattern bytes the byte coder shrinks; an odd count of quantiser bytes
  // that it cannot shrink (8 after padding: always raw); flags of random
  // bytes (coded form not smaller: raw); DC and intra decisions raw always,
  // even when long and regular.
  const Bytes pattern(301, 0);
  const Bytes quant = {1, 2, 3, 4, 5, 6, 7};
  const Bytes flags = RandomBytes(rng, 64, 256);
  const Bytes dc(40, 0);
  const Bytes intra = RandomBytes(rng, 11, 256);
  const std::vector<Decision> dv = RandomDecisions(rng, 500, 30), du = RandomDecisions(rng, 7, 3),
                              dy = RandomDecisions(rng, 3000, 1024);
  // Bin arrays coded beforehand (as the threaded residual coder leaves
  // them) are framed as they are: the same bytes.
  for (const bool packed : {false, true}) {
    for (int threads : {0, 1, 4}) {
      Frame f{Producer(pattern), Producer(intra), Producer(quant), Producer(dc), Producer(flags),
              BinArray(dv), BinArray(du), BinArray(dy)};
      if (packed) {
        for (BinArray* b : {&f.v, &f.u, &f.y}) PackACStream(&b->buffer);
      }
      Instance in;
      in.inst.Threads = threads;
      Bytes out(kResidualScratchOffset + kResidualOutputReach, 0xEE);
      const int32_t n =
          PackBitArrays_P(&in.inst, out, &f.quant.buffer, &f.pattern.buffer, &f.dc.buffer, &f.y.buffer, &f.u.buffer,
                          &f.v.buffer, &f.intra.buffer, &f.flags.buffer, packed);
      const Bytes want = Expected(f, dv, du, dy, pattern, intra, quant, dc, flags, true, false);
      ASSERT_EQ(n, static_cast<int32_t>(want.size())) << threads << " packed " << packed;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), want) << threads << " packed " << packed;
      EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << threads << " packed " << packed;
    }
  }
}

TEST(PackBitArrays, IFrameLeavesOutPatternAndDecisions) {
  const Bytes quant = {0x11, 0x22, 0x33}, flags = {0x05}, dc = {1, 2, 3, 4, 5, 6};
  for (int threads : {0, 2}) {
    Producer q(quant), fl(flags), d(dc), unused(Bytes{9, 9, 9});
    BinArray v({{1, 5}}), u({}), y({{0, 7}, {1, 7}});
    Instance in;
    in.inst.FrameType = kFrameI;
    in.inst.Threads = threads;
    Bytes out(kResidualScratchOffset + kResidualOutputReach);
    const int32_t n = PackBitArrays_I(&in.inst, out, &q.buffer, &unused.buffer, &d.buffer, &y.buffer, &u.buffer,
                                      &v.buffer, &fl.buffer);
    Bytes want;
    for (const Bytes& b : {quant, dc, flags}) zorl::test::Append(want, zorl::test::RawSection(b));
    for (const std::vector<Decision>& b : {std::vector<Decision>{{1, 5}}, std::vector<Decision>{},
                                           std::vector<Decision>{{0, 7}, {1, 7}}}) {
      zorl::test::Append(want, zorl::test::RawSection(zorl::test::EncodeDecisions(b)));
    }
    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), want);
  }
}

// With persistent models a section sent raw leaves its model as it was; one
// sent coded adapts it, in both packing modes alike.
TEST(PackBitArrays, PersistentModelsAdaptOnlyOnCodedSections) {
  std::mt19937 rng(8);
  const Bytes shrinkable(200, 3);
  const Bytes random = RandomBytes(rng, 200, 256);
  Bytes modelsAfter[2];
  for (int threads : {0, 4}) {
    Instance in;
    in.inst.KeepModels = 1;
    in.inst.Threads = threads;
    for (int frame = 0; frame < 3; ++frame) {
      Producer pattern(shrinkable), quant(random), flags(shrinkable), dc({1, 2}), intra({3, 4});
      BinArray v({}), u({}), y({});
      const Bytes model4(in.models.begin() + 4 * kByteModelBytes, in.models.begin() + 5 * kByteModelBytes);
      const Bytes model2(in.models.begin() + 2 * kByteModelBytes, in.models.begin() + 3 * kByteModelBytes);
      Bytes out(kResidualScratchOffset + kResidualOutputReach);
      ASSERT_LT(PackBitArrays_P(&in.inst, out, &quant.buffer, &pattern.buffer, &dc.buffer, &y.buffer, &u.buffer,
                                &v.buffer, &intra.buffer, &flags.buffer),
                kSectionOverflow);
      EXPECT_EQ(Bytes(in.models.begin() + 4 * kByteModelBytes, in.models.begin() + 5 * kByteModelBytes), model4)
          << "the raw quantiser section changed its model";
      EXPECT_NE(Bytes(in.models.begin() + 2 * kByteModelBytes, in.models.begin() + 3 * kByteModelBytes), model2)
          << "the coded pattern section left its model";
      EXPECT_EQ(out[1] & 0x80, 0) << "pattern section sent raw";
    }
    modelsAfter[threads == 0 ? 0 : 1].assign(in.models.begin(), in.models.begin() + 63 * kByteModelBytes);
  }
  EXPECT_EQ(modelsAfter[0], modelsAfter[1]);
}

struct LimitCase {
  const char* name;
  size_t intraBytes;  // section 3 payload
  size_t dcBytes;     // section 5 payload
  int threads;
};

// A section over 64,000 bytes fails though its word would fit; a payload
// over 0x7FFF words fails by its word. The output ends at an inaccessible
// page exactly where the serial packer's reach ends.
TEST(PackBitArrays, SectionLimitsGiveTheTooLargeResult) {
  const LimitCase cases[] = {
      {"section 3 of 64,000 bytes passes", 63998, 10, 0},
      {"section 3 of 64,001 bytes fails", 63999, 10, 0},
      {"section 3 of 64,001 bytes fails, threads", 63999, 10, 4},
      {"word over 0x7FFF", 10, 65535, 0},
      {"word over 0x7FFF, threads", 10, 65535, 1},
  };
  for (const LimitCase& c : cases) {
    Producer pattern(Bytes(4, 1)), intra(Bytes(c.intraBytes, 7)), quant({1}), dc(Bytes(c.dcBytes, 9)),
        flags({1});
    BinArray v({}), u({}), y({{1, 1}});
    Instance in;
    in.inst.Threads = c.threads;
    GuardBuffer out(c.threads ? kResidualScratchOffset + kResidualOutputReach : kResidualOutputReach);
    const int32_t n = PackBitArrays_P(&in.inst, out.bytes(), &quant.buffer, &pattern.buffer, &dc.buffer, &y.buffer,
                                      &u.buffer, &v.buffer, &intra.buffer, &flags.buffer);
    if (c.intraBytes == 63998) {
      EXPECT_LT(n, kSectionOverflow) << c.name;
    } else {
      EXPECT_EQ(n, kSectionOverflow) << c.name;
    }
  }
}

// Outputs shorter than the sections: the packer fails rather than write past
// them, and an output that holds the sections exactly gives them all.
TEST(PackBitArrays, ShortOutputsFailWithoutOverrun) {
  std::mt19937 rng(12);
  const std::vector<Decision> dy = RandomDecisions(rng, 20000, 1024);
  size_t exact = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t size : pass == 0 ? std::vector<size_t>{kResidualOutputReach}
                                 : std::vector<size_t>{0, 1, 20, exact - 1, exact}) {
      for (int threads : {0, 4}) {
        Producer pattern(Bytes(30, 1)), intra(Bytes(12, 7)), quant({1, 2}), dc(Bytes(20, 9)), flags({1});
        BinArray v({{0, 3}}), u({}), y(dy);
        Instance in;
        in.inst.Threads = threads;
        GuardBuffer out(size);
        const int32_t n = PackBitArrays_P(&in.inst, out.bytes(), &quant.buffer, &pattern.buffer, &dc.buffer,
                                          &y.buffer, &u.buffer, &v.buffer, &intra.buffer, &flags.buffer);
        if (pass == 0) {
          ASSERT_LT(n, kSectionOverflow);
          exact = static_cast<size_t>(n);
        } else if (size < exact) {
          EXPECT_EQ(n, kSectionOverflow) << size;
        } else {
          EXPECT_EQ(n, static_cast<int32_t>(exact));
        }
      }
    }
  }
}

// The byte-array sections coded ahead, side by side: each must hold what
// StoreByteArraySection gives it in the serial order (result, bytes, its
// model slot and the backup slot afterwards), with the models in the
// instance left alone, whichever section is longest, when one loses to the
// raw form or is too short to code, and in every model mode.
TEST(CodeByteSectionsAhead, EachSectionAsStoredInTurn) {
  struct Case {
    const char* name;
    size_t n[3];
    int range[3];  // byte values 0..range-1; 256 is incompressible
    int sections;  // an I frame has two
    int mode;
  };
  const Case cases[] = {
      {"the first longest", {8160, 3500, 1700}, {3, 20, 2}, 3, 1},
      {"the first shortest", {300, 3500, 1700}, {3, 20, 2}, 3, 1},
      {"the first ends within the third", {4000, 3000, 2000}, {3, 20, 2}, 3, 1},
      {"odd lengths", {1001, 777, 333}, {5, 9, 2}, 3, 1},
      {"the second loses", {8160, 3500, 1700}, {3, 256, 2}, 3, 1},
      {"the last loses", {8160, 3500, 1700}, {3, 20, 256}, 3, 1},
      {"the second too short", {8160, 6, 1700}, {3, 20, 2}, 3, 1},
      {"the first too short", {8, 3500, 1700}, {3, 20, 2}, 3, 1},
      {"two sections", {3500, 1700, 0}, {20, 2, 1}, 2, 1},
      {"fresh models", {8160, 3500, 1700}, {3, 20, 2}, 3, 0},
      {"read-only models", {8160, 3500, 1700}, {3, 20, 256}, 3, 2},
  };
  const int32_t ids[] = {kSectionBlockPattern, kSectionQuantIndexes, kSectionHalfResField};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    Instance in;
    in.inst.KeepModels = c.mode;
    // Slots trained before, and a backup slot that is not a copy of any.
    TrainSlots(rng, ids, &in);
    const Bytes backup = RandomBytes(rng, kByteModelBytes, 256);
    std::copy(backup.begin(), backup.end(), ByteModelOf(in.models.data(), kByteModelBackupSlot));
    std::vector<std::unique_ptr<Producer>> producers;
    std::vector<std::pair<int32_t, SectionBuffer*>> sections;
    for (int k = 0; k < c.sections; ++k) {
      producers.push_back(std::make_unique<Producer>(RandomBytes(rng, c.n[k], c.range[k])));
      sections.emplace_back(ids[k], &producers.back()->buffer);
    }
    const Bytes modelsBefore = in.models;

    ByteSectionsAhead ahead;
    CodeByteSectionsAhead(&in.inst, sections, &ahead);
    EXPECT_EQ(in.models, modelsBefore) << c.name;

    Bytes serial = modelsBefore;
    ASSERT_EQ(ahead.count, c.sections) << c.name;
    for (int k = 0; k < c.sections; ++k) {
      const ByteSectionsAhead::Section& a = ahead.sections[k];
      const Bytes& payload = producers[static_cast<size_t>(k)]->memory;
      Bytes out(c.n[k] + 4, 0);
      const int32_t want = StoreByteArraySection(std::span<const uint8_t>(payload.data(), c.n[k]), out,
                                                 serial.data(), ids[k], c.mode);
      EXPECT_EQ(a.id, ids[k]) << c.name << ", section " << k;
      ASSERT_EQ(a.result, want) << c.name << ", section " << k;
      EXPECT_EQ(a.bytes, Bytes(out.begin(), out.begin() + want)) << c.name << ", section " << k;
      const uint8_t* model = ByteModelOf(serial.data(), ids[k]);
      const uint8_t* backupNow = ByteModelOf(serial.data(), kByteModelBackupSlot);
      EXPECT_EQ(a.model, Bytes(model, model + kByteModelBytes)) << c.name << ", section " << k;
      EXPECT_EQ(a.backup, Bytes(backupNow, backupNow + kByteModelBytes)) << c.name << ", section " << k;
    }
  }
}

// The byte-array sections started ahead and coded beside the first bin
// array's words left after the other two (as the one-thread residual coder
// does): the bin arrays come out as PackACStream leaves them and the
// sections as CodeByteSectionsAhead gives them, whether the luma words
// cover every section, run out within one (the rest then side by side),
// are none at all, or a section is not coded.
TEST(PackACStreamsSideBySide, StartedByteSectionsBesideTheFirstArray) {
  struct Case {
    const char* name;
    size_t words[3];
    size_t n[3];
    int range[3];
    int mode;
  };
  const Case cases[] = {
      {"the luma words cover all", {200000, 20000, 15000}, {8000, 2300, 1000}, {3, 20, 2}, 1},
      {"they run out within the first", {40000, 3000, 2000}, {8000, 2300, 1000}, {3, 20, 2}, 1},
      {"they run out within the second", {90000, 3000, 2000}, {8000, 2300, 1000}, {3, 20, 2}, 1},
      {"no luma words left", {3000, 3000, 2000}, {8000, 2300, 1000}, {3, 20, 2}, 1},
      {"the luma array empty", {0, 300, 200}, {900, 2300, 1000}, {3, 20, 2}, 1},
      {"one section too short", {200000, 100, 100}, {8000, 6, 1000}, {3, 20, 2}, 1},
      {"a section loses", {200000, 100, 100}, {8000, 2300, 1000}, {3, 256, 2}, 1},
      {"fresh models", {100000, 100, 100}, {8000, 2300, 1000}, {3, 20, 2}, 0},
      {"read-only models", {100000, 100, 100}, {8000, 2300, 1000}, {3, 20, 2}, 2},
  };
  const int32_t ids[] = {kSectionBlockPattern, kSectionQuantIndexes, kSectionHalfResField};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    Instance in;
    in.inst.KeepModels = c.mode;
    TrainSlots(rng, ids, &in);
    std::vector<std::unique_ptr<Producer>> producers;
    std::vector<std::pair<int32_t, SectionBuffer*>> sections;
    for (int k = 0; k < 3; ++k) {
      producers.push_back(std::make_unique<Producer>(RandomBytes(rng, c.n[k], c.range[k])));
      sections.emplace_back(ids[k], &producers.back()->buffer);
    }
    std::vector<std::unique_ptr<BinArray>> alone, together;
    for (size_t w : c.words) {
      const std::vector<Decision> d = RandomDecisions(rng, w, 1 + rng() % 1024);
      alone.push_back(std::make_unique<BinArray>(d));
      together.push_back(std::make_unique<BinArray>(d));
    }
    const Bytes modelsBefore = in.models;

    ByteSectionsAhead want;
    CodeByteSectionsAhead(&in.inst, sections, &want);
    for (auto& a : alone) PackACStream(&a->buffer);

    ByteSectionsAhead got;
    StartByteSectionsAhead(&in.inst, sections, &got);
    PackACStreamsSideBySide(&together[0]->buffer, &together[1]->buffer, &together[2]->buffer, &got);
    FinishByteSectionsAhead(&got);
    EXPECT_EQ(in.models, modelsBefore) << c.name;

    for (int k = 0; k < 3; ++k) {
      const SectionBuffer& w = alone[k]->buffer;
      const SectionBuffer& g = together[k]->buffer;
      ASSERT_EQ(g.BytePos, w.BytePos) << c.name << ", array " << k;
      EXPECT_TRUE(std::equal(w.Data, w.Data + w.BytePos, g.Data)) << c.name << ", array " << k;
    }
    ASSERT_EQ(got.count, want.count) << c.name;
    for (int k = 0; k < want.count; ++k) {
      const ByteSectionsAhead::Section& a = got.sections[k];
      const ByteSectionsAhead::Section& b = want.sections[k];
      EXPECT_EQ(a.id, b.id) << c.name << ", section " << k;
      EXPECT_EQ(a.result, b.result) << c.name << ", section " << k;
      EXPECT_EQ(a.bytes, b.bytes) << c.name << ", section " << k;
      EXPECT_EQ(a.model, b.model) << c.name << ", section " << k;
      EXPECT_EQ(a.backup, b.backup) << c.name << ", section " << k;
    }
  }
}

}  // namespace
