// The compressor's compress path linked with the full codec, so the tests
// can read the encoder that PreCompress builds: the fields it sets from the
// settings and QuickTime's parameters, the coded size, what BandCompress
// hands back per frame, and the sources and buffers it must refuse. Built
// twice, once per bundle (4:2:0 and 4:2:2).
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <vector>

#include "Components/component_frame/frame_handlers.h"
#include "Components/compressor/component/compress_extras.h"
#include "Components/compressor/component/compressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/compress_frame.h"
#include "Platform/mac/memory_manager.h"

namespace {

using namespace zorl::apple;

// The build sets the macro for each bundle; the expected values below choose between the two
// formats with this constant.
constexpr bool k422 = ZORL_COMPRESSOR_422 != 0;
constexpr OSType kYuvs = FourCharCode("yuvs");
constexpr OSType k2vuy = FourCharCode("2vuy");

// A component record as Open leaves it with no key file.
struct Record {
  // The record starts zeroed, so settings not named in the constructor, SCAL among them, are 0
  // unless a test sets them.
  ZORLGlobalsRecord g{};
  Record() {
    g.FRES = g.FIMG = g.PBTR = 1;
    g.QMYI = 10;
    g.QMYP = 70;
    g.VBRS = 5;
    g.mGamma = 0x223D7;
  }
  // A failed ASSERT returns from the test early, and the destructor still releases the memory that
  // PreCompress attached to the record.
  ~Record() { DisposeMemory(&g); }
};

// A moving picture in the layout of a source format.
std::vector<uint8_t> SourcePicture(OSType format, int32_t width, int32_t height, int32_t rowBytes, int32_t frame) {
  // The last row has no padding after its final pixel, so a reader that takes whole rows runs past
  // the vector. With 176 x 144 pixels of 2 bytes and 416 bytes per row this is 143 * 416 + 352 =
  // 59840 bytes.
  std::vector<uint8_t> bytes(size_t(height - 1) * rowBytes + size_t(width) * (format == kYuvs || format == k2vuy ? 2 : 4));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The first term moves three pixels per frame while the x * y term stays in place, so
      // consecutive frames differ by more than a plain shift.
      const uint8_t luma = uint8_t(((x + 3 * frame) * 7 ^ y * 5) + (x * y >> 6));
      const uint8_t chroma = uint8_t(96 + ((x >> 3) + (y >> 3) + frame) % 64);
      uint8_t* p = bytes.data() + size_t(y) * rowBytes;
      if (format == kYuvs) {
        // The two packed formats differ only in byte order: luma comes first here and second in
        // the next branch.
        p[2 * x] = luma, p[2 * x + 1] = chroma;
      } else if (format == k2vuy) {
        p[2 * x] = chroma, p[2 * x + 1] = luma;
      } else {
        p[4 * x] = 0xFF, p[4 * x + 1] = luma, p[4 * x + 2] = chroma, p[4 * x + 3] = uint8_t(255 - luma);
      }
    }
  }
  return bytes;
}

// Parameters of one sequence: description, capabilities, rate parameters,
// a source pixel map and an output buffer.
struct Sequence {
  // The parameters point into this object's own members, and the destructor disposes the
  // description. A Sequence must therefore stay where it was built: a copy would point at the
  // first object's buffers and dispose the same handle again.
  ImageDescriptionHandle desc;
  CodecCapabilities caps{};
  DataRateParams rate{};
  std::vector<uint8_t> source;
  std::vector<uint8_t> output;
  CodecCompressParams params{};

