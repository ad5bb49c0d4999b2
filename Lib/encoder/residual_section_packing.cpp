#include "Lib/encoder/residual_section_packing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/coefficient_binarisation.h"
#include "Lib/encoder/parallel_team.h"

namespace {

struct SectionInput {
  int32_t id;
  SectionBuffer* buffer;
  bool packed;  // a bin array coded already
};

inline bool IsBinArray(int32_t id) { return id == kSectionACV || id == kSectionACU || id == kSectionACY; }

inline bool IsByteArray(int32_t id) {
  return id == kSectionBlockPattern || id == kSectionQuantIndexes || id == kSectionHalfResField;
}

// Frames one buffer as section id at the start of out. Returns the bytes the
// section takes (written unless *failed). *failed is set when the section
// cannot be written: its word would pass 0x7FFF (*wordOverflow set too), or
// out cannot hold it.
int32_t FrameSection(_CodecInstanceStruct* inst, const SectionInput& in, std::span<uint8_t> out, bool* failed,
                     bool* wordOverflow, const ByteSectionsAhead* ahead) {
  *failed = false;
  *wordOverflow = false;
  SectionBuffer* b = in.buffer;
  if (IsBinArray(in.id) && !in.packed) PackACStream(b);
  int32_t n = SectionUsedBytes(b);
  if (n > b->Size || b->Data == nullptr) {
    // The producer needed more room than its buffer had.
    *failed = true;
    return kSectionOverflow;
  }
  const std::span<const uint8_t> payload(b->Data, static_cast<size_t>(n));
  if (ProcessACSize(&n) > kMaxSectionWords) {
    *failed = true;
    *wordOverflow = true;
    return kSectionOverflow;
  }
  if (out.size() < static_cast<size_t>(n) + kSectionWordSize) {
    *failed = true;
    return n + kSectionWordSize;
  }
  if (IsByteArray(in.id) && inst->ByteModels != nullptr) {
    for (int32_t k = 0; ahead != nullptr && k < ahead->count; ++k) {
      const ByteSectionsAhead::Section& a = ahead->sections[k];
      if (a.id != in.id || a.buffer != b || out.size() < static_cast<size_t>(a.room)) continue;
      std::memcpy(out.data(), a.bytes.data(), a.bytes.size());
      std::memcpy(ByteModelOf(inst->ByteModels, in.id), a.model.data(), a.model.size());
      std::memcpy(ByteModelOf(inst->ByteModels, kByteModelBackupSlot), a.backup.data(), a.backup.size());
      return a.result;
    }
    return StoreByteArraySection(payload, out, inst->ByteModels, in.id, inst->KeepModels);
  }
  return StoreRawSection(payload, out);
}

// Frames the sections in order from the start of out. Returns the bytes
// written, or kSectionOverflow at the first failure; *reached then receives
// what the failure message reports (the output's advance including the
// failing section, 700,000 more for a word over 0x7FFF).
int32_t FrameSections(_CodecInstanceStruct* inst, std::span<const SectionInput> inputs, std::span<uint8_t> out,
                      int32_t* reached, const ByteSectionsAhead* ahead) {
  int32_t pos = 0;
  for (const SectionInput& in : inputs) {
    bool failed, wordOverflow;
    const int32_t s = FrameSection(inst, in, out.subspan(static_cast<size_t>(pos)), &failed, &wordOverflow, ahead);
    if (failed || s > kMaxResidualSectionBytes || pos + s >= kMaxResidualBytes) {
      *reached = wordOverflow ? pos + kSectionOverflow : pos + s;
      return kSectionOverflow;
    }
    pos += s;
  }
  *reached = pos;
  return pos;
}

int32_t Pack(_CodecInstanceStruct* inst, std::span<uint8_t> output, std::span<const SectionInput> all,
             bool report, const ByteSectionsAhead* ahead) {
  const bool threaded = inst->Threads > 0 && output.size() >= static_cast<size_t>(kResidualScratchOffset) +
                                                                      kSectionWordSize + 2 * kMaxSectionWords;
  if (!threaded) {
    int32_t reached = 0;
    const int32_t total = FrameSections(inst, all, output, &reached, ahead);
    if (total == kSectionOverflow && report) {
      std::fprintf(stderr, "64K overflow,%d\n", reached);
      std::fprintf(stderr, "OVERFLOW??????????????\n");
    }
    return total;
  }

  // Item 0 frames every section but the last (the Y bins) from the start;
  // item 1 frames the Y bins in the scratch area. Item 0 is held below the
  // scratch area: a section reaching it fails the packing anyway.
  const std::span<const SectionInput> head = all.first(all.size() - 1);
  const SectionInput tail = all.back();
  const std::span<uint8_t> mainPart = output.first(kResidualScratchOffset);
  const std::span<uint8_t> scratch = output.subspan(kResidualScratchOffset, kSectionWordSize + 2 * kMaxSectionWords);
  int32_t mainBytes = 0;
  int32_t tailBytes = 0;
  int mainFailed = 0;
  int tailFailed = 0;
#pragma omp parallel for schedule(static) num_threads(EncoderTeam(inst->Threads))
  for (int item = 0; item < 2; ++item) {
    if (item == 0) {
      int32_t reached = 0;
      mainBytes = FrameSections(inst, head, mainPart, &reached, ahead);
      mainFailed = mainBytes == kSectionOverflow ? 1 : 0;
    } else {
      bool failed, wordOverflow;
      tailBytes = FrameSection(inst, tail, scratch, &failed, &wordOverflow, nullptr);
      tailFailed = (failed || tailBytes > kMaxResidualSectionBytes || tailBytes >= kMaxResidualBytes) ? 1 : 0;
    }
  }
  if (mainFailed == 0 && tailFailed == 0 && mainBytes < kMaxResidualBytes) {
    // The two places can overlap when the main part ends near the scratch
    // area.
    std::memmove(output.data() + mainBytes, scratch.data(), static_cast<size_t>(tailBytes));
    const int32_t total = mainBytes + tailBytes;
    if (total < kMaxResidualBytes) return total;
  }
  if (report) std::fprintf(stderr, "OVERFLOW??????????????\n");
  return kSectionOverflow;
}

}  // namespace

