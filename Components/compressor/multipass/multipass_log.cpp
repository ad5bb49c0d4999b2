// The statistics log of a multi-pass run: one line per frame, written after
// every store and read back to re-encode a sequence with its quantisers.
#include <algorithm>
#include <cstring>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/compress_frame.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The start of a field's value: nullptr when the key is missing or the
// value is; *blank set when the value is a bare blank.
const char* ValueStart(const char* line, const char* key, bool* blank) {
  *blank = false;
  const char* p = std::strstr(line, key);
  if (p == nullptr) return nullptr;
  p += std::strlen(key);
  while (IsBlank(*p)) ++p;
  if (*p == '=') {
    while (*p == '=') ++p;
    // A blank after the sign stands for 0 when nothing follows it; a number
    // after it (the log pads narrow quantisers) is read.
    const bool sawBlank = IsBlank(*p);
    while (IsBlank(*p)) ++p;
    if (IsEnd(*p)) {
      if (!sawBlank) return nullptr;
      *blank = true;
    }
  }
  if (IsEnd(*p) && !*blank) return nullptr;
  return p;
}

int32_t StartNewLog(MP_Context* ctx) {
  for (const MP_FrameInfo& r : ctx->records) {
    if (MP_WriteLog(ctx, &r) != 0) return -1;
  }
  return 0;
}

}  // namespace

const char* GetLogFileName() { return "rezirMP.txt"; }

int32_t GetNumStr(const char* line, const char* key) {
  bool blank = false;
  const char* p = ValueStart(line, key, &blank);
  if (p == nullptr) return -1;
  if (blank) return 0;
  int64_t v = 0;
  while (IsDigit(*p)) {
    v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
    ++p;
  }
  return static_cast<int32_t>(v);
}

float GetFloatStr(const char* line, const char* key) {
  bool blank = false;
  const char* p = ValueStart(line, key, &blank);
  if (p == nullptr) return -1.0f;
  if (blank) return 0.0f;
  double v = 0.0;
  while (IsDigit(*p)) v = std::min(v * 10.0 + (*p++ - '0'), 1e30);
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (IsDigit(*p)) {
      v += (*p++ - '0') * scale;
      scale /= 10.0;
    }
  }
  return static_cast<float>(v);
}

std::vector<char> MP_FormatLogLine(const MP_Context* ctx, const MP_FrameInfo& rec) {
  const float fps = ctx->inst != nullptr ? ctx->inst->FrameRate : 0.0f;
  const float bitrate = static_cast<float>(static_cast<double>(rec.size) * 8.0 * fps / 1024.0);
  char line[512];
  const int n = std::snprintf(line, sizeof line, "NO=%4d TYPE=%d SIZE=%7d QUANT=%2d PSNR=%3.3f PSNRQ=%f BITRATE=%f\r\n",
                              rec.frameNumber, rec.frameType, rec.size, rec.quant, static_cast<double>(rec.psnr),
                              static_cast<double>(rec.psnrPerQuant), static_cast<double>(bitrate));
  return std::vector<char>(line, line + std::clamp(n, 0, static_cast<int>(sizeof line) - 1));
}

int32_t MP_WriteLog(MP_Context* ctx, const MP_FrameInfo* rec) {
  FILE* f = std::fopen(GetLogFileName(), rec->frameNumber == 0 ? "wb" : "ab");
  if (f == nullptr) return -1;
  const std::vector<char> line = MP_FormatLogLine(ctx, *rec);
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

int32_t MP_ReEncodeByLog(MP_Context* ctx) {
  _CodecInstanceStruct* inst = ctx->inst;
  if (inst == nullptr) return -1;
  inst->DropEnable2 = 0;

  // 1. The records the log describes.
  FILE* f = std::fopen(GetLogFileName(), "rb");
  if (f == nullptr) return -1;
  std::vector<MP_FrameInfo> records;
  records.reserve(10);
  char line[kMpLineChars + 1];
  size_t len = 0;
  bool tooLong = false;
  auto takeLine = [&]() {
    if (len == 0) return;
    line[len] = '\0';
    len = 0;
    const int32_t quant = GetNumStr(line, "QUANT");
    const int32_t type = GetNumStr(line, "TYPE");
    if (quant == -1 || type == -1) return;
    // Only the frame types the coder writes can be coded again.
    if (type != kFrameI && type != kFrameP && type != kFrameS && type != kFrameR) return;
    MP_FrameInfo r{};
    r.quant = quant;
    r.frameType = type;
    r.psnr = GetFloatStr(line, "PSNR");
    r.psnrPerQuant = GetFloatStr(line, "PSNRQ");
    // No frame of this pass is stored yet: every store appends.
    r.dataOffset = -1;
    r.size = 0;
    if (records.size() == records.capacity()) records.reserve(records.size() + 10);
    records.push_back(r);
  };
  for (int c; !tooLong && (c = std::fgetc(f)) != EOF;) {
    if (c == '\r' || c == '\n') {
      takeLine();
    } else if (len == static_cast<size_t>(kMpLineChars)) {
      tooLong = true;
    } else {
      line[len++] = static_cast<char>(c);
    }
  }
  std::fclose(f);
  if (tooLong) return -1;
  takeLine();
  if (records.empty()) return -1;
  for (size_t i = 0; i < records.size(); ++i) records[i].frameNumber = static_cast<int32_t>(i);
  ctx->records = std::move(records);
  ctx->hasRecords = true;
  ctx->count = 0;

  // 2. Every frame with its logged quantiser; predicted frames may become
  // skipped ones.
  for (int32_t i = 0; i < static_cast<int32_t>(ctx->records.size()); ++i) {
    if (MP_CB_GetOriginal != nullptr) MP_CB_GetOriginal(i, inst);
    if (i > 0 && ctx->records[i].frameType != kFrameI) MP_CheckForDropFrame(ctx, i, 0.0f);
    const MP_FrameInfo& r = ctx->records[i];
    inst->Quantizer = std::min(r.quant, kMpMaxQuant);
    inst->FrameCount = i;
    inst->FrameType = r.frameType;
    if (CodecCompress(inst, -1) != 1) return -1;
    MP_FrameInfo fresh{};
    MP_SetFrameInfo(inst, &fresh);
    fresh.frameNumber = i;
    MP_WriteTempFrame(ctx, &fresh);
    if (MP_DisplayFrame != nullptr) MP_DisplayFrame(inst->RefY, inst->RefU, inst->RefV, inst->Width, inst->Height);
  }
  return StartNewLog(ctx);
}
