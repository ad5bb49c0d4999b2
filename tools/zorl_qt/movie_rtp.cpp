/*
 * Sends a movie's samples through an RTP packetizer and reassembler, and builds a new movie from
 * what comes out. RtpMovie reads the whole file into memory, and for each sample Link::Packetize
 * produces packets, a seeded random draw drops some, and the rest go to the reassembler. A growing
 * chunk count is the sign that a sample came through. The latest chunk is held back until the next
 * one arrives, so that samples without a chunk can lengthen it. The output movie is opened only at
 * the first chunk, whose description gives the picture size.
 */
#include "tools/zorl_qt/movie_rtp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/component/rtp.h"
#include "Platform/mac/memory_manager.h"
#include "Platform/movie/movie_sample_reader.h"
#include "tools/zorl_qt/movie_writer.h"

namespace zorl::tools {

namespace {

constexpr size_t kCodecTypeOffset = 4;  // in a stored sample description entry

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-qt: %s\n", message.c_str());
  return 1;
}

std::string FourCC(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((t >> shift) & 0xFF);
    // Bytes outside printable ASCII show as '?', so a damaged type cannot put control characters
    // into a message.
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// The packetizer and reassembler pair of one codec type.
class Link {
 public:
  // Members that were never opened are null and skipped, which lets Open fail halfway and leave
  // the clean-up to this destructor.
  ~Link() {
    for (ComponentInstance* ci : {&builder_, &mp_, &rssm_})
      if (*ci != nullptr) CloseComponent(*ci);
  }

  // Must succeed before Packetize is called. The packetizer is initialized before its packet size
  // is set, and on failure error holds the message.
  bool Open(OSType type, uint32_t maxPacketSize, std::string* error) {
    OSErr err = OpenADefaultComponent(kRTPMediaPacketizerType, type, &mp_);
    if (err != noErr || mp_ == nullptr) {
      mp_ = nullptr;
      *error = "no RTP packetizer for codec type '" + FourCC(type) + "' (" + std::to_string(err) + ")";
      return false;
    }
    err = OpenADefaultComponent(kRTPReassemblerType, type, &rssm_);
    if (err != noErr || rssm_ == nullptr) {
      rssm_ = nullptr;
      *error = "no RTP reassembler for codec type '" + FourCC(type) + "' (" + std::to_string(err) + ")";
      return false;
    }
    ComponentResult r = RTPMPInitialize(mp_, 0);
    if (r == noErr) r = RTPMPSetMaxPacketSize(mp_, maxPacketSize);
    if (r != noErr) {
      *error = "the packetizer refuses packets of " + std::to_string(maxPacketSize) + " bytes (" +
               std::to_string(r) + ")";
      return false;
    }
    RTPRssmInitParams init{};
    if (const ComponentResult ri = RTPRssmInitialize(rssm_, &init); ri != noErr) {
      *error = "the reassembler's Initialize answers " + std::to_string(ri);
      return false;
    }
    return true;
  }

  // One sample into packets. A fresh builder per sample keeps its log to
  // this sample's group.
  ComponentResult Packetize(std::span<const uint8_t> sample, uint32_t timeStamp, uint32_t duration,
                            std::vector<std::vector<uint8_t>>* packets) {
    packets->clear();
    if (builder_ != nullptr) CloseComponent(builder_);
    // Cleared at once, so that a failed open below cannot leave a closed instance for the
    // destructor to close again.
    builder_ = nullptr;
    OSErr err = OpenADefaultComponent(kRTPPacketBuilderType, kRTPGenericSubType, &builder_);
    if (err != noErr || builder_ == nullptr) {
      builder_ = nullptr;
      // An open that reports noErr but gives no instance still has to count as a failure for the
      // caller.
      return err != noErr ? err : paramErr;
    }
    // The packetizer must be given the new builder before it gets any data, since the one it had
    // from the sample before is closed.
    if (const ComponentResult r = RTPMPSetPacketBuilder(mp_, builder_); r != noErr) return r;
    RTPMPSampleDataParams p{};
    p.timeStamp = timeStamp;
    p.duration = duration;
    p.dataLength = uint32_t(sample.size());
    // Points into the caller's bytes, which must stay valid during the call below.
    p.data = sample.data();
    int32_t flags = 0;
    const ComponentResult r = RTPMPSetSampleData(mp_, &p, &flags);
    if (r != noErr) return r;
    const zorl::platform::PacketBuilderLog log = zorl::platform::PacketBuilderLogOf(builder_);
    // The packets are copied out of the builder's log, so they outlast the builder, which the next
    // call closes.
    if (!log.groups.empty())
      for (const auto& packet : log.groups.back().packets) packets->push_back(packet.data);
    return noErr;
  }

  // The instance stays owned by Link and must not be closed by the caller.
  ComponentInstance reassembler() const { return rssm_; }

 private:
  ComponentInstance mp_ = nullptr;
  ComponentInstance rssm_ = nullptr;
  ComponentInstance builder_ = nullptr;
};

}  // namespace

// "7,0.05" gives seed 7 and rate 0.05. The outputs are written only when both parts are good, so a
// false result leaves them untouched.
bool ParseLoss(const std::string& text, uint32_t* seed, double* rate) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos || comma == 0) return false;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an older error
  // would otherwise be taken for its own.
  errno = 0;
  const unsigned long s = std::strtoul(text.c_str(), &end, 10);
  // The number has to end exactly at the comma, which rejects "12x,0.1".
  if (errno != 0 || end != text.c_str() + comma || s > 0xFFFFFFFFul) return false;
  const char* r = text.c_str() + comma + 1;
  const double v = std::strtod(r, &end);
  // The first test rejects an empty rate, the second trailing text, and the negated range also
  // rejects NaN.
  if (end == r || *end != '\0' || !(v >= 0 && v <= 1)) return false;
  *seed = uint32_t(s);
  *rate = v;
  return true;
}

