// Sections and stored sub-streams from outside: every input must decode
// inside its own bytes, fill its whole output and report a length or a
// failure, never crash, over-read or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/bit_io.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/quad_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] % 3;
  const int w = 1 + data[1] % 64, h = 1 + data[2] % 64;
  // Copy to a buffer of exactly the section's length so the sanitizer sees
  // any read past it.
  std::vector<uint8_t> section(data + 3, data + size);
  // At most 1 KiB of decoded payload: a longer claim only makes the byte
  // decoder run longer through the same paths.
  if (section.size() > 1) section[1] &= 0x81;
  const auto n = static_cast<int32_t>(section.size());

  std::vector<uint8_t> models(kByteModelAreaBytes, 0);
  const uint32_t word = (n > 0 ? section[0] : 0u) | (n > 1 ? section[1] << 8 : 0u);
  std::vector<uint8_t> out(2 * (word & 0x7FFF) + kDecodedPayloadSlack);
  const int32_t used = C_ArithmDecode(section.data(), n, out.data(), models.data(), mode);
  if (used < 2) std::abort();

  // Binary decisions straight from the bytes.
  SectionReader reader = MakeSectionReader(section);
  AC_CoderState state;
  AC_Init_Decoder(&state, &reader);
  for (int i = 0; i < 4096; ++i)
    if (AC_Decode_Bit(&state, i * 7) > 1) std::abort();

  // One pool block for the run, made afresh (a new pool) for every input.
  constexpr int32_t kPoolBytes = 512 << 10;
  static std::unique_ptr<std::max_align_t[]> block(new std::max_align_t[kPoolBytes / sizeof(std::max_align_t)]);
  CodecInitMemory(block.get(), kPoolBytes);
  _CodecInstanceStruct inst{};
  inst.Pool = CodecPoolOf(block.get());
  std::vector<uint8_t> map(static_cast<size_t>(w) * h, 0xEE);
  const int32_t r = C_QuadTreeDecode(&inst, map.data(), w, h, 1, section.data(), n, 3, models.data(), mode);
  if (r > n) std::abort();
  for (uint8_t v : map)
    if (v > 1) std::abort();
  return 0;
}
