// What a recording holds and how it is sent: the inputs already read, the
// stream's numbering, its metadata, parity and the seeded damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wire_kit/metadata_builder.h"
#include "tools/zorl_rec/media_inputs.h"

namespace zorl::rec {

enum class AudioCodec { kNone, kGsm, kGsmLb, kCelp, kAac };

// Text of a codec as the manifest writes it: "GSM", "GSM-LB", "CELP", "AAC".
const char* AudioCodecName(AudioCodec c);

struct AudioPlan {
  AudioCodec codec = AudioCodec::kNone;
  int rate = 0;                 // input sample rate of the PCM or the ADTS stream
  int frames_per_packet = 0;    // 0 takes the codec's default
  std::vector<Bytes> frames;    // GSM / CELP frames, or ADTS frames
  int samples_per_frame = 160;  // 1024 for AAC
};

struct Caption {
  int frame = 0;
  Bytes bytes;
};
struct Vanc {
  int frame = 0;
  std::vector<uint16_t> values;
};

struct ParityPlan {
  enum class Kind { kNone, kXor, kErasure } kind = Kind::kNone;
  int group = 4;     // data packets per group
  int parities = 1;  // erasure parity packets per group
  int shuffle = 1;   // groups interleaved when sent
};

struct DamagePlan {
  uint32_t seed = 1;
  std::vector<uint16_t> drop_seqs;  // sequence numbers never written
  double drop_rate = 0;             // any packet
  double drop_repairable = 0;       // only while the packet's group can still be repaired
  int reorder_depth = 0;            // a packet moves at most this many places
  double duplicate_rate = 0;
  double mpudp_rate = 0;            // records wrapped in an MPUDP wrapper
  double junk_rate = 0;             // junk bytes before a record
  double bad_length_rate = 0;       // a bogus record (length 0 or over 2000) before a record
  size_t cut_tail = 0;              // bytes cut off the end of the file
};

struct RecordingPlan {
  // Video: slices[band][frame], each a CodecFrame with its length prefix;
  // one band is a single picture.
  std::vector<std::vector<Bytes>> slices;
  int chroma = 0;  // 1 for 4:2:2
  uint32_t rate_num = 30000, rate_den = 1001;
  uint16_t width = 0, height = 0;  // recording header; 0 takes the coded size
  uint32_t version = 1;

  uint32_t first_ts = 0;
  uint16_t first_seq = 0;
  uint8_t first_frame_seq = 0;
  uint8_t stream_id = 1;
  size_t packet_bytes = 1400;  // header included

  AudioPlan audio;

  bool metadata = true;
  int metadata_every = 0;  // 0: only the first packet
  wire::Metadata meta;     // fixed words and tags given by the user
  Bytes raw_tags;          // tag records written after the others as they stand

  std::vector<Caption> captions;
  std::vector<Vanc> vanc;
  int iface_every = 0;
  std::string iface_name = "eth0", provider_name = "zorl-rec";
  int restart_after = -1;  // a restart request after this many packets

  ParityPlan parity;
  DamagePlan damage;
};

}  // namespace zorl::rec