  Sequence(int16_t width, int16_t height, OSType format = kYuvs, int32_t bufferSize = 1 << 21) : output(bufferSize) {
    desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*desc)->idSize = sizeof(ImageDescription);
    (*desc)->width = width;
    (*desc)->height = height;
    params.imageDescription = desc;
    params.capabilities = &caps;
    params.dataRateParams = &rate;
    params.data = reinterpret_cast<Ptr>(output.data());
    params.bufferSize = bufferSize;
    // A 32-bit source is marked by a pixel format of 0 with a pixel size of 32. Both must be set
    // before SetSource, which derives the bytes per pixel from them.
    params.srcPixMap.pixelFormat = format == kYuvs || format == k2vuy ? format : 0;
    params.srcPixMap.pixelSize = format == kYuvs || format == k2vuy ? 16 : 32;
    SetSource(0);
  }
  ~Sequence() { DisposeHandle(reinterpret_cast<Handle>(desc)); }
  int32_t BytesPerPixel() const { return params.srcPixMap.pixelSize == 32 ? 4 : 2; }
  // Zero row bytes mean tightly packed rows. Each call replaces the source vector, so the base
  // address has to be stored again every time.
  void SetSource(int32_t frame, int32_t rowBytes = 0, int16_t flags = 0) {
    const int32_t width = (*desc)->width, height = (*desc)->height;
    if (rowBytes == 0) rowBytes = width * BytesPerPixel();
    const OSType format = params.srcPixMap.pixelFormat != 0 ? params.srcPixMap.pixelFormat : 32;
    // The picture is always made with rows of at least full width, because the generator writes
    // every pixel. For short rows the vector is then cut to the size those rows claim, for example
    // 144 * 350 bytes instead of 144 * 352.
    source = SourcePicture(format, width, height, std::max(rowBytes, width * BytesPerPixel()), frame);
    if (rowBytes < width * BytesPerPixel()) source.resize(size_t(height) * rowBytes);
    params.srcPixMap.baseAddr = reinterpret_cast<Ptr>(source.data());
    // The flags share the 16-bit row bytes field, so 0x8000 makes the stored number negative until
    // a reader masks it off.
    params.srcPixMap.rowBytes = int16_t(rowBytes | flags);
  }
};

// The processor count that omp_get_num_procs sees follows the thread's
// affinity; this narrows it to one processor for a scope.
class OneProcessor {
 public:
  // The first processor in the present mask is taken, not simply number 0, which the process may
  // not be allowed to use.
  OneProcessor() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof(one), &one);
  }
  // Restoring in the destructor also covers a test that leaves the scope through a failed ASSERT.
  ~OneProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(CompressorPreCompress, EncoderFieldsFromTheRateParameters) {
  struct Row {
    bool params;
    int32_t dataRate, duration, keyRate;
    int32_t kbps;
    float fps;
    int32_t keyInterval;
  };
  // The data rate is in bytes per second and is divided by 128 to give kilobits: 1000000 gives
  // 7812, and 127 gives 0, which is raised to 1. A rate of 0 or less means 30000. Durations are
  // milliseconds, so 40 gives 25 frames per second, and 0 or less gives 24. Key intervals from 1
  // to 300 are kept; 1000, 0 and -1 all become 300.
  const Row rows[] = {
      {true, 0, 40, 0, 30000, 25.0f, 300},       {true, 1000000, 0, 250, 7812, 24.0f, 250},
      {true, 100, -5, 1000, 1, 24.0f, 300},      {true, 127, 33, 300, 1, float(1000.0 / 33), 300},
      {true, 128, 1000, -1, 1, 1.0f, 300},       {true, -4, 40, 1, 30000, 25.0f, 1},
      {false, 0, 0, 0, 30000, 24.0f, 300},  // no data-rate parameters: zeros
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "rate " << r.dataRate << " duration " << r.duration << " key " << r.keyRate);
    Record rec;
    Sequence s(720, 576);
    s.rate = {r.dataRate, 0, r.duration, r.keyRate, 0, 0};
    // The pointer is cleared only after the Sequence is set up, so PreCompress has to manage
    // without the structure.
    if (!r.params) s.params.dataRateParams = nullptr;
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    const _CodecInstanceStruct* enc = rec.g.mEncoder;
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->BitRate, r.kbps);
    EXPECT_EQ(enc->FrameRate, r.fps);
    EXPECT_EQ(enc->KeyInterval, r.keyInterval);
    EXPECT_EQ(enc->Quantizer, 30);
    // This is the rate of the raw 24-bit picture over the coded bit rate. For the first row it is
    // 25 * 24 * 720 * 576 / 30720001, about 8.1. The comparison is exact, so the sum is done in
    // double and narrowed once at the end.
    EXPECT_EQ(enc->BitsPerPixel, float(double(r.fps) * 24.0 * 720 * 576 / (double(r.kbps) * 1024.0 + 1.0)));
    EXPECT_EQ(enc->HalfResEnable, 0);
    EXPECT_EQ(enc->ChromaFormat, k422 ? 1 : 0);
  }
}

