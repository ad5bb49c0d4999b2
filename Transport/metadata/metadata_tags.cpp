// The tag table: what each record of a tag section changes, and the reset
// of the stream's metadata when its checksum changes.
#include <algorithm>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Maps tag records to receiver values: ApplyMetaTags looks each record up among the texts first,
// then among the numbers by width, and ApplyNumber stores the value or starts what follows from
// it. ResetMetaData clears the previous stream's values before new ones are applied and sets
// MetaDataMissing, which opens the tag log. Wide and VR changes also go to the stored settings, so
// the same value arriving again in the next packet has no further effect.
constexpr int32_t kMaxMinJitter = 26250;

// The destination must hold 256 bytes, because ProcessMetaTag may write 255 and a terminator.
struct TextTag {
  uint8_t tag;
  const char* name;
  char* destination;
};

// Serves both the lookup in ApplyMetaTags and the blanking in ResetMetaData, so a text added here
// gets both.
const TextTag kTextTags[] = {
    {kTagSlug, "Slug", Meta_Slug},
    {kTagLocation, "Location", Meta_Location},
    {kTagConnectivity, "Connectivity", Meta_Connectivity},
    {kTagReporter, "Reporter", Meta_Reporter},
    {kTagProducer, "Producer", Meta_Producer},
    {kTagNetwork1, "Network1", Meta_Network1},
    {kTagNetwork2, "Network2", Meta_Network2},
    {kTagNetwork3, "Network3", Meta_Network3},
    {kTagGpsX, "GPS_X", Meta_GPS_X},
    {kTagGpsY, "GPS_Y", Meta_GPS_Y},
    {kTagEncoderIp, "Encoder_IP", Meta_Encoder_IP},
};

// Width of the number a tag carries; 0 for texts and unknown tags.
int NumberWidth(uint8_t tag) {
  // The width is also the shortest record accepted for the tag. A number tag missing from this
  // list is logged as unknown and never reaches ApplyNumber, even if it has a case there.
  switch (tag) {
    case kTagVideoSource: case kTagSwapField: case kTagDeinterlace: case kTagWide: case kTagPlatform:
    case kTagAbn: case kTagAudioOnly: case kTagVR: case kTagEncryptMode:
      return 1;
    case kTagVideoResH: case kTagVideoResW: case kTagFrameRate: case kTagVersion: case kTagAbnLatency:
    case kTagAbnBitrate: case kTagAbnTimeLeft: case kTagMinJitter: case kTagMinJitter2:
      return 2;
    case kTagEncoderStartTime:
      return 4;
    default:
      return 0;
  }
}

// Least significant byte first, so the loop starts at the highest index: D0 07 becomes 0x07D0,
// 2000. The caller has already checked that value holds width bytes; further bytes are ignored.
uint32_t ReadNumber(std::span<const uint8_t> value, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | value[size_t(i)];
  return v;
}

// Lines of the tag table are written only for the first packet of a new
// checksum.
#define TAG_LOG(...)                          \
  do {                                        \
    if (MetaDataMissing) PrintLogEcho(__VA_ARGS__); \
  } while (0)

void ApplyWide(int value) {
  Tag_Wide = value;
  TAG_LOG("TAG Wide=%d\n", value);
  if (value == DefaultWide) return;
  // Runs while DefaultWide still holds the old value; 0 there means no earlier setting to tear the
  // video down for.
  if (VideoSubsystemExists && DefaultWide != 0) CleanupVideo();
  DefaultWide = value;
  SetProfInt("Wide", value);
}

void ApplyEncoderStartTime(uint32_t value) {
  // Start times only move forward: an older one is reported and dropped, while 0 means none is
  // known and accepts any value.
  if (EncoderStartTime != 0 && EncoderStartTime > value) {
    StdOutPrintErr("TAG Encoder Start Time err OLD=0x%x NEW=0x%x\n", EncoderStartTime.load(), value);
  } else {
    EncoderStartTime = value;
  }
  TAG_LOG("TAG Encoder Start Time=0x%x\n", value);
}

void ApplyVR(int value) {
  Tag_VR = value;
  TAG_LOG("TAG VR %x\n", value);
  // Without this return each metadata packet carrying the tag would request another restart.
  if (value == VRMode) return;
  RequestSettingsRestart();
  PrintLogEcho("VR Mode Switch, was %x new %x\n", VRMode, value);
  VRMode = value;
  SetProfInt("VRMode", value);
}

