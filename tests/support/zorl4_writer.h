// Test-side writer of ZORL4 plane sections: each reading rule of the format
// inverted (bounded numbers, bit lines, arrays in every case and the mean
// split, coefficient vectors, level data of the block map, alignment), with
// no call into the library's readers, so that reading what it writes checks
// the decoder. Also random block maps for round trips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zorl::test {

// Bits least significant first within each byte.
class Zorl4BitWriter {
 public:
  void Bit(uint32_t bit);
  // n bits of value, most significant first.
  void BitsMsbFirst(uint64_t value, int n);
  // The bounded number v (0 <= v <= maximum).
  void Num(int64_t maximum, int64_t v);
  // A bit line: one entry (0 or 1) per bit; its number of ones is implied.
  void BitLine(const std::vector<uint8_t>& line);
  // An array of values (each 0..maximum); its count and sum are implied.
  void Array(const std::vector<int64_t>& values, int64_t maximum);

  size_t bit_count() const { return bits_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void LinePart(const uint8_t* line, int64_t n);
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// One coefficient vector: the step (0..511) and one signed magnitude per
// coded block, in block order.
struct Zorl4Vector {
  int32_t step = 0;
  std::vector<int64_t> magnitudes;
};

// Writes one coefficient vector.
void WriteZorl4Vector(Zorl4BitWriter& w, const Zorl4Vector& v);

// One plane's residual. map: (width / 8) x (height / 8) bytes in the
// decoder's form (at the top-left cell of each block: its level, or 128 +
// level for a block without residual; 0 elsewhere); blocks of level lo are
// coded. vectors: scan_limit + 1 of them, each with one magnitude per coded
// block.
struct Zorl4PlaneSpec {
  int32_t width = 0, height = 0;
  int32_t lo = 3, hi = 3;
  std::vector<uint8_t> map;
  int32_t scan_limit = 0;
  std::vector<Zorl4Vector> vectors;
};

struct Zorl4Section {
  std::vector<uint8_t> bytes;  // length word, bit stream, fill
  size_t bits = 0;             // bits of the stream before the fill
};

// The plane section of spec; the length word states the fill-aligned stream
// (words_override >= 0 states that many 16-bit words instead).
Zorl4Section WriteZorl4Section(const Zorl4PlaneSpec& spec, int32_t words_override = -1);
// The bits of a section stream (no length word, no fill).
Zorl4BitWriter WriteZorl4Stream(const Zorl4PlaneSpec& spec);
// The two bytes of a plane without residual.
std::vector<uint8_t> EmptyZorl4Section();

// Number of coded blocks of a map (entries 1..126).
int64_t Zorl4CodedBlocks(const std::vector<uint8_t>& map);

// A random partition of a width x height plane into blocks of levels lo..hi:
// a block above lo splits with probability split_p, and carries no residual
// with probability empty_p.
std::vector<uint8_t> RandomZorl4Map(int32_t width, int32_t height, int32_t lo, int32_t hi, double split_p,
                                    double empty_p, std::mt19937& rng);

}  // namespace zorl::test