TEST(CompressorPreCompress, SettingsReachTheEncoder) {
  struct Row {
    int32_t SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP, QMYI, QMYP, EWNF, VBRS;
    uint32_t options;
  };
  // The options word combines two settings: 0x80 is set in the rows where FIMG is 1 and 0x40 in
  // those where FRES is 1, so both together give 0xC0. The second row's QMYP of 300 shows that the
  // value is passed on without a limit.
  const Row rows[] = {
      {0, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5, 0xC0},
      {0, 1, 0, 1, 0, 1, 1, 25, 300, 1, 0, 0x80},
      {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 10, 0x40},
  };
  for (const Row& r : rows) {
    Record rec;
    ZORLGlobalsRecord& g = rec.g;
    g.SCAL = r.SCAL, g.DRPF = r.DRPF, g.FRES = r.FRES, g.FIMG = r.FIMG, g.PBTR = r.PBTR, g.FMOT = r.FMOT;
    g.ADVP = r.ADVP, g.QMYI = r.QMYI, g.QMYP = r.QMYP, g.EWNF = r.EWNF, g.VBRS = r.VBRS;
    Sequence s(320, 240);
    ASSERT_EQ(ZORLCompPreCompress(&g, &s.params), noErr);
    const _CodecInstanceStruct* enc = g.mEncoder;
    EXPECT_EQ(enc->Options, r.options);
    EXPECT_EQ(enc->DropEnable, r.PBTR);
    EXPECT_EQ(enc->DropEnable2, r.DRPF);
    EXPECT_EQ(enc->MotionOption, r.FMOT);
    // One setting, ADVP, drives both this field and the vector mode checked next.
    EXPECT_EQ(enc->RefreshMode, r.ADVP);
    EXPECT_EQ(enc->Vector8x8Mode, r.ADVP);
    EXPECT_EQ(enc->MaxQuantI, r.QMYI);
    EXPECT_EQ(enc->MaxQuantP, r.QMYP);
    EXPECT_EQ(enc->NoiseFilter, r.EWNF);
    EXPECT_EQ(enc->BufferSeconds, float(r.VBRS));
    EXPECT_EQ(enc->PassMode, 0);
  }
}

TEST(CompressorPreCompress, ProcessorCountGivesTheWorkerThreads) {
  {
    // The mask must be narrowed before PreCompress counts the processors. A single processor gives
    // 0 worker threads, not 1.
    OneProcessor one;
    Record rec;
    Sequence s(176, 144);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    EXPECT_EQ(rec.g.mEncoder->Threads, 0);
  }
  cpu_set_t set;
  sched_getaffinity(0, sizeof(set), &set);
  // The expected count is taken from the restored mask and not from the machine's total, so the
  // test also holds where the process is confined to a few processors.
  const int procs = CPU_COUNT(&set);
  Record rec;
  Sequence s(176, 144);
  ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
  EXPECT_EQ(rec.g.mEncoder->Threads, procs == 1 ? 0 : procs);
}

