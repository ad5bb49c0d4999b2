// The multi-pass re-encoder: file layouts written out by hand, the storing,
// log and finder rules as tables, re-encoding rules driven by scripted
// callbacks on small real pictures, and damaged temporary files and logs.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/picture_quality.h"
#include "tests/support/encoder_instance.h"

namespace {

namespace fs = std::filesystem;

// Checks the multi-pass re-encoder against real files in a private temporary folder and against
// scripted callbacks. The fixture points the library's global callback pointers at the small
// functions below, which supply synthetic pictures and record what they were asked in the g_
// variables. A test takes one context through MP_Init, storing and MP_Close, or fills its records
// by hand, then compares return values, file bytes and those recordings. Re-encoding tests first
// run a real first pass and reopen the context in phase 2, since the records they change are
// loaded from the files that pass left.
constexpr int32_t kW = 176, kH = 144;

// Ends in a slash, because the index and data file names are appended to it without a separator.
std::string g_folder;
// Remove just lists the path here, so the files themselves stay on disk until TearDown deletes the
// folder.
std::vector<std::string> g_removed;
std::vector<int32_t> g_originals;      // frames asked for
std::vector<int32_t> g_shownQuant;     // instance quantiser at each display
// The display callback is not handed an instance, so it reads the quantiser through this pointer,
// which SetUp aims at the fixture's encoder.
_CodecInstanceStruct* g_inst = nullptr;
bool g_grain = false;  // fresh noise in every frame, which no prediction removes

void TempFolder(char* out) { std::snprintf(out, kMpPathChars, "%s", g_folder.c_str()); }
void Remove(const char* path) { g_removed.emplace_back(path); }
// Moving noise: frame n is the pattern shifted n pixels, so P frames predict.
void Original(int32_t n, _CodecInstanceStruct* inst) {
  g_originals.push_back(n);
  // The fixed seed gives the same base pattern on each call, so frame n is an exact shift of frame
  // 0 and a frame requested again for re-encoding is identical to the first time.
  std::mt19937 rng(7);
  // Rows are 2 x 176 = 352 pixels wide, which leaves room for the shift: x + n stays inside its
  // own row for n up to 176.
  std::vector<uint8_t> base(static_cast<size_t>(2 * kW) * kH);
  for (auto& b : base) b = static_cast<uint8_t>(rng() % 200 + 20);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) inst->InputY[y * kW + x] = base[static_cast<size_t>(y) * 2 * kW + x + n];
  }
  if (g_grain) {
    // Seeding with the frame number makes the noise differ between frames yet repeat when the same
    // frame is asked for again.
    std::mt19937 grain(static_cast<uint32_t>(1000 + n));
    // The base lies in 20..219 and the noise in -8..8, so the sum stays in 12..227 and never wraps
    // in the byte.
    for (int32_t i = 0; i < kW * kH; ++i) inst->InputY[i] = static_cast<uint8_t>(inst->InputY[i] + grain() % 17 - 8);
  }
  // The chroma planes are 4:2:0, a quarter of the luma size each. U runs through 100..139 and V
  // through 111..140, moving at different speeds.
  for (int32_t i = 0; i < kW * kH / 4; ++i) {
    inst->InputU[i] = static_cast<uint8_t>(100 + (i + n) % 40);
    inst->InputV[i] = static_cast<uint8_t>(140 - (i + 2 * n) % 30);
  }
}
void Display(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t) {
  g_shownQuant.push_back(g_inst->Quantizer);
}

// A file that cannot be opened reads as an empty vector, so a missing file shows up as a failed
// comparison.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void WriteText(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}
// Lowest byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void Le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The record is value-initialised, so fields without a parameter, such as the vector and residual
// byte counts, are not left with stray memory; the index layout test compares them as zeros.
MP_FrameInfo Record(int32_t n, int32_t type, int32_t quant, float psnr, int32_t size) {
  MP_FrameInfo r{};
  r.frameNumber = n;
  r.frameType = type;
  r.quant = quant;
  r.psnr = psnr;
  r.size = size;
  return r;
}

