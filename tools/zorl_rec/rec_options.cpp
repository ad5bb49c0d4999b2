/*
 * Turns the command line into a CommandLine whose plan holds the video frames, the coded audio,
 * the parity and damage settings and the picture size. One pass over the arguments stores values
 * and loads the video and tag files; PCM and AAC files wait until the pass is over, because
 * options that affect them may come later. The size is settled last, from --size or else from the
 * first frame of each band. Small helpers check each number and throw InputError, so a bad value
 * stops the parse.
 */
#include "tools/zorl_rec/rec_options.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Lib/common/frame_format.h"

namespace zorl::rec {

// Some figures here are repeated in the code and must change together with it, such as the default
// quality 8, which is the start value of celp_quality in ParseCommandLine, and the rate names that
// FrameRate matches.
const char* const kUsage =
    "usage: zorl-rec [options] OUTPUT      writes OUTPUT and OUTPUT.manifest\n"
    "       zorl-rec --dump FILE           lists the records of a recording\n"
    "video:\n"
    "  --video FILE         a zorl-enc stream; once per slice band (1, 2, 4 or 8),\n"
    "                       top first: the OUT.0, OUT.1, ... of zorl-enc --slices N\n"
    "                       (bands coded by separate zorl-enc runs decode wrongly\n"
    "                       near the borders from the first predicted frame)\n"
    "  --chroma 420|422     chroma format of the frames (default 420)\n"
    "  --rate FPS           29.97 (default), 25, 23.976, 24, 30, 50, 59.94, 60 or N/D\n"
    "  --size WxH           size in the recording header (default: the coded size)\n"
    "  --first-ts MS  --first-seq N  --first-frame-seq N  --stream-id N\n"
    "  --packet-size BYTES  largest packet, header included (default 1400)\n"
    "  --version-word N     the header's version word (default 1)\n"
    "audio (one codec):\n"
    "  --gsm FILE | --gsm-lb FILE | --celp FILE   raw s16le mono PCM\n"
    "  --audio-rate HZ      its rate: 44100 or 48000 for GSM, 11025 or 12000 otherwise\n"
    "  --aac FILE           an ADTS stream (44100 or 48000 Hz)\n"
    "  --audio-frames N     codec frames a packet  --celp-quality Q (0-10, default 8)\n"
    "metadata (first packet, and every N with --meta-every N; --no-metadata):\n"
    "  (the four parity bytes come before the tags, all 0 without parity, as live senders\n"
    "   write them; --fec-off, which asked for that, is still accepted)\n"
    "  --prebuffer KIB  --delay CENTISECONDS  --bitrate KBPS\n"
    "  --tag-u8 T=V  --tag-u16 T=V  --tag-u32 T=V  --tag-text T=TEXT  --tags-file FILE\n"
    "other packets:\n"
    "  --caption N:TEXT  --vanc N:V,V,..  (at frame N)\n"
    "  --iface-every N  --iface-name NAME  --provider NAME  --restart-after N\n"
    "parity:\n"
    "  --xor N              one XOR parity packet per N data packets\n"
    "  --erasure K:P        P erasure parity packets per K data packets\n"
    "  --shuffle S          groups interleaved when sent\n"
    "damage (seeded):\n"
    "  --seed N  --drop SEQ,..  --drop-rate R  --drop-repairable R  --reorder DEPTH\n"
    "  --duplicate R  --mpudp R  --junk R  --bad-lengths R  --cut-tail BYTES\n";

namespace {

// Reads the whole text as one number from lo to hi, both allowed. Base 0 lets the user write hex
// or octal: "0x10" is 16 and "010" is 8. Callers rely on the range to make their narrowing casts
// exact.
long long Integer(const std::string& opt, const std::string& v, long long lo, long long hi) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old value would make a good number
  // look bad.
  errno = 0;
  const long long x = std::strtoll(v.c_str(), &end, 0);
  if (v.empty() || *end != '\0' || errno != 0 || x < lo || x > hi) {
    throw InputError(opt + ": expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" + v + "'");
  }
  return x;
}

double Rate(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // The range test is written as a negation so that "nan", which strtod accepts, fails it as well.
  if (v.empty() || *end != '\0' || !(x >= 0 && x <= 1)) throw InputError(opt + ": expected a rate from 0 to 1, got '" + v + "'");
  return x;
}

// Cuts at the first separator only, so later ones stay in the second part: "5:a:b" gives "5" and
// "a:b". Either part may be empty; a caller that needs a number gets its error from Integer.
std::pair<std::string, std::string> Split(const std::string& opt, const std::string& v, char sep) {
  const size_t at = v.find(sep);
  if (at == std::string::npos) throw InputError(opt + ": expected A" + sep + "B, got '" + v + "'");
  return {v.substr(0, at), v.substr(at + 1)};
}

// Sets the rate as a fraction. The names in the table are matched as exact text and map to their
// 1001 forms; "50/2" is kept as 50 over 2, not reduced; "25" becomes 25 over 1. Other decimals
// such as "12.5" fail in Integer.
void FrameRate(const std::string& v, RecordingPlan& p) {
  static const struct { const char* text; uint32_t num, den; } kRates[] = {
      {"29.97", 30000, 1001}, {"23.976", 24000, 1001}, {"23.98", 24000, 1001}, {"59.94", 60000, 1001}};
  for (const auto& r : kRates) {
    if (v == r.text) {
      p.rate_num = r.num;
      p.rate_den = r.den;
      return;
    }
  }
  if (v.find('/') != std::string::npos) {
    auto [n, d] = Split("--rate", v, '/');
    p.rate_num = static_cast<uint32_t>(Integer("--rate", n, 1, 1000000));
    p.rate_den = static_cast<uint32_t>(Integer("--rate", d, 1, 1000000));
  } else {
    p.rate_num = static_cast<uint32_t>(Integer("--rate", v, 1, 1000));
    p.rate_den = 1;
  }
}

// Coded height and width of a frame from its header word.
std::pair<int, int> CodedSize(const Bytes& frame) {
  // The word sits in bytes 5 and 6, behind the 4-byte length prefix and one more byte, hence the
  // minimum of 7. A shorter frame counts as size 0 by 0.
  if (frame.size() < 7) return {0, 0};
  const int word = frame[5] | frame[6] << 8;
  // The caller takes the first value as the width and the second as the height. Word 0x2D78 yields
  // code 45 for the first and code 30 for the second, which GetZOR_Resolution turns into sizes.
  return {GetZOR_Resolution((word >> 8) & 0x3F), GetZOR_Resolution((word >> 2) & 0x3F)};
}

}  // namespace