TEST(CompressorPreCompress, CodedSizesExtendsAndPixelTypes) {
  struct Row {
    int16_t width, height;
    int32_t SCAL;
    OSType pixelFormat;
    int16_t pixelSize;
    int32_t W420, H420, W422, H422;  // the 4:2:2 bundle codes at full size
    OSType wanted;
  };
  // Coded sizes are rounded up to multiples of 16, after halving where SCAL applies: 1080 becomes
  // 1088, and 720 / 2 = 360 becomes 368. The 4:2:2 columns ignore SCAL.
  const Row rows[] = {
      {720, 576, 0, kYuvs, 16, 720, 576, 720, 576, kYuvs},
      {720, 576, 1, kYuvs, 16, 368, 288, 720, 576, kYuvs},
      {1920, 1080, 0, k2vuy, 16, 1920, 1088, 1920, 1088, k2vuy},
      {1920, 1080, 1, 0, 32, 960, 544, 1920, 1088, 32},
      {350, 200, 0, FourCharCode("BGRA"), 32, 352, 208, 352, 208, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " SCAL " << r.SCAL);
    Record rec;
    rec.g.SCAL = r.SCAL;
    Sequence s(r.width, r.height, r.pixelFormat == 0 ? OSType(32) : r.pixelFormat);
    // The constructor knows only the packed formats and the 32-bit case, so the row's own format
    // and depth are written over its choice, which matters for BGRA.
    s.params.srcPixMap.pixelFormat = r.pixelFormat;
    s.params.srcPixMap.pixelSize = r.pixelSize;
    s.caps.flags = 1;
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    const int32_t W = k422 ? r.W422 : r.W420, H = k422 ? r.H422 : r.H420;
    EXPECT_EQ(rec.g.mCodedWidth, W);
    EXPECT_EQ(rec.g.mCodedHeight, H);
    EXPECT_EQ(rec.g.mEncoder->Width, W);
    EXPECT_EQ(rec.g.mEncoder->Height, H);
    // The extension is signed: at half size 368 - 720 gives -352.
    EXPECT_EQ(s.caps.extendWidth, W - r.width);
    EXPECT_EQ(s.caps.extendHeight, H - r.height);
    // The flag set beforehand must survive, so PreCompress adds its bits to the word and does not
    // replace it.
    EXPECT_EQ(s.caps.flags, 0x4040001);
    EXPECT_EQ(s.caps.wantedPixelSize, 32);
    // A band as high as the picture makes the caller deliver the whole frame in one call.
    EXPECT_EQ(s.caps.bandMin, r.height);
    EXPECT_EQ(s.caps.bandInc, r.height);
    EXPECT_EQ(s.params.wantedSourcePixelType, r.wanted);
    EXPECT_EQ(rec.g.mReady, 1);
    EXPECT_EQ(rec.g.mDurationSum, 0);
  }
}

TEST(CompressorPreCompress, NoCodedSizeBuildsNothing) {
  Record rec;
  Sequence s(int16_t(8000), 576);
  // The marker 77 shows below that a failed PreCompress leaves the capabilities alone.
  s.caps.extendWidth = 77;
  EXPECT_EQ(ZORLCompPreCompress(&rec.g, &s.params), -1);
  EXPECT_EQ(rec.g.mEncoder, nullptr);
  EXPECT_EQ(rec.g.mCodecMemory, nullptr);
  EXPECT_EQ(rec.g.mReady, 0);
  EXPECT_EQ(s.caps.extendWidth, 77);
  // A later BandCompress has no encoder: refused, nothing written.
  std::fill(s.output.begin(), s.output.end(), 0xA5);
  (*s.desc)->dataSize = 1234;
  // Without an encoder the call returns before it touches the description, so dataSize keeps its
  // old value. The refusals for short rows and small buffers further down set it to 0 instead.
  EXPECT_EQ(ZORLCompBandCompress(&rec.g, &s.params), paramErr);
  EXPECT_EQ((*s.desc)->dataSize, 1234);
  EXPECT_TRUE(std::all_of(s.output.begin(), s.output.end(), [](uint8_t b) { return b == 0xA5; }));
}

TEST(CompressorPreCompress, GammaOfTheSource) {
  {
    Record rec;
    Sequence s(176, 144);
    s.params.srcPixMap.gammaLevel = 0;
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    long count = -1;
    CountImageDescriptionExtensionType(s.desc, FourCharCode("gama"), &count);
    EXPECT_EQ(count, 0);
    // The source's level replaces the one the record started with, even when it is 0. That is why
    // 0x223D7 no longer matches in the rows below.
    EXPECT_EQ(rec.g.mGamma, 0);
    long match = -1;
    const struct {
      Fixed src, dst;
      long match;
    } rows[] = {{0, 0, 1}, {0x223D7, 0x223D7, 0}, {0, 0x223D7, 0}};
    for (const auto& r : rows) {
      ASSERT_EQ(ZORLCompRequestGammaLevel(&rec.g, r.src, r.dst, &match), noErr);
      EXPECT_EQ(match, r.match) << r.src << " " << r.dst;
    }
  }
  Record rec;
  Sequence s(176, 144);
  s.params.srcPixMap.gammaLevel = 0x23333;  // 2.2
  ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
  Handle ext = nullptr;
  // Index 1 asks for the first extension of this type. The call hands back a handle that the test
  // has to dispose.
  ASSERT_EQ(GetImageDescriptionExtension(s.desc, &ext, FourCharCode("gama"), 1), noErr);
  ASSERT_EQ(GetHandleSize(ext), 4);
  const auto* b = reinterpret_cast<const uint8_t*>(*ext);
  // The level is stored high byte first whatever the processor's order, so 0x23333 reads 00 02 33
  // 33.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x00, 0x02, 0x33, 0x33}));
  DisposeHandle(ext);
  long match = 0;
  ASSERT_EQ(ZORLCompRequestGammaLevel(&rec.g, 0x23333, 0x23333, &match), noErr);
  EXPECT_EQ(match, 1);
}

