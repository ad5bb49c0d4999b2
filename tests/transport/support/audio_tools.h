// Reference audio made at test time by tools no one here wrote: ffmpeg
// (PCM and AAC), libgsm's toast and untoast, and the faad command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wire_kit/le_bytes.h"

namespace zorl::transport_test {

// A fresh temporary folder for one test's files.
std::string TempFolder();
// Runs a shell command; true when it exits 0.
bool RunCommand(const std::string& command);
bool HaveTool(const char* name);
wire::Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const wire::Bytes& bytes);

std::vector<int16_t> Samples(const wire::Bytes& le);
// The ADTS frames of an AAC stream, each whole.
std::vector<wire::Bytes> AdtsFrames(const wire::Bytes& stream);

// The receiver's upsampling by 4 written out as its definition: each sample
// repeated four times, filtered with 1, 1, 16, 64, 93, 64, 16, 1 over 256
// (arithmetic shift), clamped to +-32760, the same value on both channels.
std::vector<int16_t> UpsampledStereo(const std::vector<int32_t>& samples);

}  // namespace zorl::transport_test