void StartByteSectionsAhead(_CodecInstanceStruct* inst,
                            std::span<const std::pair<int32_t, SectionBuffer*>> sections, ByteSectionsAhead* ahead) {
  ahead->count = 0;
  ahead->started = 0;
  if (inst->ByteModels == nullptr) return;
  ahead->models.assign(inst->ByteModels, inst->ByteModels + kByteModelAreaBytes);
  ahead->mode = inst->KeepModels;
  const int32_t mode = ahead->mode;
  uint8_t* const models = ahead->models.data();
  // Each section as StoreByteArraySection codes it in turn. The sections'
  // ids differ, so no model is shared; only the backup slot is, and it is
  // set at the finish as each section in turn would leave it.
  uint64_t idsCoded = 0;
  for (const auto& [id, b] : sections) {
    if (ahead->count >= static_cast<int32_t>(std::size(ahead->sections))) break;
    const int32_t n = SectionUsedBytes(b);
    if (!IsByteArray(id) || b->Data == nullptr || n > b->Size) continue;
    ByteSectionsAhead::Section& a = ahead->sections[ahead->count];
    // The payload padded to even and its word: output of that size or more
    // leaves the coder the same choices.
    a.room = n + 4;
    a.bytes.resize(static_cast<size_t>(a.room));
    a.id = id;
    a.buffer = b;
    const std::span<const uint8_t> payload(b->Data, static_cast<size_t>(n));
    int32_t padded = n;
    const bool fits = ProcessACSize(&padded) <= kMaxSectionWords;
    const bool repeated = ((idsCoded >> (id & 63)) & 1u) != 0;
    ByteSectionsAhead::Coding& p = ahead->codings[ahead->started];
    if (fits && !repeated) {
      uint8_t* model = ByteModelOf(models, id);
      std::memcpy(p.before, model, kByteModelBytes);
      if (StartByteCoding(&p.coding, payload.data(), n, a.bytes.data(), padded + 2, model, mode)) {
        idsCoded |= uint64_t{1} << (id & 63);
        p.a = &a;
        p.payload = payload;
        p.padded = padded;
        ++ahead->started;
        ++ahead->count;
        continue;
      }
    }
    // Not coded (overflow, too short to code): as StoreByteArraySection
    // leaves it, models untouched. A repeated id waits for the sections
    // before it.
    if (repeated) break;
    a.result = StoreByteArraySection(payload, a.bytes, models, id, mode);
    if (a.result < 0 || a.result > a.room) continue;
    a.bytes.resize(static_cast<size_t>(a.result));
    ++ahead->count;
  }
}