// Owns the folder, the encoder and the context for one test. Since the callbacks, the g_
// recordings and the current directory belong to the whole process, SetUp resets them and TearDown
// puts back the directory and the callback pointers.
class Multipass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("multipass_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);  // the log lives in the current directory
    g_folder = dir_.string() + "/";
    g_removed.clear();
    g_originals.clear();
    g_shownQuant.clear();
    g_grain = false;
    MP_CB_GetTempFolderName = &TempFolder;
    MP_CB_RemoveTempFile = &Remove;
    MP_CB_GetOriginal = &Original;
    MP_DisplayFrame = &Display;
    // Has to pass before the instance is used below; a failure here ends SetUp and the test body
    // is not run.
    ASSERT_TRUE(enc_.ok());
    g_inst = enc_.get();
    enc_->FrameRate = 25.0f;
    enc_->BitRate = 2000;
    enc_->Quantizer = 30;
    enc_->DropEnable2 = 0;
  }
  void TearDown() override {
    // Closes first, while the folder still exists and the callbacks are still the fixture's. It
    // also runs after tests that closed the context themselves or never opened it.
    MP_Close(&ctx_);
    // Leaves the folder before deleting it, so the process is not left in a directory that no
    // longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
    MP_CB_GetTempFolderName = &MP_GetTempFolderName;
    MP_CB_RemoveTempFile = &MP_RemoveTempFile;
    MP_CB_GetOriginal = nullptr;
    MP_DisplayFrame = nullptr;
  }
  std::string IndexPath() const { return g_folder + kMpIndexName; }
  std::string DataPath() const { return g_folder + kMpDataName; }

  // Stores a frame of `size` bytes filled with `fill` as frame n.
  MP_FrameInfo Store(int32_t n, int32_t size, uint8_t fill, int32_t quant = 20) {
    // MP_WriteTempFrame takes the coded bytes from the encoder's output buffer, so filling that
    // buffer stands in for coding a frame.
    std::memset(enc_->OutputBuffer, fill, static_cast<size_t>(size));
    MP_FrameInfo r = Record(n, kFrameP, quant, 38.5f, size);
    EXPECT_EQ(MP_WriteTempFrame(&ctx_, &r), 0);
    // Returned after the write so that a test can read the dataOffset the write filled in.
    return r;
  }

  // A first pass of `frames` real frames (the first an I frame), then the
  // context reopened in phase 2 with the pass mode of re-encoding.
  void FirstPassThenReopen(int32_t frames) {
    // An ASSERT in a helper returns from the helper alone, so callers test HasFatalFailure before
    // they go on.
    enc_->PassMode = 0;
    // The frame numbers recorded below follow this counter; without the reset a second call in the
    // same test would not start at 0.
    enc_->FrameCount = 0.0;
    ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
    for (int32_t n = 0; n < frames; ++n) {
      Original(n, enc_.get());
      ASSERT_EQ(CodecCompress(enc_.get(), n == 0 ? 0 : -1), 1);
      MP_FrameInfo r;
      MP_SetFrameInfo(enc_.get(), &r);
      ASSERT_EQ(r.frameNumber, n);
      MP_WriteTempFrame(&ctx_, &r);
      MP_WriteLog(&ctx_, &r);
    }
    // Closing and reopening makes the records come from the index file, as they would for a later
    // pass, instead of from memory.
    MP_Close(&ctx_);
    ASSERT_EQ(MP_Init(2, &ctx_, enc_.get()), 0);
    ASSERT_EQ(static_cast<int32_t>(ctx_.records.size()), frames);
    enc_->PassMode = 2;
    // The first pass went through Original too; clearing leaves just the requests made by the
    // re-encoding under test.
    g_originals.clear();
    g_shownQuant.clear();
  }

  fs::path dir_, old_;
  // Declared before ctx_, which points to this instance, so that it is destroyed after the
  // context.
  zorl::test::EncoderInstance enc_{kW, kH};
  MP_Context ctx_;
};

TEST_F(Multipass, IndexAndDataFilesHaveTheirByteLayout) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  Store(0, 5, 0xA1);
  MP_FrameInfo r = Record(1, kFrameI, 7, 38.5f, 3);
  // PSNR divided by quantiser plus one: 38.5 / (7 + 1) = 4.8125.
  r.psnrPerQuant = 38.5f / 8.0f;
  r.vectorBytes = 0x01020304;
  r.residualBytes = -2;
  std::memset(enc_->OutputBuffer, 0xB2, 3);
  ASSERT_EQ(MP_WriteTempFrame(&ctx_, &r), 0);

  // Built by hand: a 4-byte count, then nine 32-bit fields for each frame, 36 bytes per record and
  // 4 + 2 x 36 = 76 bytes in all.
  std::vector<uint8_t> index;
  Le32(index, 2);
  // frame 0: P, quant 20, PSNR 38.5 (0x421A0000), PSNR per quant 0, vectors 0, residual 0, offset 0, size 5
  for (uint32_t v : {0u, 2u, 20u, 0x421A0000u, 0u, 0u, 0u, 0u, 5u}) Le32(index, v);
  // frame 1: I, quant 7, 38.5, 4.8125 (0x409A0000), vectors, residual -2, offset 5, size 3
  for (uint32_t v : {1u, 1u, 7u, 0x421A0000u, 0x409A0000u, 0x01020304u, 0xFFFFFFFEu, 5u, 3u}) Le32(index, v);
  // Read while the context is still open, so a stored frame must have reached the files by the
  // time MP_WriteTempFrame returns.
  EXPECT_EQ(ReadAll(IndexPath()), index);
  EXPECT_EQ(ReadAll(DataPath()), (std::vector<uint8_t>{0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xB2, 0xB2, 0xB2}));
}

