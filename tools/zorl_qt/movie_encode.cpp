/*
 * Encodes a stream of planar pictures into a one-track movie. Session::Run opens the input, and
 * RunOn does the rest in a fixed order: read the header, open the compressor, apply the settings,
 * fill the image description and compression parameters, let the compressor prepare, then loop
 * over the pictures. Compressor and loop share the description handle, the output buffer and the
 * parameter block, which are members of Session. One compressed sample is held back at a time,
 * because its duration is final only when the next sample arrives or the input ends.
 */
#include "tools/zorl_qt/movie_encode.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <cstdio>
#include <cstring>
#include <span>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "tools/picture_files.h"
#include "tools/zorl_qt/movie_writer.h"
#include "tools/zorl_qt/source_pictures.h"

namespace zorl::tools {

namespace {

constexpr OSType kCompressorType = FourCharCode("imco");
constexpr OSType kZC33 = FourCharCode("ZC33");
constexpr OSType kZX33 = FourCharCode("ZX33");
constexpr size_t kSettingsBytes = 48;
// The settings block's words 1 to 11.
constexpr const char* kSettingKeys[] = {"SCAL", "DRPF", "FRES", "FIMG", "PBTR", "FMOT",
                                        "ADVP", "QMYI", "QMYP", "EASC", "VBRS"};

// A media time scale that holds the frame rate num/den exactly, with the
// ticks of one frame: the rate's numerator made a multiple of 1000 where
// that fits (30000/1001: 30000 and 1001; 25: 1000 and 40; 60: 3000 and 50).
struct MediaClock {
  int32_t timeScale;
  int32_t frameTicks;
};
MediaClock ClockFor(int32_t num, int32_t den) {
  const int64_t g = std::gcd(int64_t(num), int64_t(den));
  const int64_t n = num / g, d = den / g;
  // k is the smallest factor that makes n a multiple of 1000. For 24/1, gcd(24, 1000) is 8, so k
  // is 125 and the clock runs at 3000 units a second with 125 a frame.
  const int64_t k = 1000 / std::gcd(n, int64_t(1000));
  // The products are taken in 64 bits, so the comparison itself cannot overflow. If either is too
  // large, the reduced fraction is used as it is.
  if (n * k <= INT32_MAX && d * k <= INT32_MAX) return {int32_t(n * k), int32_t(d * k)};
  if (n <= INT32_MAX && d <= INT32_MAX) return {int32_t(n), int32_t(d)};
  // Beyond what 32-bit ticks hold: milliseconds.
  return {1000, int32_t(std::max<int64_t>(1, std::llround(1000.0 * double(d) / double(n))))};
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-qt: %s\n", message.c_str());
  return 1;
}

std::string FourCC(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += char((t >> shift) & 0xFF);
  return s;
}

// Every KEY=VALUE into the compressor's settings block, then the block
// back through SetSettings.
bool ApplySettings(ComponentInstance ci, const std::vector<std::string>& settings, std::string* error) {
  // Without settings the block is not fetched at all, and the compressor keeps the values it
  // opened with.
  if (settings.empty()) return true;
  Handle block = NewHandle(0);
  if (block == nullptr) {
    *error = "out of memory";
    return false;
  }
  // The handle starts empty and the compressor has to size it. Any length but 48 bytes (twelve
  // 32-bit words) is refused, which keeps the writes below inside the block.
  bool ok = ImageCodecGetSettings(ci, block) == noErr && GetHandleSize(block) == long(kSettingsBytes);
  if (!ok) *error = "the compressor gives no settings block";
  for (size_t i = 0; ok && i < settings.size(); ++i) {
    const std::string& kv = settings[i];
    const size_t eq = kv.find('=');
    int64_t value = 0;
    int word = -1;
    // Without a '=' the loop does not run and word stays -1, so the test below fails before it
    // reaches substr. The length check makes the key match in full, not just as a prefix.
    for (int k = 0; eq != std::string::npos && k < 11; ++k)
      if (kv.compare(0, eq, kSettingKeys[k]) == 0 && eq == std::strlen(kSettingKeys[k])) word = k + 1;
    if (word < 0 || !ParseInt(kv.substr(eq + 1), INT32_MIN, INT32_MAX, &value)) {
      *error = "bad setting '" + kv + "' (KEY=NUMBER; keys SCAL DRPF FRES FIMG PBTR FMOT ADVP QMYI QMYP EASC VBRS)";
      ok = false;
      break;
    }
    // Words are big-endian whatever the host. QMYI=10 has key index 7, so word is 8 and bytes 32
    // to 35 become 00 00 00 0A; a negative value is stored in two's complement.
    auto* p = reinterpret_cast<uint8_t*>(*block) + 4 * word;
    const uint32_t v = uint32_t(int32_t(value));
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
  }
  // The compressor sees the block only once every pair has parsed, so one bad pair means that none
  // of them takes effect.
  if (ok && ImageCodecSetSettings(ci, block) != noErr) {
    *error = "the compressor refuses the settings";
    ok = false;
  }
  DisposeHandle(block);
  return ok;
}

// The description as written: dataSize cleared, since it is the last
// sample's size and would make every sample's description a new one.
std::vector<uint8_t> StoredDescription(ImageDescriptionHandle desc) {
  const size_t size = size_t(GetHandleSize(reinterpret_cast<Handle>(desc)));
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), *desc, size);
  // Only the fixed record is rewritten; extensions that follow it in the handle are carried over
  // byte for byte. The handle must hold at least sizeof(ImageDescription) bytes, as the one
  // allocated in RunOn does.
  ImageDescription record;
  std::memcpy(&record, bytes.data(), sizeof record);
  record.dataSize = 0;
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// One encoding run. It owns the compressor instance and the description handle, so RunOn can
// return early at any step and leave the release to the destructor.
class Session {
 public:
  ~Session() {
    if (desc_ != nullptr) DisposeHandle(reinterpret_cast<Handle>(desc_));
    if (ci_ != nullptr) CloseComponent(ci_);
  }