// Later options overwrite earlier ones of the same kind, while --video, tags, captions, --vanc and
// --drop add to their lists. Throws InputError on the first bad argument. With help set, or with a
// dump file named, the plan is returned unfinished and must not be used for a recording.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  RecordingPlan& p = c.plan;
  std::vector<std::string> files;
  std::string pcm_file, aac_file;
  AudioCodec pcm_codec = AudioCodec::kNone;
  int celp_quality = 8;
  std::string size;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" is too short to be an option and counts as a file name.
    if (a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-h") {
      // Help returns at once, so whatever follows it is not checked; a bad argument before it
      // still throws.
      c.help = true;
      return c;
    }
    // The options without a value must be handled before the code below, which takes the next
    // argument whatever it is.
    if (a == "--no-metadata") {
      p.metadata = false;
      continue;
    }
    if (a == "--fec-off") {
      p.meta.fec = {0, 0, 0, 0};
      continue;
    }
    if (i + 1 >= argc) throw InputError(a + " needs a value");
    // The value may itself start with '-': "--delay -5" reaches Integer and fails there on its
    // range, not as an unknown option.
    const std::string v = argv[++i];
    if (a == "--dump") c.dump = v;
    else if (a == "--video") p.slices.push_back(SplitCodecFrames(ReadWholeFile(v), v));
    else if (a == "--chroma") {
      if (v != "420" && v != "422") throw InputError("--chroma: 420 or 422, not '" + v + "'");
      p.chroma = v == "422";
    } else if (a == "--rate") FrameRate(v, p);
    else if (a == "--size") size = v;
    else if (a == "--first-ts") p.first_ts = static_cast<uint32_t>(Integer(a, v, 0, 0xFFFFFFFFll));
    else if (a == "--first-seq") p.first_seq = static_cast<uint16_t>(Integer(a, v, 0, 65535));
    else if (a == "--first-frame-seq") p.first_frame_seq = static_cast<uint8_t>(Integer(a, v, 0, 255));
    else if (a == "--stream-id") p.stream_id = static_cast<uint8_t>(Integer(a, v, 0, 255));
    else if (a == "--packet-size") p.packet_bytes = static_cast<size_t>(Integer(a, v, 1, 2000));
    else if (a == "--version-word") p.version = static_cast<uint32_t>(Integer(a, v, 0, 0xFFFFFFFFll));
    else if (a == "--gsm" || a == "--gsm-lb" || a == "--celp") {
      // Testing both variables makes PCM and AAC inputs exclude each other in either order, and
      // refuses a second file of the same kind.
      if (pcm_codec != AudioCodec::kNone || !aac_file.empty()) throw InputError("one audio input only");
      pcm_codec = a == "--gsm" ? AudioCodec::kGsm : a == "--gsm-lb" ? AudioCodec::kGsmLb : AudioCodec::kCelp;
      // Only the name is kept here, since --celp-quality may still follow.
      pcm_file = v;
    } else if (a == "--aac") {
      if (pcm_codec != AudioCodec::kNone || !aac_file.empty()) throw InputError("one audio input only");
      aac_file = v;
    } else if (a == "--audio-rate") p.audio.rate = static_cast<int>(Integer(a, v, 1, 192000));
    else if (a == "--audio-frames") p.audio.frames_per_packet = static_cast<int>(Integer(a, v, 1, 255));
    else if (a == "--celp-quality") celp_quality = static_cast<int>(Integer(a, v, 0, 10));
    else if (a == "--prebuffer") p.meta.prebuffer_kib = static_cast<uint16_t>(Integer(a, v, 0, 65535));
    else if (a == "--delay") p.meta.delay_centis = static_cast<uint16_t>(Integer(a, v, 0, 65535));
    else if (a == "--bitrate") p.meta.bitrate_kbps = static_cast<uint16_t>(Integer(a, v, 0, 65535));
    else if (a == "--meta-every") p.metadata_every = static_cast<int>(Integer(a, v, 1, 1000000));
    else if (a == "--tag-u8" || a == "--tag-u16" || a == "--tag-u32" || a == "--tag-text") {
      // The text after the first '=' is the value, so a text tag may itself contain '='. Tag
      // number 0 is refused.
      auto [t, val] = Split(a, v, '=');
      const auto tag = static_cast<uint8_t>(Integer(a, t, 1, 255));
      if (a == "--tag-u8") p.meta.tags.push_back(wire::TagU8(tag, static_cast<uint8_t>(Integer(a, val, 0, 255))));
      else if (a == "--tag-u16") p.meta.tags.push_back(wire::TagU16(tag, static_cast<uint16_t>(Integer(a, val, 0, 65535))));
      else if (a == "--tag-u32") p.meta.tags.push_back(wire::TagU32(tag, static_cast<uint32_t>(Integer(a, val, 0, 0xFFFFFFFFll))));
      else {
        if (val.size() > 255) throw InputError(a + ": a text tag holds at most 255 bytes");
        p.meta.tags.push_back(wire::TagText(tag, val));
      }
    } else if (a == "--tags-file") p.raw_tags = ReadWholeFile(v);
    else if (a == "--caption") {
      auto [n, text] = Split(a, v, ':');
      // The limit of 1 << 30 keeps the frame number within an int. The text may be empty or hold
      // more colons.
      p.captions.push_back({static_cast<int>(Integer(a, n, 0, 1 << 30)), Bytes(text.begin(), text.end())});
    } else if (a == "--vanc") {
      auto [n, list] = Split(a, v, ':');
      Vanc x{static_cast<int>(Integer(a, n, 0, 1 << 30)), {}};
      size_t from = 0;
      // The test is <= so that an empty list or a trailing comma yields one empty piece, which
      // Integer refuses. For "1,2" the pieces start at 0 and 2, and from = 4 ends the loop.
      while (from <= list.size()) {
        // Without a further comma find returns npos, and min turns that into the end of the list.
        const size_t to = std::min(list.find(',', from), list.size());
        x.values.push_back(static_cast<uint16_t>(Integer(a, list.substr(from, to - from), 0, 0x3FF)));
        from = to + 1;
      }
      p.vanc.push_back(std::move(x));
    } else if (a == "--iface-every") p.iface_every = static_cast<int>(Integer(a, v, 1, 1000000));
    else if (a == "--iface-name") p.iface_name = v;
    else if (a == "--provider") p.provider_name = v;
    else if (a == "--restart-after") p.restart_after = static_cast<int>(Integer(a, v, 0, 1 << 30));
    else if (a == "--xor") {
      // --xor and --erasure share kind and group, so the one given last decides. After an
      // --erasure, --xor leaves the parities count as it was.
      p.parity.kind = ParityPlan::Kind::kXor;
      p.parity.group = static_cast<int>(Integer(a, v, 1, 254));
    } else if (a == "--erasure") {
      auto [k, n] = Split(a, v, ':');
      p.parity.kind = ParityPlan::Kind::kErasure;
      p.parity.group = static_cast<int>(Integer(a, k, 1, 254));
      // Data and parity packets of a group may total at most 255: with K = 10, P can be up to 245.
      // The group must be stored first, because the limit is computed from it.
      p.parity.parities = static_cast<int>(Integer(a, n, 1, 255 - p.parity.group));
    } else if (a == "--shuffle") p.parity.shuffle = static_cast<int>(Integer(a, v, 1, 255));
    else if (a == "--seed") p.damage.seed = static_cast<uint32_t>(Integer(a, v, 0, 0xFFFFFFFFll));
    else if (a == "--drop") {
      size_t from = 0;
      // Same walk as for --vanc: an empty piece is an error, and repeated numbers are kept.
      while (from <= v.size()) {
        const size_t to = std::min(v.find(',', from), v.size());
        p.damage.drop_seqs.push_back(static_cast<uint16_t>(Integer(a, v.substr(from, to - from), 0, 65535)));
        from = to + 1;
      }
    } else if (a == "--drop-rate") p.damage.drop_rate = Rate(a, v);
    else if (a == "--drop-repairable") p.damage.drop_repairable = Rate(a, v);
    else if (a == "--reorder") p.damage.reorder_depth = static_cast<int>(Integer(a, v, 0, 1000));
    else if (a == "--duplicate") p.damage.duplicate_rate = Rate(a, v);
    else if (a == "--mpudp") p.damage.mpudp_rate = Rate(a, v);
    else if (a == "--junk") p.damage.junk_rate = Rate(a, v);
    else if (a == "--bad-lengths") p.damage.bad_length_rate = Rate(a, v);
    else if (a == "--cut-tail") p.damage.cut_tail = static_cast<size_t>(Integer(a, v, 0, 1ll << 40));
    else throw InputError("unknown option " + a);
  }
  // The dump leaves before the checks on OUTPUT and on inputs, which do not apply to it. Other
  // options given beside it have been parsed already, so their errors show up even here.
  if (!c.dump.empty()) {
    if (!files.empty()) throw InputError("--dump takes one file and no OUTPUT");
    return c;
  }
  if (files.size() != 1) throw InputError("expected one OUTPUT (see --help)");
  c.output = files[0];
  // One input is enough: video without audio and audio without video both pass.
  if (p.slices.empty() && pcm_codec == AudioCodec::kNone && aac_file.empty()) throw InputError("nothing to record: give --video or audio");

  if (pcm_codec != AudioCodec::kNone) {
    // Raw PCM carries no rate of its own. --audio-rate accepts nothing below 1, so a 0 here means
    // that the option was not given.
    if (p.audio.rate == 0) throw InputError("PCM audio needs --audio-rate");
    const auto pcm = PcmSamples(ReadWholeFile(pcm_file), pcm_file);
    p.audio.codec = pcm_codec;
    // The quality reaches only the Speex coder; both GSM kinds are coded alike and differ just in
    // the codec stored above.
    p.audio.frames = pcm_codec == AudioCodec::kCelp ? CelpFrames(pcm, celp_quality) : GsmFrames(pcm);
  } else if (!aac_file.empty()) {
    auto adts = SplitAdts(ReadWholeFile(aac_file), aac_file);
    p.audio.codec = AudioCodec::kAac;
    // The stream's own rate replaces any --audio-rate. SplitAdts throws when it finds no frames,
    // so adts[0] exists.
    p.audio.rate = adts[0].sample_rate;
    // An AAC frame carries 1024 samples for each channel.
    p.audio.samples_per_frame = 1024;
    for (auto& f : adts) {
      // The plan has a single rate for all its audio, so a stream that changes it midway cannot be
      // described.
      if (f.sample_rate != p.audio.rate) throw InputError(aac_file + ": the sampling rate changes inside the stream");
      p.audio.frames.push_back(std::move(f.bytes));
    }
  }

  // An explicit --size wins, and the frames' own size is then not looked at, which lets streams
  // without a usable size through.
  if (!size.empty()) {
    auto [w, h] = Split("--size", size, 'x');
    p.width = static_cast<uint16_t>(Integer("--size", w, 1, 4096));
    p.height = static_cast<uint16_t>(Integer("--size", h, 1, 4096));
  } else if (!p.slices.empty()) {
    int height = 0;
    // Bands lie on top of each other, so their heights add up: four bands of 120 lines make 480.
    // SplitCodecFrames refuses a stream without frames, so band[0] exists.
    for (const auto& band : p.slices) height += CodedSize(band[0]).second;
    // The width comes from the first band alone; the others are not compared with it.
    const int width = CodedSize(p.slices[0][0]).first;
    // The check runs on the int values, before the casts to 16 bits could cut them. A first frame
    // too short for its header word gives width 0 and ends here.
    if (width < 1 || width > 4096 || height < 1 || height > 4096) throw InputError("the frames name no usable size; give --size");
    p.width = static_cast<uint16_t>(width);
    p.height = static_cast<uint16_t>(height);
  } else {
    // With audio only there is no coded size to read, yet the recording header needs one.
    p.width = 720;
    p.height = 480;
  }
  return c;
}

}  // namespace zorl::rec