struct ProgressLog {
  std::vector<std::pair<int16_t, Fixed>> calls;
};
// The reference constant carries the address of the log, which must outlive the compress calls.
// Returning noErr lets the compressor go on.
OSErr RecordProgress(int16_t message, Fixed percent, long refCon) {
  reinterpret_cast<ProgressLog*>(refCon)->calls.push_back({message, percent});
  return noErr;
}

// Every frame's output is the encoder's frame, its length first; the frame
// rate is the mean over the sequence; similarity follows the frame type.
TEST(CompressorBandCompress, FramesRatesSimilarityAndProgress) {
  for (OSType format : {kYuvs, k2vuy, OSType(32)}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    Record rec;
    Sequence s(176, 144, format);
    s.rate = {200000, 0, 40, 0, 0, 0};
    ProgressLog log;
    s.params.progressProcRecord = {&RecordProgress, reinterpret_cast<long>(&log)};
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    _CodecInstanceStruct* enc = rec.g.mEncoder;
    struct Row {
      int32_t duration;
      int32_t condition;
      double fps;
      Fixed similarity;
    };
    // The mean rate is 1000 times the frames so far over the summed durations: after the second
    // frame 2000 / (40 + 41). Similarity is 0 for a key frame and 0x780000, which is 120.0 in
    // fixed point, for a predicted one.
    const Row rows[] = {
        {40, 0, 25.0, 0},                               // first frame: a key frame
        {0, 0, 2000.0 / 81, 0x780000},                  // 0 ms counts 41
        {-3, 0, 3000.0 / 122, 0x780000},                // so does a negative duration
        {20, 4, 4000.0 / 142, 0},                       // a key frame asked for
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      // The compressor reads these through the pointers in the parameters, so changing them
      // between calls is enough; PreCompress is not run again.
      s.rate.frameDuration = rows[i].duration;
      s.params.conditionFlags = rows[i].condition;
      s.SetSource(int32_t(i));
      log.calls.clear();
      ASSERT_EQ(ZORLCompBandCompress(&rec.g, &s.params), noErr);
      EXPECT_EQ(enc->FrameRate, float(rows[i].fps));
      EXPECT_EQ(s.params.similarity, rows[i].similarity);
      const int32_t size = (*s.desc)->dataSize;
      ASSERT_EQ(size, enc->LastFrameSize);
      ASSERT_GT(size, 4);
      uint32_t length = 0;
      std::memcpy(&length, s.output.data(), 4);
      // The length word does not count its own four bytes.
      EXPECT_EQ(length, uint32_t(size - 4));
      EXPECT_EQ(std::memcmp(s.output.data(), enc->OutputBuffer, size_t(size)), 0);
      // One message 0 before and one message 2 after, both at 0 percent, with no steps in between.
      EXPECT_EQ(log.calls, (std::vector<std::pair<int16_t, Fixed>>{{0, 0}, {2, 0}}));
    }
    EXPECT_EQ(rec.g.mDurationSum, 40 + 41 + 41 + 20);
  }
}

int32_t FailingIFrame(_CodecInstanceStruct*, int32_t, std::span<uint8_t>, const uint8_t*, const uint8_t*,
                      const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) {
  return -1;
}
int32_t FailingPFrame(_CodecInstanceStruct*, std::span<uint8_t>, uint8_t*, uint8_t*, uint8_t*, int32_t) { return -1; }