TEST_F(Multipass, LogLineIsWrittenByteForByte) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  enc_->FrameRate = 29.97f;
  MP_FrameInfo r = Record(7, kFrameP, 20, 38.5f, 12345);
  // The quantiser plus one again: 38.5 / 21 = 1.833333.
  r.psnrPerQuant = 38.5f / 21.0f;
  // The bitrate field treats the frame size as a steady rate in units of 1024 bits: 12345 x 8 x
  // 29.97 / 1024 is about 2890.466.
  const std::vector<char> line = MP_FormatLogLine(&ctx_, r);
  // The bitrate is rounded to single precision: 2890.465949 in double.
  EXPECT_EQ(std::string(line.begin(), line.end()),
            "NO=   7 TYPE=2 SIZE=  12345 QUANT=20 PSNR=38.500 PSNRQ=1.833333 BITRATE=2890.466064\r\n");
  ASSERT_EQ(MP_WriteLog(&ctx_, &r), 0);
  // The folder is new, so this one line is the whole log.
  EXPECT_EQ(ReadAll(GetLogFileName()), std::vector<uint8_t>(line.begin(), line.end()));
}

TEST_F(Multipass, FrameZeroRestartsTheLogAndOthersAppend) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  const MP_FrameInfo a = Record(3, kFrameP, 20, 30.0f, 100), b = Record(4, kFrameP, 21, 30.0f, 100),
                     zero = Record(0, kFrameI, 9, 30.0f, 100);
  // Frame 3 finds no log yet and creates it; frame 4 is then added behind it.
  MP_WriteLog(&ctx_, &a);
  MP_WriteLog(&ctx_, &b);
  const std::vector<char> la = MP_FormatLogLine(&ctx_, a), lb = MP_FormatLogLine(&ctx_, b),
                          lz = MP_FormatLogLine(&ctx_, zero);
  std::vector<uint8_t> both(la.begin(), la.end());
  both.insert(both.end(), lb.begin(), lb.end());
  EXPECT_EQ(ReadAll(GetLogFileName()), both);
  // Frame 0 marks the start of a pass, so the two earlier lines have to go.
  MP_WriteLog(&ctx_, &zero);
  EXPECT_EQ(ReadAll(GetLogFileName()), std::vector<uint8_t>(lz.begin(), lz.end()));
}

TEST_F(Multipass, PhaseTwoOverwritesOnlyStrictlySmallerFrames) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  // Five frames of 100 bytes fill the data file up to 500, with frame n at 100 x n and filled with
  // the byte n.
  for (int32_t n = 0; n < 5; ++n) Store(n, 100, static_cast<uint8_t>(n));
  MP_Close(&ctx_);
  ASSERT_EQ(MP_Init(2, &ctx_, enc_.get()), 0);
  struct Row {
    int32_t frame, size;
    int32_t offset;  // expected position
  };
  // Same size appends at 500; one byte smaller overwrites frame 3 at 300.
  for (const Row& row : {Row{2, 100, 500}, Row{3, 99, 300}}) {
    const MP_FrameInfo r = Store(row.frame, row.size, 0xEE);
    EXPECT_EQ(r.dataOffset, row.offset) << "frame " << row.frame;
    // The context's own record must move along with the caller's, because later reads look the
    // frame up there.
    EXPECT_EQ(ctx_.records[row.frame].dataOffset, row.offset);
    EXPECT_EQ(ctx_.records[row.frame].size, row.size);
  }
  const std::vector<uint8_t> data = ReadAll(DataPath());
  // 500 bytes plus the 100 appended for frame 2; the smaller frame 3 adds nothing.
  ASSERT_EQ(data.size(), 600u);
  EXPECT_EQ(data[299], 2);     // frame 2's old bytes stay
  EXPECT_EQ(data[300], 0xEE);  // frame 3 rewritten in place ...
  EXPECT_EQ(data[398], 0xEE);
  EXPECT_EQ(data[399], 3);     // ... leaving the tail of its old bytes
  EXPECT_EQ(data[500], 0xEE);  // frame 2 appended
  std::vector<uint8_t> buffer(100);
  // The new size comes back, not the 100 bytes the frame once occupied.
  EXPECT_EQ(MP_ReadCompressed(3, &ctx_, buffer), 99);
  EXPECT_EQ(MP_ReadCompressed(2, &ctx_, std::span<uint8_t>(buffer).first(99)), -1);  // larger than the buffer
  // Five frames have the numbers 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(MP_ReadCompressed(5, &ctx_, buffer), -1);
}