void FinishByteSectionsAhead(ByteSectionsAhead* ahead) {
  // What the codings have left, side by side: each beside the later ones in
  // turn while it has bytes.
  for (int32_t k = 0; k < ahead->started; ++k) {
    ByteCoding* lead = &ahead->codings[k].coding;
    for (int32_t j = k + 1; j < ahead->started && ByteCodingLeft(*lead) > 0; ++j) {
      ByteCoding* side = &ahead->codings[j].coding;
      const int32_t together = std::min(ByteCodingLeft(*lead), ByteCodingLeft(*side));
      if (together > 0) CodeBytesSideBySide(lead, side, together);
    }
  }
  // Finished in the serial order: each kept section's model stands, a
  // losing one's is restored, and the backup slot holds the model before
  // the last trial (in mode 1, where the trial backs it up).
  const int32_t mode = ahead->mode;
  uint8_t* const models = ahead->models.data();
  uint8_t* const backup = ByteModelOf(models, kByteModelBackupSlot);
  int32_t next = 0;
  for (int32_t k = 0; k < ahead->count; ++k) {
    ByteSectionsAhead::Section& a = ahead->sections[k];
    if (next < ahead->started && ahead->codings[next].a == &a) {
      ByteSectionsAhead::Coding& p = ahead->codings[next++];
      uint8_t* model = ByteModelOf(models, a.id);
      if (mode == 1) std::memcpy(backup, p.before, kByteModelBytes);
      a.result = FinishByteCoding(&p.coding);
      if (a.result >= p.padded) {
        if (mode == 1) std::memcpy(model, p.before, kByteModelBytes);
        a.result = StoreRawSection(p.payload, a.bytes);
      }
      a.bytes.resize(static_cast<size_t>(a.result));
    }
    const uint8_t* model = ByteModelOf(models, a.id);
    a.model.assign(model, model + kByteModelBytes);
    a.backup.assign(backup, backup + kByteModelBytes);
  }
  ahead->started = 0;
}

void CodeByteSectionsAhead(_CodecInstanceStruct* inst, std::span<const std::pair<int32_t, SectionBuffer*>> sections,
                           ByteSectionsAhead* ahead) {
  StartByteSectionsAhead(inst, sections, ahead);
  FinishByteSectionsAhead(ahead);
}

namespace {

// A bin array's words (its count clamped to what the buffer holds), with
// coder started to write over the same buffer from byte 0: it emits less
// than two bytes per bin word, so it never reaches an unread one.
struct BinWords {
  const uint16_t* words;
  int32_t count;
};

BinWords StartCodingInPlace(SectionBuffer* bins, AC_CoderState* coder) {
  const int32_t held = bins->Size > kBinArrayHeaderBytes ? (bins->Size - kBinArrayHeaderBytes) / 2 : 0;
  const BinWords array{reinterpret_cast<const uint16_t*>(bins->Data + kBinArrayHeaderBytes),
                       std::clamp(BinArrayCount(bins), 0, held)};
  bins->BitPos = 0;
  bins->BytePos = 0;
  AC_Init_Coder(coder, bins);
  return array;
}

}  // namespace

int32_t PackACStream(SectionBuffer* bins) {
  AC_CoderState coder;
  const BinWords array = StartCodingInPlace(bins, &coder);
  AC_Code_BitArray(&coder, array.words, array.count);
  AC_Flush_Coder(&coder);
  return bins->BytePos;
}