TEST(CompressorBandCompress, SkippedFrameHasNoDataAndSimilarity255) {
  Record rec;
  Sequence s(176, 144);
  s.rate = {200000, 0, 40, 0, 0, 0};
  ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
  // The first frame is coded by the real coders, so the failure hits a running sequence and not
  // its start.
  ASSERT_EQ(ZORLCompBandCompress(&rec.g, &s.params), noErr);
  ASSERT_GT((*s.desc)->dataSize, 0);
  // Coders that keep failing end in a skipped frame.
  const CodecFrameCoders saved = CodecSetFrameCoders({&FailingIFrame, &FailingPFrame});
  s.SetSource(1);
  const ComponentResult result = ZORLCompBandCompress(&rec.g, &s.params);
  // The saved coders go back before anything is checked, so no failed check can leave the failing
  // ones in place for later tests.
  CodecSetFrameCoders(saved);
  EXPECT_EQ(result, noErr);
  EXPECT_EQ(rec.g.mEncoder->LastFrameType, kFrameS);
  // A skipped frame still answers noErr; the caller sees it only by the empty size and by the
  // similarity, 0xFF0000 being 255.0.
  EXPECT_EQ((*s.desc)->dataSize, 0);
  EXPECT_EQ(s.params.similarity, 0xFF0000);
}

// Sources and buffers that must be refused, and row bytes whose flag bits
// must not count.
TEST(CompressorBandCompress, HostileSourcesAndBuffers) {
  // The helper returns a value, so it cannot use ASSERT; an empty vector stands for a refused
  // frame.
  auto FirstFrame = [](Sequence& s, Record& rec) -> std::vector<uint8_t> {
    EXPECT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    if (ZORLCompBandCompress(&rec.g, &s.params) != noErr) return {};
    return std::vector<uint8_t>(s.output.begin(), s.output.begin() + (*s.desc)->dataSize);
  };
  Record plainRec;
  Sequence plain(176, 144);
  const std::vector<uint8_t> reference = FirstFrame(plain, plainRec);
  ASSERT_FALSE(reference.empty());

  {  // Flag bits in the row bytes: the same frame.
    Record rec;
    Sequence s(176, 144);
    // The true row length is still 352, so a compressor that masks the flag produces the reference
    // frame byte for byte.
    s.SetSource(0, 176 * 2, int16_t(0x8000));
    EXPECT_EQ(FirstFrame(s, rec), reference);
  }
  {  // Wider rows than the picture: the same frame.
    Record rec;
    Sequence s(176, 144);
    s.SetSource(0, 176 * 2 + 64);
    EXPECT_EQ(FirstFrame(s, rec), reference);
  }
  {  // Rows shorter than the picture: refused.
    Record rec;
    Sequence s(176, 144);
    // Rows of 350 bytes are one pixel short of the 352 needed.
    s.SetSource(0, 176 * 2 - 2);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    (*s.desc)->dataSize = 99;
    EXPECT_EQ(ZORLCompBandCompress(&rec.g, &s.params), paramErr);
    EXPECT_EQ((*s.desc)->dataSize, 0);
  }
  {  // No pixels: refused.
    Record rec;
    Sequence s(176, 144);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    s.params.srcPixMap.baseAddr = nullptr;
    EXPECT_EQ(ZORLCompBandCompress(&rec.g, &s.params), paramErr);
  }
  {  // A picture grown past the planes since PreCompress: refused.
    Record rec;
    Sequence s(176, 144);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    (*s.desc)->width = 400;
    // The source is rebuilt at the new width, so its rows are long enough and only the planes,
    // sized for 176, are too small.
    s.SetSource(0);
    EXPECT_EQ(ZORLCompBandCompress(&rec.g, &s.params), paramErr);
  }
  // PreCompress accepts any buffer size; the check comes once the frame is coded or about to be
  // stored. One byte less than the reference marks the edge, and the next block tests the exact
  // fit.
  for (int32_t bufferSize : {0, 16, int32_t(reference.size()) - 1}) {  // A buffer too small: refused.
    Record rec;
    Sequence s(176, 144, kYuvs, bufferSize);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    EXPECT_EQ(ZORLCompBandCompress(&rec.g, &s.params), paramErr) << bufferSize;
    EXPECT_EQ((*s.desc)->dataSize, 0);
  }
  {  // Exactly the frame's size fits.
    Record rec;
    Sequence s(176, 144, kYuvs, int32_t(reference.size()));
    EXPECT_EQ(FirstFrame(s, rec), reference);
  }
}