  // Keeping the open and close here means that each early return in RunOn still closes the input.
  int Run(const MovieEncodeOptions& o) {
    FILE* in = OpenInput(o.input);
    if (in == nullptr) return Fail("cannot read " + o.input + ": " + std::strerror(errno));
    const int status = RunOn(o, in);
    CloseFile(in);
    return status;
  }

 private:
  int RunOn(const MovieEncodeOptions& o, FILE* in) {
    PictureReader reader;
    if (!reader.Open(in, PictureFormat{}) || !reader.IsY4m())
      return Fail(o.input + ": " + (reader.Error().empty() ? "not a YUV4MPEG2 file" : reader.Error()));
    // This is a copy, so a rate given in the options replaces the header's here without touching
    // the reader.
    PictureFormat format = reader.Format();
    if (!o.rate.empty() && !ParseRate(o.rate, &format.rateNum, &format.rateDen))
      return Fail("bad frame rate '" + o.rate + "'");
    const OSType type = o.codecType != 0 ? o.codecType : format.chroma == 1 ? kZX33 : kZC33;
    // The description stores width and height as signed 16-bit values, so 32767 is the largest
    // that survives the casts below.
    if (format.width > 0x7FFF || format.height > 0x7FFF) return Fail(o.input + ": the pictures are too large");

    zorl::platform::RegisterPlatformComponents();
    std::vector<std::string> loadErrors;
    zorl::platform::LoadComponentFolder(o.componentFolder, &loadErrors);
    // A component that fails to load is only reported; the run stops just when the needed
    // compressor cannot be opened.
    for (const std::string& e : loadErrors) std::fprintf(stderr, "zorl-qt: %s\n", e.c_str());
    if (const OSErr err = OpenADefaultComponent(kCompressorType, type, &ci_); err != noErr || ci_ == nullptr) {
      ci_ = nullptr;
      return Fail("no compressor for codec type '" + FourCC(type) + "' (" + std::to_string(err) + ")");
    }
    std::string error;
    if (!ApplySettings(ci_, o.settings, &error)) return Fail(error);

    desc_ = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    if (desc_ == nullptr) return Fail("out of memory");
    // This reference points into the handle's block, which may move if the handle is resized. It
    // is used only before the compressor gets the handle; later code goes through desc_ again.
    ImageDescription& d = **desc_;
    d.idSize = sizeof(ImageDescription);
    d.cType = type;
    d.vendor = FourCharCode("DIVE");
    d.temporalQuality = d.spatialQuality = 0x200;  // normal quality
    d.width = int16_t(format.width);
    d.height = int16_t(format.height);
    d.hRes = d.vRes = Long2Fix(72);
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    const char name[] = "ZOR-L3";
    // The name is a Pascal string: a length byte of 6, then the six characters without the
    // terminating zero.
    d.name[0] = uint8_t(sizeof name - 1);
    std::memcpy(d.name + 1, name, sizeof name - 1);

    const double fps = double(format.rateNum) / format.rateDen;
    // Written as a negation so that a rate of 0/0, which gives NaN, is refused along with zero and
    // negative rates.
    if (!(fps > 0)) return Fail(o.input + ": no frame rate");
    const MediaClock clock = ClockFor(format.rateNum, format.rateDen);
    rate_ = DataRateParams{};
    // Kilobits of 1024 bits become bytes a second: 800 gives 102400, and 0 stays 0.
    rate_.dataRate = int32_t(o.kbps * 1024 / 8);
    // The compressor counts in milliseconds; the movie in the clock's ticks.
    rate_.frameDuration = int32_t(std::lround(1000.0 / fps));
    rate_.keyFrameRate = int32_t(o.keyFrameRate);

    const int32_t bpp = SourceBytesPerPixel(o.pixelFormat);
    // Four bytes a pixel plus 64 KiB: 640x480 gives 1294336 bytes. The buffer must not be resized
    // after this, because p_.data keeps its address.
    output_.resize(size_t(format.width) * size_t(format.height) * 4 + (1 << 16));
    p_ = CodecCompressParams{};
    p_.imageDescription = desc_;
    p_.capabilities = &caps_;
    p_.dataRateParams = &rate_;
    p_.data = reinterpret_cast<Ptr>(output_.data());
    p_.bufferSize = int32_t(output_.size());
    // 32-bit RGB is told by its pixel size alone; pixelFormat stays 0 for it.
    if (o.pixelFormat == 32) {
      p_.srcPixMap.pixelSize = 32;
    } else {
      p_.srcPixMap.pixelFormat = o.pixelFormat;
      p_.srcPixMap.pixelSize = 16;
    }
    if (QTSetPixMapPtrRowBytes(&p_.srcPixMap, long(format.width) * bpp) != noErr)
      return Fail(o.input + ": " + RowBytesLimit(bpp, format.width));
    // Fixed is 16.16, so a gamma of 2.2 is passed as 144179.
    if (o.gamma > 0) QTSetPixMapPtrGammaLevel(&p_.srcPixMap, Fixed(std::lround(o.gamma * 65536.0)));
    if (const ComponentResult r = ImageCodecPreCompress(ci_, &p_); r != noErr)
      return Fail("the '" + FourCC(type) + "' compressor refuses " + std::to_string(format.width) + "x" +
                  std::to_string(format.height) + " (" + std::to_string(r) + ")");

    VideoMovieWriter movie;
    if (!movie.Open(o.output, format.width, format.height, clock.timeScale)) return Fail(o.output + ": " + movie.error());
    std::vector<uint8_t> planar, pending;
    bool pendingSync = false;
    int32_t pendingDuration = 0;
    std::vector<uint8_t> description;
    int64_t pictures = 0;
    for (int64_t n = 0;; ++n) {
      const int got = reader.Read(planar);
      if (got < 0) return Fail(o.input + ": " + reader.Error());
      if (got == 0) break;
      ++pictures;
      std::vector<uint8_t> source = MakeSourcePicture(format, planar, o.pixelFormat);
      if (source.empty()) return Fail(o.input + ": picture " + std::to_string(n) + " cannot be made a source");
      // The pixels live only for this turn of the loop, so the address is set anew for each
      // picture.
      p_.srcPixMap.baseAddr = reinterpret_cast<Ptr>(source.data());
      p_.conditionFlags = 0;
      if (const ComponentResult r = ImageCodecBandCompress(ci_, &p_); r != noErr)
        return Fail("picture " + std::to_string(n) + " not compressed (" + std::to_string(r) + ")");
      const int32_t size = (*desc_)->dataSize;
      if (size <= 0) {
        // A skipped frame adds no sample: the previous one lasts longer.
        pendingDuration += clock.frameTicks;
        continue;
      }
      // The held sample is written only now that its duration is settled. At 25 frames a second,
      // one skipped picture after it makes that 40 + 40 = 80 ticks.
      if (!pending.empty() && !movie.Add(pending, pendingDuration, pendingSync, description))
        return Fail(o.output + ": " + movie.error());
      // Copied out because the next picture is compressed into the same buffer.
      pending.assign(output_.begin(), output_.begin() + size);
      // A similarity of 0 marks a key frame, which becomes a sync sample.
      pendingSync = p_.similarity == 0;
      pendingDuration = clock.frameTicks;
      description = StoredDescription(desc_);
    }
    if (pictures == 0) return Fail(o.input + ": no pictures");
    if (pending.empty()) return Fail(o.input + ": the compressor gave no sample for any of its pictures");
    // The loop writes a sample only when another follows, so the last one is added here, before
    // Finish.
    if (!movie.Add(pending, pendingDuration, pendingSync, description)) return Fail(o.output + ": " + movie.error());
    if (!movie.Finish()) return Fail(o.output + ": " + movie.error());
    return 0;
  }

  ComponentInstance ci_ = nullptr;
  ImageDescriptionHandle desc_ = nullptr;
  // Holds pointers to desc_'s block handle, caps_, rate_ and output_'s storage, so those must stay
  // in place while the compressor is in use.
  CodecCompressParams p_{};
  CodecCapabilities caps_{};
  DataRateParams rate_{};
  std::vector<uint8_t> output_;
};

}  // namespace

int EncodeMovie(const MovieEncodeOptions& o) {
  Session session;
  return session.Run(o);
}

}  // namespace zorl::tools