// Applies one numeric tag; returns 1 for an ABN tag with a non-zero value.
int ApplyNumber(uint8_t tag, uint32_t v) {
  int n = int(v);
  switch (tag) {
    case kTagVideoSource: Tag_VideoSource = n; TAG_LOG("TAG VIDEO SOURCE %d\n", n); break;
    case kTagSwapField: Tag_SwapField = n; TAG_LOG("TAG SWAP FIELDS %d\n", n); break;
    case kTagDeinterlace: Tag_Deinterlace = n; TAG_LOG("TAG DEINTERLACE %d\n", n); break;
    case kTagVideoResH: Tag_VideoResH = n; TAG_LOG("TAG VIDEO RES H %d\n", n); break;
    case kTagVideoResW: Tag_VideoResW = n; TAG_LOG("TAG VIDEO RES W %d\n", n); break;
    case kTagWide: ApplyWide(n); break;
    case kTagEncoderStartTime: ApplyEncoderStartTime(v); break;
    case kTagFrameRate:
      // The rate comes in hundredths: 2997 is logged as 29.97, while StandardFromFrameRate gets
      // the raw number.
      TAG_LOG("TAG FPS=%f %d InputStandard=%d\n", n / 100.0, n, InputStandard);
      CheckStandard(StandardFromFrameRate(n));
      break;
    case kTagPlatform:
      Tag_Platform = n;
      if (n == 1) TAG_LOG("TAG OS=WIN32\n");
      else if (n == 2) TAG_LOG("TAG OS=WIN64\n");
      break;
    case kTagVersion: Tag_Version = float(n) / 100.0f; TAG_LOG("TAG version=%f\n", double(Tag_Version)); break;
    // The only case that can return 1; ApplyTagSection clears the ABN values when no record did.
    case kTagAbn: Tag_ABN = n; TAG_LOG("TAG ABN %d\n", n); return n != 0 ? 1 : 0;
    case kTagAbnLatency: Tag_ABN_LATENCY = n; TAG_LOG("TAG ABN_LATENCY %d\n", n); break;
    case kTagAbnBitrate: Tag_ABN_BITRATE = n; TAG_LOG("TAG ABN BITRATE %d\n", n); break;
    case kTagAbnTimeLeft: Tag_ABN_TIME_LEFT = n; TAG_LOG("TAG ABN TIME_LEFT%d\n", n); break;
    case kTagMinJitter:
      // Caps what the sender may ask for: 30000 is stored as 26250.
      Tag_MIN_JITTER = std::min(n, kMaxMinJitter);
      TAG_LOG("TAG Min JITTER1 %d\n", Tag_MIN_JITTER.load());
      break;
    case kTagMinJitter2:
      Tag_MIN_JITTER2 = std::min(n, kMaxMinJitter);
      TAG_LOG("TAG Min JITTER2 %d\n", Tag_MIN_JITTER2.load());
      break;
    case kTagAudioOnly: Tag_AudioOnly = n; TAG_LOG("TAG AUDIO ONLY %d\n", n); break;
    case kTagVR: ApplyVR(n); break;
    case kTagEncryptMode:
      if (n != NetEncryptMode) PrintLogEcho("ENCRYPTION MODE CHANGED %i -> %i\n", NetEncryptMode, n);
      NetEncryptMode = n;
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void ProcessMetaTag(std::span<const uint8_t> value, int length, const char* name, char* destination) {
  // The smallest of bytes present, stated length and text limit. Raising a negative length to 0
  // first keeps it from turning into a huge size_t; n is at most 255, so the terminator fits.
  size_t n = std::min<size_t>({value.size(), size_t(std::max(length, 0)), size_t(kMetadataTextMax)});
  std::memcpy(destination, value.data(), n);
  destination[n] = '\0';
  TAG_LOG("TAG METADATA %s:   %s\n", name, destination);
}

int ApplyMetaTags(std::span<const uint8_t> section) {
  int abn = 0;
  ForEachTagRecord(section, [&abn](const TagRecordView& r) {
    for (const TextTag& t : kTextTags) {
      if (t.tag == r.tag) {
        ProcessMetaTag(r.value, r.length, t.name, t.destination);
        // Ends the visit of this record only; the walk goes on with the next.
        return;
      }
    }
    int width = NumberWidth(r.tag);
    if (width == 0) {
      TAG_LOG("UNKNOW TAG=0x%X, len=%d\n", r.tag, r.length);
      return;
    }
    if (r.length < width) {
      StdOutPrintErr("METADATA TAG 0x%X dropped: %d bytes for a %d-byte value\n", r.tag, r.length, width);
      return;
    }
    // Collected with OR, so records after a non-zero ABN tag cannot undo the result.
    abn |= ApplyNumber(r.tag, ReadNumber(r.value, width));
  });
  return abn;
}

void ResetMetaData(uint32_t checksum) {
  StdOutPrint("Metadata reset CRC=0x%x\n", checksum);
  // A checksum of 0 clears the values but leaves the wide setting and the video alone.
  if (checksum != 0) {
    int wide = GetProfInt("Wide", 0);
    if (wide != DefaultWide && DefaultWide != 0 && VideoSubsystemExists) CleanupVideo();
    DefaultWide = wide;
  }
  for (const TextTag& t : kTextTags) t.destination[0] = '\0';
  // From here the next packet with the same sum counts as a repeat and does not reset again.
  meta_data_CRC = checksum;
  Tag_MIN_JITTER = 0;
  Tag_MIN_JITTER2 = 0;
  Tag_AudioOnly = 0;
  prebuffer_start = 0;
  // While this is -1, CheckMetadataResolution changes no stored size, so a stream without the
  // source tag cannot trigger a size restart.
  Tag_VideoSource = -1;
  Tag_SwapField = -1;
  MetaDataMissing = 1;
  FirstRebufferAfterCRC = 1;
  LastSyncIssueTime = timeGetTime();
}

}  // namespace zorl::receiver