TEST_F(Multipass, StoringBeyondTheCountRaisesIt) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  for (int32_t n = 0; n < 5; ++n) Store(n, 10, 1);
  struct Row {
    int32_t frame, count;
  };
  for (const Row& row : {Row{9, 10}, Row{3, 10}}) {
    // Frame 9 after five frames raises the count to 9 + 1 = 10, although 5 to 8 were not stored.
    // Storing frame 3 again leaves it at 10.
    Store(row.frame, 10, 2);
    EXPECT_EQ(ctx_.count, row.count);
    const std::vector<uint8_t> index = ReadAll(IndexPath());
    ASSERT_GE(index.size(), 4u);
    // The count at the head of the index has to follow at once, as phase 2 relies on it when it
    // loads the records.
    EXPECT_EQ(index[0] | index[1] << 8 | index[2] << 16 | index[3] << 24, row.count);
  }
}

TEST_F(Multipass, LogFieldsAreRead) {
  struct Row {
    const char* line;
    const char* key;
    int32_t num;
    float value;
  };
  // A key must match as a whole word: PSNR gives 38.5 and not the PSNRQ value after it. A missing
  // value gives -1 but a blank gives 0, and a number too large for the integer reader stops at
  // INT32_MAX while the float reader returns it.
  const Row rows[] = {
      {"NO=   1 TYPE=1 SIZE=  400 QUANT=20 PSNR=38.500 PSNRQ=1.833333", "QUANT", 20, 20.0f},
      {"NO=   1 TYPE=1 SIZE=  400 QUANT=20 PSNR=38.500 PSNRQ=1.833333", "TYPE", 1, 1.0f},
      {"NO=   1 TYPE=1 SIZE=  400 QUANT=20 PSNR=38.500 PSNRQ=1.833333", "PSNR", 38, 38.5f},
      {"NO=   1 TYPE=1 SIZE=  400 QUANT=20 PSNR=38.500 PSNRQ=1.833333", "PSNRQ", 1, 1.833333f},
      {"TYPE=1 QUANT=", "QUANT", -1, -1.0f},  // at the end of the line: missing
      {"TYPE=1 QUANT= ", "QUANT", 0, 0.0f},   // a blank: 0
      {"TYPE=1 QUANT= 5 PSNR=1", "QUANT", 5, 5.0f},  // the log pads narrow quantisers
      {"TYPE=1 QUANT==7", "QUANT", 7, 7.0f},
      {"TYPE=1", "QUANT", -1, -1.0f},
      {"QUANT=99999999999999", "QUANT", INT32_MAX, 1e14f},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetNumStr(r.line, r.key), r.num) << r.line << " / " << r.key;
    EXPECT_FLOAT_EQ(GetFloatStr(r.line, r.key), r.value) << r.line << " / " << r.key;
  }
}

TEST_F(Multipass, BitrateMixesSingleAndDoublePrecision) {
  ctx_.inst = enc_.get();
  enc_->FrameRate = 29.97f;
  ctx_.count = 7;
  ctx_.records.assign(7, Record(0, kFrameP, 20, 30.0f, 70548));
  // Six frames of 70548 bytes and one of 70551 make 493839.
  ctx_.records[6].size = 70551;  // 493839 bytes
  const float seconds = 7.0f / 29.97f;
  // Above 2^24 = 16777216 neighbouring floats are 2 apart, so the odd 16914691 that double
  // arithmetic gives cannot come out here; the single-precision result is 16914690.
  const float perSecond = static_cast<float>(8 * 493839) / seconds;
  const int64_t expected = static_cast<int64_t>(std::floor(static_cast<double>(perSecond) + 0.5));
  const int64_t allDouble = static_cast<int64_t>(std::floor(8.0 * 493839 / (7.0 / 29.97f) + 0.5));
  ASSERT_EQ(expected, 16914690);
  // Guards the choice of sizes: if both ways agreed, the check below would not tell them apart.
  ASSERT_NE(allDouble, expected);
  EXPECT_EQ(MP_CountBitrate(&ctx_), expected);
  // A frame rate of zero must give 0 and not a division by zero.
  enc_->FrameRate = 0.0f;
  EXPECT_EQ(MP_CountBitrate(&ctx_), 0);
}

