// OUTPUT.manifest: one line per frame or slice and one per audio packet, in
// stream order.
//   video INDEX TIMESTAMP SLICE LENGTH MD5 FRAMESEQ STATUS
//   audio CODEC TIMESTAMP BYTES STATUS
// LENGTH and MD5 cover the CodecFrame with its length prefix; STATUS is "ok",
// "repaired" (lost packets that parity rebuilds) or "lost".
#pragma once

#include <string>

#include "tools/zorl_rec/stream_packets.h"

namespace zorl::rec {

std::string ManifestText(const RecordingPlan& plan, const Stream& stream);

}  // namespace zorl::rec