// SCAL halves the coded size only where the subsampler exists; the 4:2:2
// bundle codes the full picture into full-size planes.
TEST(CompressorBandCompress, HalfSizeSetting) {
  for (OSType format : {kYuvs, k2vuy, OSType(32)}) {
    Record rec;
    rec.g.SCAL = 1;
    Sequence s(720, 576, format);
    ASSERT_EQ(ZORLCompPreCompress(&rec.g, &s.params), noErr);
    EXPECT_EQ(rec.g.mEncoder->Width, k422 ? 720 : 368);
    EXPECT_EQ(rec.g.mEncoder->Height, k422 ? 576 : 288);
    // The second frame takes the path after the first key frame, so the reference planes are used
    // at this size as well.
    for (int32_t f = 0; f < 2; ++f) {
      s.SetSource(f);
      ASSERT_EQ(ZORLCompBandCompress(&rec.g, &s.params), noErr);
      EXPECT_GT((*s.desc)->dataSize, 4);
    }
  }
}

TEST(CompressorExtras, ProgressCallPassesItsArguments) {
  ProgressLog log;
  EXPECT_EQ(InvokeICMProgressUPP(2, 0x8000, reinterpret_cast<long>(&log), &RecordProgress), noErr);
  EXPECT_EQ(log.calls, (std::vector<std::pair<int16_t, Fixed>>{{2, 0x8000}}));
  // A lambda without captures converts to the plain function pointer, and its error must come back
  // unchanged.
  auto failing = [](int16_t, Fixed, long) -> OSErr { return -128; };
  EXPECT_EQ(InvokeICMProgressUPP(0, 0, 0, failing), -128);
}

// The words are Y0 U Y1 V from the top byte down, in this processor's byte
// order, so on x86 the bytes of a pair read V, Y1, U, Y0.
TEST(CompressorExtras, YUV420ToYUY2WordsInProcessorOrder) {
  // The odd width and height are chosen for the edges. Luma rows are 6 bytes apart and chroma rows
  // 3, so three lines need two chroma rows.
  constexpr int32_t width = 5, height = 3, pitch = 6, dstPitch = 16;
  std::vector<uint8_t> Y(pitch * height), U(pitch / 2 * 2), V(pitch / 2 * 2);
  for (size_t i = 0; i < Y.size(); ++i) Y[i] = uint8_t(10 + i);
  for (size_t i = 0; i < U.size(); ++i) U[i] = uint8_t(100 + i), V[i] = uint8_t(200 + i);
  std::vector<uint8_t> dst(dstPitch * height, 0xEE);
  // The 12345 has no part in the expected words, so the result must not depend on that argument.
  APPLE_YUV420ToYUY2(Y.data(), U.data(), V.data(), dst.data(), pitch, 12345, width, height, dstPitch);
  for (int32_t r = 0; r < height; ++r) {
    // Every row but the last rounds up: a width of 5 gives three pairs, the third taking its
    // second luma from the padding byte of the row. The last row rounds down to two, so its final
    // column stays unwritten.
    const int32_t pairs = r == height - 1 ? width / 2 : (width + 1) / 2;
    const int32_t c = r / 2;
    for (int32_t k = 0; k < 4; ++k) {
      const uint8_t* at = dst.data() + r * dstPitch + 4 * k;
      if (k >= pairs) {
        // Places beyond the pairs must keep the 0xEE filling, which shows any write past the end
        // of a row.
        EXPECT_EQ(std::vector<uint8_t>(at, at + 4), std::vector<uint8_t>(4, 0xEE)) << r << " " << k;
        continue;
      }
      uint32_t word;
      std::memcpy(&word, at, 4);
      const uint32_t y0 = Y[r * pitch + 2 * k], y1 = Y[r * pitch + 2 * k + 1];
      const uint32_t u = U[c * pitch / 2 + k], v = V[c * pitch / 2 + k];
      // For the first pair the values are 10, 100, 11 and 200, which make the word 0x0A640BC8.
      EXPECT_EQ(word, y0 << 24 | u << 16 | y1 << 8 | v) << r << " " << k;
      EXPECT_EQ(std::vector<uint8_t>(at, at + 4), (std::vector<uint8_t>{uint8_t(v), uint8_t(y1), uint8_t(u), uint8_t(y0)}));
    }
  }
}

}  // namespace