int RtpMovie(const MovieRtpOptions& o) {
  std::vector<uint8_t> file;
  {
    std::ifstream in(o.input, std::ios::binary);
    if (!in) return Fail("cannot read " + o.input + ": " + std::strerror(errno));
    // The file's bytes must stay unchanged from here on, because each sample below is a span into
    // them.
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  zorl::platform::MovieVideoTrack track;
  std::string error;
  if (!zorl::platform::ReadMovieVideoTrack(file, &track, &error)) return Fail(o.input + ": " + error);
  if (track.samples.empty()) return Fail(o.input + ": the video track holds no samples");

  zorl::platform::RegisterPlatformComponents();
  std::vector<std::string> loadErrors;
  zorl::platform::LoadComponentFolder(o.componentFolder, &loadErrors);
  for (const std::string& e : loadErrors) std::fprintf(stderr, "zorl-qt: %s\n", e.c_str());

  // A fixed seed makes the sequence of draws repeatable, so a run with losses can be done again.
  std::mt19937 random(o.lossSeed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::unique_ptr<Link> link;
  OSType linkType = 0;
  VideoMovieWriter movie;
  bool opened = false;
  // Number of chunks the current reassembler had given when the last one was taken; its output
  // accumulates from sample to sample.
  size_t chunksSeen = 0;
  std::vector<uint8_t> pending, pendingDescription;
  uint32_t pendingDuration = 0;
  bool pendingSync = false;
  uint64_t decodeTime = 0;
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < track.samples.size(); ++i) {
    const zorl::platform::MovieSample& s = track.samples[i];
    // Description indexes count from 1.
    const std::vector<uint8_t>& entry = track.descriptions[s.description - 1];
    if (entry.size() < kCodecTypeOffset + 4) return Fail(o.input + ": sample " + std::to_string(i) + "'s description is too short");
    // The stored entry is big-endian, with the type after a 4-byte size: 5A 58 33 33 reads as
    // 'ZX33'.
    const OSType type = OSType(entry[4]) << 24 | OSType(entry[5]) << 16 | OSType(entry[6]) << 8 | OSType(entry[7]);
    if (!link || type != linkType) {
      // Another codec type: its own packetizer and reassembler.
      link = std::make_unique<Link>();
      linkType = type;
      // The new reassembler has given nothing yet, so the count starts over with it.
      chunksSeen = 0;
      if (!link->Open(type, o.maxPacketSize, &error)) return Fail(error);
    }
    const std::span<const uint8_t> sample = std::span<const uint8_t>(file).subspan(s.offset, s.size);
    // The time stamp is the low 32 bits of the running time and wraps around, while decodeTime
    // itself goes on in 64 bits.
    const ComponentResult r = link->Packetize(sample, uint32_t(decodeTime), s.duration, &packets);
    // Advances for each packetized sample, including those that later lose packets, so time stamps
    // keep the source's timing.
    decodeTime += s.duration;
    if (r != noErr) return Fail("sample " + std::to_string(i) + " not packetized (" + std::to_string(r) + ")");
    size_t lost = 0;
    for (const auto& packet : packets) {
      // Draws lie in [0, 1), so a rate of 0 loses nothing and a rate of 1 loses every packet.
      // Without loss no number is drawn.
      if (o.loss && chance(random) < o.lossRate) {
        ++lost;
        continue;
      }
      if (const ComponentResult d = zorl::platform::DeliverPacketList(link->reassembler(), {packet}); d != noErr)
        return Fail("the reassembler refuses a packet of sample " + std::to_string(i) + " (" + std::to_string(d) + ")");
    }
    if (lost > 0) std::printf("sample %zu: %zu of %zu packets lost\n", i, lost, packets.size());
    const zorl::platform::ReassembledOutput out = zorl::platform::ReassemblerOutputFor(link->reassembler());
    if (out.chunks.size() == chunksSeen) {
      // No chunk (the frame's last packet was lost): the previous sample
      // lasts longer, as for a frame the compressor skipped.
      std::printf("sample %zu: no chunk (its last packet was lost)\n", i);
      pendingDuration += s.duration;
      continue;
    }
    if (out.descriptions.empty()) return Fail("the reassembler announced no image description");
    // A new chunk settles the duration of the held one, which can now be written.
    if (!pending.empty() && !movie.Add(pending, pendingDuration, pendingSync, pendingDescription))
      return Fail(o.output + ": " + movie.error());
    pending = out.chunks.back();
    chunksSeen = out.chunks.size();
    pendingDuration = s.duration;
    // A key frame that lost a packet may still give a chunk, but it is not marked as a point where
    // decoding can start.
    pendingSync = s.sync && lost == 0;
    pendingDescription = out.descriptions.back();
    if (!opened) {
      ImageDescription d{};
      if (pendingDescription.size() < sizeof d) return Fail("the reassembler's image description is too short");
      std::memcpy(&d, pendingDescription.data(), sizeof d);
      // Using the source track's time scale lets the durations carry over without conversion.
      if (!movie.Open(o.output, d.width, d.height, int32_t(track.timeScale)))
        return Fail(o.output + ": " + movie.error());
      opened = true;
    }
  }
  // A movie that was never opened also means no sample is pending, so this has to come before the
  // final Add.
  if (!opened) return Fail("no frame came through whole enough to give a chunk");
  if (!movie.Add(pending, pendingDuration, pendingSync, pendingDescription)) return Fail(o.output + ": " + movie.error());
  if (!movie.Finish()) return Fail(o.output + ": " + movie.error());
  return 0;
}

}  // namespace zorl::tools