TEST_F(Multipass, FindersAnswerMinusOneWhenNothingQualifies) {
  ctx_.inst = enc_.get();
  struct Row {
    const char* what;
    std::vector<MP_FrameInfo> records;
    int32_t best, worst, scene;
    float score;
  };
  // In the tie row frame 4 has PSNR 100 and is passed over: it is not the best, and scene 3 scores
  // 33.0 where averaging it in would give 66.5. On equal values the best finder takes the later
  // frame, the worst and scene finders the earlier. With no scene to judge the score is 100.
  const Row rows[] = {
      {"empty", {}, -1, -1, -1, 100.0f},
      {"one small frame", {Record(0, kFrameI, 20, 30.0f, 900)}, -1, 0, 0, 30.0f},
      {"one frame at quantiser 499", {Record(0, kFrameI, 499, 30.0f, 5000)}, -1, 0, 0, 30.0f},
      {"later frame wins a tie",
       {Record(0, kFrameI, 20, 35.0f, 5000), Record(1, kFrameP, 20, 40.0f, 5000), Record(2, kFrameP, 20, 40.0f, 5000),
        Record(3, kFrameI, 20, 33.0f, 5000), Record(4, kFrameP, 20, 100.0f, 5000)},
       2, 3, 3, 33.0f},
      {"identical scenes: the earlier",
       {Record(0, kFrameI, 20, 30.0f, 5000), Record(1, kFrameI, 20, 30.0f, 5000)}, 1, 0, 0, 30.0f},
      {"quantiser 0 does not count",
       {Record(0, kFrameI, 0, 30.0f, 5000), Record(1, kFrameP, 0, 20.0f, 5000)}, 0, -1, -1, 100.0f},
  };
  for (const Row& r : rows) {
    ctx_.records = r.records;
    ctx_.count = static_cast<int32_t>(r.records.size());
    EXPECT_EQ(MP_FindBest(&ctx_, kMpMaxQuant), r.best) << r.what;
    EXPECT_EQ(MP_FindWorst(&ctx_, 0, 0.0f), r.worst) << r.what;
    // Preset to a value no row expects, so the finder must write the score even when it returns
    // -1.
    float score = -1.0f;
    EXPECT_EQ(MP_FindWorstScene(&ctx_, &score), r.scene) << r.what;
    EXPECT_FLOAT_EQ(score, r.score) << r.what;
  }
  // A balance that cannot go further stops.
  enc_->BitRate = 1;
  ctx_.records = {Record(0, kFrameI, 20, 30.0f, 900)};
  ctx_.count = 1;
  // 900 bytes at 25 frames a second are 180000 bits, far over the 1024 allowed, yet the lone small
  // frame does not qualify as best, so nothing can be made smaller.
  EXPECT_EQ(MP_Balance(&ctx_), -1);
  ctx_.records.clear();
  ctx_.count = 0;
  // An empty stream is already under its target, which counts as success.
  EXPECT_EQ(MP_Balance(&ctx_), 0);
}

TEST_F(Multipass, BadIFrameAndStillFrame) {
  ctx_.inst = enc_.get();
  enc_->BitRate = 1000;  // still-frame limit: 128000 / 25 / 1.5 -> 3413 bytes
  ctx_.records = {Record(0, kFrameI, 40, 30.0f, 9000), Record(1, kFrameP, 30, 33.0f, 3000),
                  Record(2, kFrameP, 30, 29.0f, 3414), Record(3, kFrameI, 40, 40.0f, 9000)};
  ctx_.count = 4;
  EXPECT_EQ(MP_FindBadStillFrame(&ctx_), -1);  // frame 1 is better than its I frame, frame 2 too large
  ctx_.records[2].size = 3412;
  EXPECT_EQ(MP_FindBadStillFrame(&ctx_), 2);
  // Scene 0: P = (30 + 33 + 29) / 3 > c = 30 < 35: bad. Mean 33:
  // max(trunc(3 x 8) = 24, trunc(0.667 x 10) = 6, 40 / 10) -> 40 - 24 = 16.
  EXPECT_EQ(MP_FindBadIFrame(&ctx_), 0);
  // The finder does more than search: it stores the finer quantiser in the record, ready for the
  // re-encoding.
  EXPECT_EQ(ctx_.records[0].quant, 16);
  ctx_.records[0].psnr = 36.0f;
  EXPECT_EQ(MP_FindBadIFrame(&ctx_), -1);
}

