// Packing of a frame's residual sections: the producers' buffers (byte,
// nibble and bit arrays, the bytes of two binary coders, three bin arrays)
// become sections written one after another, in the order of the frame type,
// within the size limits of a frame's residual.
//
// Byte arrays (sections 2, 4, 58) go through the byte coder of their id when
// that is smaller; everything else is sent raw. The bin arrays are coded with
// a fresh binary coder in place, over their own block. With worker threads
// the Y bins (section 9) are coded and framed beside the others, in a
// scratch area kResidualScratchOffset bytes past the packer's start, and
// moved behind them afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

// Limits of one frame's residual, counted from the packer's start.
constexpr int32_t kMaxResidualSectionBytes = 64000;
constexpr int32_t kMaxResidualBytes = 700000;
// Where the threaded packer frames section 9, and how far past the packer's
// start it and the main part may write: a section is written before its size
// is tested, and a section word allows 2 + 65,534 bytes.
constexpr int32_t kResidualScratchOffset = 700000;
constexpr int32_t kResidualOutputReach = 700000 + 2 + 65534;

class FollowedCount;
struct ByteSectionsAhead;

// Codes the bin words of a bin array with a fresh binary coder into the same
// block from byte 0. Returns the coded bytes, which also become the array's
// byte position.
int32_t PackACStream(SectionBuffer* bins);

// PackACStream on three bin arrays at once, for a caller on one thread: the
// first array's coder works beside the second's, then beside the third's,
// each decision of one filling the other's wait for its tables. The bytes
// of each are those PackACStream gives it. The arrays are distinct.
// With started byte sections (StartByteSectionsAhead), their codings take
// the second side after the third array, each beside the first array's
// words that are left; their bytes are those of the codings alone.
void PackACStreamsSideBySide(SectionBuffer* first, SectionBuffer* second, SectionBuffer* third,
                             ByteSectionsAhead* started = nullptr);

// PackACStream on a bin array while Encode_AC, given the same `followed`
// on another thread, still writes it: the words are coded as their count is
// published, up to the final count, with the same bytes as the whole array
// coded at once. The caller clears the buffer's positions first.
int32_t PackACStreamFollowing(SectionBuffer* bins, FollowedCount* followed);

// The byte-array sections of a frame coded before their framing, on a copy
// of the instance's byte models: with worker threads they are coded beside
// the luma bins' coder, the residual's longest item, instead of after it;
// on one thread their coders work beside the luma bins' coder too, once
// the chroma arrays are done (PackACStreamsSideBySide), and what is left
// of them side by side, two coders in turn.
// The packer takes a section from here when it reaches it with at least
// `room` bytes of output (the result is then the one it would get itself)
// and stores the section's model as it would have left it; anything else it
// codes itself, so the bytes and the models are those of the serial order.
struct ByteSectionsAhead {
  struct Section {
    int32_t id = -1;
    const SectionBuffer* buffer = nullptr;
    int32_t room = 0;
    int32_t result = 0;
    std::vector<uint8_t> bytes;   // the section as written
    std::vector<uint8_t> model;   // the id's model slot after it
    std::vector<uint8_t> backup;  // the backup slot after it
  };
  Section sections[3];
  int32_t count = 0;
  // Between StartByteSectionsAhead and FinishByteSectionsAhead: the
  // sections' codings begun on a copy of the models, in section order.
  struct Coding {
    Section* a = nullptr;
    std::span<const uint8_t> payload;
    int32_t padded = 0;
    ByteCoding coding;
    uint8_t before[kByteModelBytes];  // the id's model before the trial
  };
  Coding codings[3];
  int32_t started = 0;
  int32_t mode = 0;
  std::vector<uint8_t> models;
};

// Codes each byte-array section of (id, buffer) pairs into ahead, from the
// instance's byte models as they are now (which it does not change): the
// first coded section's coder beside each other's in turn. A repeated id
// ends the sections taken.
void CodeByteSectionsAhead(_CodecInstanceStruct* inst, std::span<const std::pair<int32_t, SectionBuffer*>> sections,
                           ByteSectionsAhead* ahead);

// CodeByteSectionsAhead in two steps, so that the sections' coders can work
// beside another coder in between (CodeBytesBesideBins on ahead->codings,
// as PackACStreamsSideBySide does): Start takes the sections and begins the
// codings of those the byte coder takes (the others are stored whole);
// Finish codes what is left of them, side by side, and closes them in the
// serial order.
void StartByteSectionsAhead(_CodecInstanceStruct* inst,
                            std::span<const std::pair<int32_t, SectionBuffer*>> sections, ByteSectionsAhead* ahead);
void FinishByteSectionsAhead(ByteSectionsAhead* ahead);

// I frames: sections 4, 5, 58, 7, 8, 9 at output. Returns the bytes written,
// or kSectionOverflow (700000) when a section word passes 0x7FFF, a section
// passes kMaxResidualSectionBytes, the sections reach kMaxResidualBytes, or
// output cannot hold them. The pattern buffer is not used. Nothing is
// written beyond output. binsPacked: the three bin arrays are coded already
// (PackACStream or PackACStreamFollowing), their bytes are framed as they
// are.
int32_t PackBitArrays_I(_CodecInstanceStruct* inst, std::span<uint8_t> output, SectionBuffer* quant,
                        SectionBuffer* pattern, SectionBuffer* dc, SectionBuffer* binsY, SectionBuffer* binsU,
                        SectionBuffer* binsV, SectionBuffer* flags, bool binsPacked = false,
                        const ByteSectionsAhead* ahead = nullptr);

// P and R frames: sections 2, 3, 4, 5, 58, 7, 8, 9; the same results.
int32_t PackBitArrays_P(_CodecInstanceStruct* inst, std::span<uint8_t> output, SectionBuffer* quant,
                        SectionBuffer* pattern, SectionBuffer* dc, SectionBuffer* binsY, SectionBuffer* binsU,
                        SectionBuffer* binsV, SectionBuffer* intra, SectionBuffer* flags,
                        bool binsPacked = false, const ByteSectionsAhead* ahead = nullptr);