void PackACStreamsSideBySide(SectionBuffer* first, SectionBuffer* second, SectionBuffer* third,
                             ByteSectionsAhead* started) {
  // The first array on one side, the other two and then the started byte
  // codings in turn on the other; each coder runs from its array's start to
  // its end, alone once the other side has no words left.
  AC_CoderState lanes[2];
  const BinWords lead = StartCodingInPlace(first, &lanes[0]);
  int32_t leadTaken = 0;
  for (SectionBuffer* bins : {second, third}) {
    const BinWords side = StartCodingInPlace(bins, &lanes[1]);
    const int32_t together = std::min(lead.count - leadTaken, side.count);
    AC_Code_BitArrayPair(lanes, lead.words + leadTaken, side.words, together);
    leadTaken += together;
    AC_Code_BitArray(&lanes[1], side.words + together, side.count - together);
    AC_Flush_Coder(&lanes[1]);
  }
  // A byte is eight decisions: each coding takes the lead's words eight to
  // a byte, while both have them.
  for (int32_t k = 0; started != nullptr && k < started->started; ++k) {
    ByteCoding* coding = &started->codings[k].coding;
    const int32_t bytes = std::min(ByteCodingLeft(*coding), (lead.count - leadTaken) / 8);
    CodeBytesBesideBins(coding, bytes, &lanes[0], lead.words + leadTaken);
    leadTaken += 8 * bytes;
  }
  AC_Code_BitArray(&lanes[0], lead.words + leadTaken, lead.count - leadTaken);
  AC_Flush_Coder(&lanes[0]);
}

int32_t PackACStreamFollowing(SectionBuffer* bins, FollowedCount* followed) {
  const int32_t held = bins->Size > kBinArrayHeaderBytes ? (bins->Size - kBinArrayHeaderBytes) / 2 : 0;
  const auto* words = reinterpret_cast<const uint16_t*>(bins->Data + kBinArrayHeaderBytes);
  AC_CoderState coder;
  AC_Init_Coder(&coder, bins);
  // The coder's bytes stay behind the words it has read (less than two bytes
  // a word, from byte 0), and the producer writes only past the count it
  // published: the two never meet.
  int32_t taken = 0;
  for (int32_t seen = followed->WaitBeyond(0); seen >= 0; seen = followed->WaitBeyond(taken)) {
    const int32_t upTo = std::min(seen, held);
    if (upTo > taken) AC_Code_BitArray(&coder, words + taken, upTo - taken);
    taken = std::max(taken, upTo);
    if (upTo < seen) {
      // More words than the buffer holds: take no more (as PackACStream
      // would not), but let the producer finish.
      for (int32_t more = followed->WaitBeyond(seen); more >= 0; more = followed->WaitBeyond(more)) {
      }
      break;
    }
  }
  AC_Flush_Coder(&coder);
  return bins->BytePos;
}

int32_t PackBitArrays_I(_CodecInstanceStruct* inst, std::span<uint8_t> output, SectionBuffer* quant,
                        SectionBuffer* /*pattern*/, SectionBuffer* dc, SectionBuffer* binsY, SectionBuffer* binsU,
                        SectionBuffer* binsV, SectionBuffer* flags, bool binsPacked,
                        const ByteSectionsAhead* ahead) {
  const SectionInput all[] = {{kSectionQuantIndexes, quant, false}, {kSectionDC, dc, false},
                              {kSectionHalfResField, flags, false},  {kSectionACV, binsV, binsPacked},
                              {kSectionACU, binsU, binsPacked},      {kSectionACY, binsY, binsPacked}};
  return Pack(inst, output, all, false, ahead);
}

int32_t PackBitArrays_P(_CodecInstanceStruct* inst, std::span<uint8_t> output, SectionBuffer* quant,
                        SectionBuffer* pattern, SectionBuffer* dc, SectionBuffer* binsY, SectionBuffer* binsU,
                        SectionBuffer* binsV, SectionBuffer* intra, SectionBuffer* flags, bool binsPacked,
                        const ByteSectionsAhead* ahead) {
  const SectionInput all[] = {{kSectionBlockPattern, pattern, false}, {kSectionBlockDecisions, intra, false},
                              {kSectionQuantIndexes, quant, false},   {kSectionDC, dc, false},
                              {kSectionHalfResField, flags, false},   {kSectionACV, binsV, binsPacked},
                              {kSectionACU, binsU, binsPacked},       {kSectionACY, binsY, binsPacked}};
  return Pack(inst, output, all, true, ahead);
}