TEST_F(Multipass, SkipDecisionAgainstThePreviousFrame) {
  ctx_.inst = enc_.get();
  Original(0, enc_.get());
  // Flipping two low bits in every seventh luma pixel gives a high but finite PSNR; with the
  // chroma copied unchanged, luma is the sole difference.
  for (int32_t i = 0; i < kW * kH; ++i) enc_->RefY[i] = static_cast<uint8_t>(enc_->InputY[i] ^ (i % 7 == 0 ? 3 : 0));
  std::memcpy(enc_->RefU, enc_->InputU, kW * kH / 4);
  std::memcpy(enc_->RefV, enc_->InputV, kW * kH / 4);
  // Measured with the library's own function, so the rows can sit a fixed distance from p whatever
  // its exact value.
  const float p = C_PSNRYUV(enc_->InputY, enc_->RefY, enc_->InputU, enc_->RefU, enc_->InputV, enc_->RefV, kW, kH, 0);
  struct Row {
    float previous, threshold;
    int32_t type, result;
  };
  // Previous 40.0 against p 39.9 skips; against 39.7 it stays a P frame.
  for (const Row& r : {Row{p + 0.1f, 0.0f, kFrameS, 1}, Row{p + 0.3f, 0.0f, kFrameP, 0},
                       Row{p - 1.0f, p + 0.01f, kFrameP, 0}, Row{p - 1.0f, p - 0.01f, kFrameS, 1}}) {
    // Frame 1 starts as an R frame, so both outcomes, S and P, must be written by the call. The
    // last two rows have a previous PSNR below p, which leaves the threshold to decide: p must
    // reach it for a skip.
    ctx_.records = {Record(0, kFrameI, 20, r.previous, 5000), Record(1, kFrameR, 20, 30.0f, 5000)};
    EXPECT_EQ(MP_CheckForDropFrame(&ctx_, 1, r.threshold), r.result) << r.previous << " " << r.threshold;
    EXPECT_EQ(ctx_.records[1].frameType, r.type);
  }
  ctx_.records = {Record(0, kFrameI, 20, 40.0f, 5000), Record(1, kFrameI, 20, 30.0f, 5000)};
  EXPECT_EQ(MP_CheckForDropFrame(&ctx_, 1, 0.0f), 0);  // I frames are never skipped
  // Frame 0 has no frame before it to repeat.
  EXPECT_EQ(MP_CheckForDropFrame(&ctx_, 0, 0.0f), 0);
  EXPECT_EQ(ctx_.records[1].frameType, kFrameI);
}

TEST_F(Multipass, ClosingPhaseThreeRemovesBothFilesPhaseOneKeepsThem) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  MP_Close(&ctx_);
  EXPECT_TRUE(g_removed.empty());
  EXPECT_TRUE(fs::exists(IndexPath()) && fs::exists(DataPath()));
  // Works on the files phase 1 left, which are still there because closing that phase removed
  // nothing.
  ASSERT_EQ(MP_Init(3, &ctx_, enc_.get()), 0);
  EXPECT_EQ(MP_Phase, 3);
  MP_Close(&ctx_);
  // Each file is handed to the callback once, the index before the data.
  EXPECT_EQ(g_removed, (std::vector<std::string>{IndexPath(), DataPath()}));
}

TEST_F(Multipass, DamagedTemporaryFilesAreRefused) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  for (int32_t n = 0; n < 3; ++n) Store(n, 50, 1);
  MP_Close(&ctx_);
  const std::vector<uint8_t> index = ReadAll(IndexPath());
  struct Row {
    const char* what;
    std::vector<uint8_t> index;
  };
  std::vector<Row> rows;
  // A sound index is 4 + 3 x 36 = 112 bytes, so this one ends inside the last record.
  rows.push_back({"cut short", std::vector<uint8_t>(index.begin(), index.end() - 10)});
  rows.push_back({"no count", {}});
  std::vector<uint8_t> bigCount = index;
  // The count becomes 0x7F0000FF, more than two thousand million records, which must be refused by
  // comparing it with the file size.
  bigCount[0] = 0xFF, bigCount[3] = 0x7F;
  rows.push_back({"count beyond the file", bigCount});
  std::vector<uint8_t> farOffset = index;
  // Skips the count and record 0, then 28 bytes into record 1 to its offset field, changing 50 to
  // 200.
  farOffset[4 + 36 + 28] = 200;  // frame 1 at 200 of a 150-byte data file
  rows.push_back({"offset past the data", farOffset});
  std::vector<uint8_t> bigSize = index;
  // The top byte of the size field in record 2, which turns 50 into 0x80000032.
  bigSize[4 + 36 * 2 + 32 + 3] = 0x80;  // negative size
  rows.push_back({"negative size", bigSize});
  for (const Row& r : rows) {
    WriteAll(IndexPath(), r.index);
    EXPECT_EQ(MP_Init(2, &ctx_, enc_.get()), -1) << r.what;
    // A refused open must leave the context as if never opened: no file handles and no half-loaded
    // records.
    EXPECT_EQ(ctx_.indexFile, nullptr) << r.what;
    EXPECT_EQ(ctx_.dataFile, nullptr) << r.what;
    EXPECT_TRUE(ctx_.records.empty()) << r.what;
  }
  WriteAll(IndexPath(), index);
  // The untouched index still opens, so the rows above were refused for their damage and not for
  // some other reason.
  EXPECT_EQ(MP_Init(2, &ctx_, enc_.get()), 0);
  MP_Close(&ctx_);
  // The empty last path component adds the closing slash. The folder does not exist, so phase 1
  // cannot create its files.
  g_folder = (dir_ / "missing" / "").string();
  EXPECT_EQ(MP_Init(1, &ctx_, enc_.get()), -1);
  EXPECT_EQ(ctx_.indexFile, nullptr);
}

