// Test-side writer of whole compressed frames (CodecFrame: length prefix,
// header, sections), independent of the library's header writer, with a
// record of where each section lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorl::test {

struct SectionSpec {
  int32_t id;                 // the section id the frame type's order gives it
  std::vector<uint8_t> bytes;  // the whole section, its word first
};

struct BuiltSection {
  int32_t id;
  bool coded;        // word bit 15 clear
  size_t pos;        // position of the word in the frame
  size_t size;       // bytes of the whole section, word included
};

struct BuiltFrame {
  std::vector<uint8_t> bytes;
  std::vector<BuiltSection> sections;
};

// Header type codes: 0 I, 1 P, 2 R, 3 S.
constexpr int32_t kCodeI = 0;
constexpr int32_t kCodeP = 1;
constexpr int32_t kCodeR = 2;
constexpr int32_t kCodeS = 3;

// The header word of a frame: type code, width and height indices, flag.
uint16_t HeaderWord(int32_t typeCode, int32_t widthIndex, int32_t heightIndex, int32_t flag = 1);

// A frame of the given header word whose sections follow one another as
// given; the length prefix counts header and sections.
BuiltFrame BuildFrame(uint16_t headerWord, const std::vector<SectionSpec>& sections);

// Index of the table entry equal to size; -1 when none is.
int32_t ResolutionIndexOf(int32_t size);

}  // namespace zorl::test
