// Recording the residual sections a decoder decodes, for replaying its
// level decoders alone: the DC section and each plane's AC section as the
// decoder started its binary decoders on them, and each coded block's inputs
// in decoding order.
//
// A program that links this library has its link wrap DCTDecompressLoop
// (every frame's residual, whichever way its prediction is built) and
// AC_Init_Decoder (see CMakeLists.txt), so the sections seen are exactly the
// decoder's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/section_io.h"
#include "Lib/decoder/residual_decode.h"

namespace zorl::bench {

using Bytes = std::vector<uint8_t>;

// One binary-coded section as its decoder was started on it.
struct Section {
  Bytes bytes;
  SectionReader reader{};
  SectionReader Fresh() const {
    SectionReader r = reader;
    r.Data = bytes.data();
    return r;
  }
};

// One block's inputs in decoding order.
struct BlockInputs {
  int32_t prediction;
  int32_t intra;
  int32_t base;  // end-of-block context base of its AC levels
  bool dcCoded;  // false for a fill block, whose DC is 0 without decisions
  int16_t want;  // the DC level the decoder found
};

struct FrameRecord {
  bool intraFrame = false;
  int32_t N = 0;
  int16_t classMap[64] = {};
  AcScan scan{};  // the class map as the decoder compiles it once per frame
  Section dc, ac[3];  // ac: Y, U, V
  std::vector<BlockInputs> blocks[3];
};

struct ResidualRecording {
  std::vector<FrameRecord> frames;  // the 4:2:0 frames that carry levels
  int64_t dcDecisions = 0, acDecisions = 0;
  std::string error;  // empty when every frame decoded and replayed alike
};

// The frames (each one compressed frame) decoded at W x H with the recorder
// on; every recorded block then decoded by a plain one-decision-at-a-time
// decoder, which must agree with the decoder's DC levels and with
// C_Decode_AC3's levels, must end each section where it ends, and which
// counts the decisions.
ResidualRecording RecordFrames(int32_t W, int32_t H, const std::vector<Bytes>& frames);
// The same for a stream file as zorl-enc writes it.
ResidualRecording RecordStreamFile(const std::string& path);

}  // namespace zorl::bench