TEST_F(Multipass, DamagedLogsAreRefusedWithoutCoding) {
  ASSERT_EQ(MP_Init(1, &ctx_, enc_.get()), 0);
  enc_->PassMode = 2;
  const std::string good = "NO=   0 TYPE=1 SIZE=  100 QUANT=20 PSNR=30.000 PSNRQ=1.0 BITRATE=1.0\r\n";
  struct Row {
    const char* what;
    std::string log;
  };
  // The first row begins with a usable line, so one overlong line has to refuse the whole log. In
  // the last row the lines fail in turn for no QUANT, an empty QUANT and an unknown TYPE.
  const Row rows[] = {
      {"600-character line", good + "NO=   1 TYPE=2 QUANT=20 " + std::string(600, 'x') + "\r\n"},
      {"empty log", ""},
      {"no usable line", "TYPE=1\r\nQUANT=\r\nTYPE=9 QUANT=3\r\n"},
  };
  for (const Row& r : rows) {
    WriteText(GetLogFileName(), r.log);
    g_originals.clear();
    EXPECT_EQ(MP_ReEncodeByLog(&ctx_), -1) << r.what;
    // No picture was requested, so the log was rejected before any frame was coded.
    EXPECT_TRUE(g_originals.empty()) << r.what;
  }
  fs::remove(GetLogFileName());
  EXPECT_EQ(MP_ReEncodeByLog(&ctx_), -1);
}

TEST_F(Multipass, BalanceSetsAnEasyFrameTo499) {
  FirstPassThenReopen(3);
  if (HasFatalFailure()) return;
  // Frame 2 gets by far the highest PSNR, so it is the one the balance picks as easiest to make
  // smaller.
  ctx_.records[2].quant = 31;
  ctx_.records[2].psnr = 41.0f;
  ctx_.records[1].psnr = 20.0f;
  ctx_.records[0].psnr = 20.0f;
  // The best finder passes over small frames, so a tiny frame 2 would make the balance fail for
  // another reason.
  ASSERT_GT(ctx_.records[2].size, 1000);
  // The division rounds down and one more is taken off, which puts the target 1 to 2 kbit/s below
  // the present rate: at 500.4 it becomes 499.
  enc_->BitRate = static_cast<int32_t>(MP_CountBitrate(&ctx_) / 1024) - 1;
  EXPECT_EQ(MP_Balance(&ctx_), 0);
  EXPECT_EQ(ctx_.records[2].quant, 499);
  EXPECT_EQ(g_originals, std::vector<int32_t>{2});  // re-encoded frame 2 alone
  EXPECT_LE(MP_CountBitrate(&ctx_), static_cast<int64_t>(enc_->BitRate) * 1024);
}

TEST_F(Multipass, ImproveSceneLowersQuantisersByItsSteps) {
  struct Row {
    int32_t start;
    std::vector<int32_t> steps;  // the first quantisers tried
  };
  // Above 30 a step is a tenth of the quantiser plus one, from there on just one: 40 - 4 - 1 = 35,
  // 35 - 3 - 1 = 31, 31 - 3 - 1 = 27, then 26 and 25.
  for (const Row& r : {Row{40, {40, 35, 31, 27, 26, 25}}, Row{30, {30, 29, 28}}, Row{0, {0}}}) {
    SCOPED_TRACE(r.start);
    FirstPassThenReopen(2);
    if (HasFatalFailure()) return;
    ctx_.records[0].quant = r.start;
    ctx_.records[1].frameType = kFrameI;  // a one-frame scene
    // Far above what two small frames can use, so the rate does not end the descent before
    // quantiser 0.
    enc_->BitRate = 100000;
    EXPECT_EQ(MP_ImproveScene(0, &ctx_, 99.0f), 0);
    // Each try is shown once; the stored one once more.
    ASSERT_GE(g_shownQuant.size(), r.steps.size());
    EXPECT_EQ(std::vector<int32_t>(g_shownQuant.begin(), g_shownQuant.begin() + r.steps.size()), r.steps);
    EXPECT_EQ(ctx_.records[0].quant, 0);
    EXPECT_EQ(g_shownQuant.back(), 0);
    // The next row starts a new first pass on the same context.
    MP_Close(&ctx_);
  }
}

// The rate that allows a finer quantiser counts the frame as just re-coded:
// with the stream a little under the target, the first finer pass pushes it
// over and is the one kept, where counting the frame's old size let every
// pass look under the target and walked the frame down to quantiser 0.
TEST_F(Multipass, ImproveSceneStopsOnceTheReCodedFrameReachesTheTarget) {
  // Must be set before the first pass, so that the stored sizes and the re-coded ones come from
  // the same noisy pictures.
  g_grain = true;
  enc_->BitRate = 300;  // a first pass at a coarse quantiser
  FirstPassThenReopen(3);
  if (HasFatalFailure()) return;
  ctx_.records[2].frameType = kFrameI;  // the P frame 1 ends its scene
  // Re-coded at its own quantiser the frame keeps its size and the stream
  // stays under the target; one step finer it grows by far more than the
  // 1 kbit/s left.
  const int32_t q = ctx_.records[1].quant;
  // The same step rule as in the test above, worked out here because the first pass chooses q.
  const int32_t finer = std::max(q > 30 ? q - q / 10 - 1 : q - 1, 0);
  // At quantiser 0 there would be no finer step, and q and finer would be equal.
  ASSERT_GT(q, 0);
  // Rounding down and adding one puts the target above the present rate by at most 1024 bits:
  // 300.4 gives 301.
  enc_->BitRate = static_cast<int32_t>(MP_CountBitrate(&ctx_) / 1024) + 1;
  const int64_t target = static_cast<int64_t>(enc_->BitRate) * 1024;
  ASSERT_LT(MP_CountBitrate(&ctx_), target);
  EXPECT_EQ(MP_ImproveScene(1, &ctx_, 99.0f), 0);
  // Each try, then the stored one (after the picture before it, decoded).
  ASSERT_GE(g_shownQuant.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(g_shownQuant.end() - 3, g_shownQuant.end()), (std::vector<int32_t>{q, finer, finer}));
  // The picture before, q, finer and the stored one make four; a fifth would mean the descent went
  // on past the target.
  EXPECT_EQ(g_shownQuant.size(), 4u);
  EXPECT_EQ(ctx_.records[1].quant, finer);
  EXPECT_GE(MP_CountBitrate(&ctx_), target);
}

TEST_F(Multipass, ImproveSceneWithoutSaveBuffersChangesNothing) {
  FirstPassThenReopen(2);
  if (HasFatalFailure()) return;
  std::vector<void*> taken;
  // Takes blocks from 1 MiB down to 16 bytes, each size until the pool refuses it, so no buffer
  // for saving the encoder's state can be had.
  for (int32_t n = 1 << 20; n >= 16; n /= 2) {
    while (void* p = CodecAlloc(enc_->Pool, n)) taken.push_back(p);
  }
  const std::vector<uint8_t> before = ReadAll(IndexPath());
  const int32_t q = ctx_.records[0].quant;
  EXPECT_EQ(MP_ImproveScene(0, &ctx_, 99.0f), -1);
  EXPECT_EQ(ctx_.records[0].quant, q);
  // The failure comes before any picture is fetched, which is why the record and the index are
  // still intact.
  EXPECT_TRUE(g_originals.empty());
  EXPECT_EQ(ReadAll(IndexPath()), before);
  // Hands the blocks back so the pool is whole again before the encoder is torn down.
  for (void* p : taken) CodecFree(enc_->Pool, p);
}

TEST_F(Multipass, ReEncodeByLogKeepsQuantisersAndRewritesTheLog) {
  FirstPassThenReopen(4);
  if (HasFatalFailure()) return;
  // Copied beforehand, because the re-encoding rewrites the records.
  std::vector<int32_t> quants;
  for (const MP_FrameInfo& r : ctx_.records) quants.push_back(r.quant);
  ASSERT_EQ(MP_ReEncodeByLog(&ctx_), 0);
  EXPECT_EQ(g_originals, (std::vector<int32_t>{0, 1, 2, 3}));
  ASSERT_EQ(ctx_.records.size(), 4u);
  EXPECT_EQ(ctx_.count, 4);
  EXPECT_EQ(ctx_.records[0].frameType, kFrameI);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ctx_.records[i].quant, quants[i]) << i;
    if (i > 0) {
      // A frame logged as P may come out as a skipped S frame, so both are accepted.
      EXPECT_TRUE(ctx_.records[i].frameType == kFrameP || ctx_.records[i].frameType == kFrameS);
    }
  }
  std::ifstream log(GetLogFileName(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::string expected;
  for (const MP_FrameInfo& r : ctx_.records) {
    const std::vector<char> l = MP_FormatLogLine(&ctx_, r);
    expected.append(l.begin(), l.end());
  }
  // Frame 0 restarts the log, so it holds exactly the four new lines and none from the first pass.
  EXPECT_EQ(text, expected);
  // Every frame was stored again.
  std::vector<uint8_t> frame(kOutputBufferSize);
  for (int32_t i = 0; i < 4; ++i) EXPECT_GT(MP_ReadCompressed(i, &ctx_, frame), 0);
}

}  // namespace
