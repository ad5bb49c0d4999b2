/*
 * Sets up, runs and ends an adaptive binary arithmetic coder that replaces multiplication with
 * logarithm and exponent lookups. The tables the coders use are built at compile time from xLog
 * and xExp. A context packs the counts of past 0 and 1 decisions, which give the share of the
 * range for the rarer decision. Encoding starts with AC_Init_Coder, codes arrays of decisions and
 * ends with AC_Flush_Coder; the range is renormalised on the way and finished bytes go to the
 * output section. A decoder starts from the same range and zeroed contexts, so that both sides
 * adapt alike.
 */
#include "Lib/common/arith_binary.h"

#include <array>
#include <cstring>

// The two tables of the interval split, as constant data so that no coder
// depends on a set-up step having run: xLog[i] = floor(98 ln(i + 1)) and
// xExp[j] = floor(exp((j - 68) / 98)) + 1, both evaluated in double
// precision; the last 31 bytes of xExp pad it and are never read.
constexpr int16_t xLog[512] = {
    0, 67, 107, 135, 157, 175, 190, 203, 215, 225, 234, 243, 251, 258, 265, 271,
    277, 283, 288, 293, 298, 302, 307, 311, 315, 319, 322, 326, 329, 333, 336, 339,
    342, 345, 348, 351, 353, 356, 359, 361, 363, 366, 368, 370, 373, 375, 377, 379,
    381, 383, 385, 387, 389, 390, 392, 394, 396, 397, 399, 401, 402, 404, 406, 407,
    409, 410, 412, 413, 414, 416, 417, 419, 420, 421, 423, 424, 425, 426, 428, 429,
    430, 431, 433, 434, 435, 436, 437, 438, 439, 440, 442, 443, 444, 445, 446, 447,
    448, 449, 450, 451, 452, 453, 454, 455, 456, 457, 457, 458, 459, 460, 461, 462,
    463, 464, 465, 465, 466, 467, 468, 469, 469, 470, 471, 472, 473, 473, 474, 475,
    476, 477, 477, 478, 479, 479, 480, 481, 482, 482, 483, 484, 484, 485, 486, 487,
    487, 488, 489, 489, 490, 491, 491, 492, 492, 493, 494, 494, 495, 496, 496, 497,
    497, 498, 499, 499, 500, 500, 501, 502, 502, 503, 503, 504, 505, 505, 506, 506,
    507, 507, 508, 508, 509, 509, 510, 511, 511, 512, 512, 513, 513, 514, 514, 515,
    515, 516, 516, 517, 517, 518, 518, 519, 519, 520, 520, 521, 521, 522, 522, 523,
    523, 524, 524, 524, 525, 525, 526, 526, 527, 527, 528, 528, 529, 529, 529, 530,
    530, 531, 531, 532, 532, 532, 533, 533, 534, 534, 535, 535, 535, 536, 536, 537,
    537, 537, 538, 538, 539, 539, 539, 540, 540, 541, 541, 541, 542, 542, 543, 543,
    543, 544, 544, 544, 545, 545, 546, 546, 546, 547, 547, 547, 548, 548, 549, 549,
    549, 550, 550, 550, 551, 551, 551, 552, 552, 552, 553, 553, 553, 554, 554, 554,
    555, 555, 555, 556, 556, 556, 557, 557, 557, 558, 558, 558, 559, 559, 559, 560,
    560, 560, 561, 561, 561, 562, 562, 562, 563, 563, 563, 564, 564, 564, 564, 565,
    565, 565, 566, 566, 566, 567, 567, 567, 568, 568, 568, 568, 569, 569, 569, 570,
    570, 570, 570, 571, 571, 571, 572, 572, 572, 572, 573, 573, 573, 574, 574, 574,
    574, 575, 575, 575, 576, 576, 576, 576, 577, 577, 577, 577, 578, 578, 578, 578,
    579, 579, 579, 580, 580, 580, 580, 581, 581, 581, 581, 582, 582, 582, 582, 583,
    583, 583, 583, 584, 584, 584, 584, 585, 585, 585, 585, 586, 586, 586, 586, 587,
    587, 587, 587, 588, 588, 588, 588, 589, 589, 589, 589, 590, 590, 590, 590, 591,
    591, 591, 591, 591, 592, 592, 592, 592, 593, 593, 593, 593, 594, 594, 594, 594,
    594, 595, 595, 595, 595, 596, 596, 596, 596, 596, 597, 597, 597, 597, 598, 598,
    598, 598, 598, 599, 599, 599, 599, 600, 600, 600, 600, 600, 601, 601, 601, 601,
    601, 602, 602, 602, 602, 602, 603, 603, 603, 603, 604, 604, 604, 604, 604, 605,
    605, 605, 605, 605, 606, 606, 606, 606, 606, 607, 607, 607, 607, 607, 608, 608,
    608, 608, 608, 609, 609, 609, 609, 609, 610, 610, 610, 610, 610, 610, 611, 611,
};

// The log of a doubled range is 475 to 543 and a split row 67 to 543, so their difference plus 68
// runs from 0 to 544, the entries in use. The added 1 keeps each of those at 1 or more, so the
// rarer decision never gets an empty interval.
constexpr uint8_t xExp[576] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 16, 16,
    16, 16, 16, 16, 17, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 20, 20, 20,
    20, 20, 21, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25,
    26, 26, 26, 26, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 30, 30, 30, 30, 31, 31, 31, 32, 32, 32,
    33, 33, 33, 34, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 38, 38, 38, 39, 39, 39, 40, 40, 41, 41,
    42, 42, 42, 43, 43, 44, 44, 45, 45, 45, 46, 46, 47, 47, 48, 48, 49, 49, 50, 50, 51, 51, 52, 52,
    53, 53, 54, 55, 55, 56, 56, 57, 57, 58, 59, 59, 60, 60, 61, 62, 62, 63, 63, 64, 65, 65, 66, 67,
    67, 68, 69, 70, 70, 71, 72, 72, 73, 74, 75, 75, 76, 77, 78, 79, 79, 80, 81, 82, 83, 83, 84, 85,
    86, 87, 88, 89, 90, 91, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 108, 109,
    110, 111, 112, 113, 114, 115, 117, 118, 119, 120, 122, 123, 124, 125, 127, 128, 129, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

namespace zorl::arith {

alignas(64) constexpr DecoderTables kDecoderTables = [] {
  DecoderTables t{};
  for (int i = 0; i < 512; ++i) t.log[i] = xLog[i];
  // Starts at 1 because 0 would never reach 128 and __builtin_clz(0) is undefined. Range 5 takes 5
  // doublings to reach 160, and its log entry is xLog[159] = 497.
  for (uint32_t r = 1; r < 256; ++r) {
    uint32_t n = r;
    while (n < 128) n <<= 1;
    t.logAfterDoubling[r] = xLog[n - 1];
    t.doublings[r] = static_cast<uint8_t>(__builtin_clz(r) - 24);
    t.doubled[r] = static_cast<uint8_t>(n);
  }
  for (int j = 0; j < 576; ++j) t.exp[kExpRowOffset + j] = xExp[j];
  return t;
}();

alignas(64) constexpr WriterTables kWriterTables = [] {
  WriterTables t{};
  for (uint32_t r = 1; r < 256; ++r) {
    uint32_t n = r;
    while (n < 128) n <<= 1;
    // Logs are doubled here to match the rows of kSplitRows, whose lowest bit carries a flag.
    // Range 5 gives 994 instead of 497.
    t.logAfterDoubling[r] = static_cast<int16_t>(2 * xLog[n - 1]);
    t.doublings[r] = static_cast<uint8_t>(__builtin_clz(r) - 24);
    t.doubled[r] = static_cast<uint8_t>(n);
  }
  // A 0 decision counts in the high byte (N0), a 1 in the low byte (N1).
  t.adaptStep[0][0] = 0x100;
  // Taken byte by byte, 0xFF is -1, so this word and the 0xFF below are the opposites of the steps
  // 0x100 and 1.
  t.adaptStep[0][1] = 0xFF00;
  t.adaptStep[1][0] = 1;
  t.adaptStep[1][1] = 0xFF;
  // Each exponent is stored twice, so indices 2j and 2j + 1 give the same value and the lowest bit
  // does not matter.
  for (int i = 0; i < 2 * 545; ++i) t.exp[i] = xExp[i >> 1];
  return t;
}();

alignas(64) constexpr SplitRows kSplitRows = [] {
  SplitRows t{};
  for (uint32_t n0 = 0; n0 < 256; ++n0) {
    for (uint32_t n1 = 0; n1 < 256; ++n1) {
      const uint32_t minority = n0 < n1 ? n0 : n1;
      // The row is the log of (n0 + n1 + 2) / (minority + 1), the inverse of the rarer decision's
      // probability. For n0 = 3 and n1 = 1 it is 175 - 67 = 108, a probability of 1/3, stored as
      // 216. With range 160, 497 - 108 + 68 = 457 and xExp[457] = 53, about a third of 160.
      const auto row = static_cast<uint32_t>(xLog[n0 + n1 + 1] - xLog[minority]);
      // The low bit is set when 0 is the rarer decision; equal counts leave it clear and so treat
      // 1 as the rarer.
      t.byWord[n0 << 8 | n1] = static_cast<uint16_t>(2 * row + (n0 < n1 ? 1u : 0u));
    }
  }
  return t;
}();

}  // namespace zorl::arith

void AC_Init() {}

void PrintCRC() {}

void AC_Init_Context_Linear() {}

void AC_Init_Coder(AC_CoderState* state, SectionBuffer* output) {
  AC_Init();
  std::memset(state->Contexts, 0, sizeof(state->Contexts));
  state->Range = 255;
  state->Low = 0;
  // Low starts 8 bits wide, so 24 doublings pass before its top byte fills bits 24 to 31 and can
  // be written. After that a byte is due every 8 doublings.
  state->BitCounter = -24;
  state->InputByte = 0;
  state->CodeValue = 0;
  state->Out = output;
}

void AC_Flush_Coder(AC_CoderState* state) {
  // The counter lies in -24..-1 here, so the shift is 1..24 bits.
  const uint32_t v = state->Low << (-state->BitCounter);
  // Four bytes go out, highest first, so all of Low reaches the output: Low = 5 at counter -24
  // gives 05 00 00 00. Low and BitCounter are not reset, so the next run of coding has to begin
  // with AC_Init_Coder.
  SectionBuffer* out = state->Out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    SectionStoreByte(out, out->BytePos, (v >> shift) & 0xFF);
    ++out->BytePos;
  }
}

void AC_Init_Decoder(AC_CoderState* state, SectionReader* input) {
  AC_Init();
  std::memset(state->Contexts, 0, sizeof(state->Contexts));
  state->Range = 255;
  state->Low = 0;
  state->BitCounter = -8;
  state->In = input;
  // The order of the two reads matters: the first byte is the starting code value, the second
  // supplies the next 8 bits, which the counter of -8 stands for.
  state->CodeValue = SectionNextByte(input);
  state->InputByte = static_cast<int32_t>(SectionNextByte(input));
}

void AC_Code_BitArray(AC_CoderState* state, const uint16_t* bins, int32_t count) {
  // Fits is asked before a RunWriter is made; when it refuses, DecisionWriter codes the same words
  // in the same order. The top bit of a word is the decision, so 0x8005 codes a 1 and 0x0005 a 0.
  // A count of 0 codes nothing.
  if (zorl::arith::RunWriter::Fits(state, count)) {
    zorl::arith::RunWriter writer(state);
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t bin = bins[i];
      writer.Bit(bin >> 15, static_cast<int32_t>(bin));
    }
    return;
  }
  zorl::arith::DecisionWriter writer(state);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t bin = bins[i];
    writer.Bit(bin >> 15, static_cast<int32_t>(bin));
  }
}

void AC_Code_BitArrayPair(AC_CoderState pair[2], const uint16_t* firstBins, const uint16_t* secondBins,
                          int32_t count) {
  // The records side by side: one base reaches both coders' contexts.
  zorl::arith::CodeWordsAtDistance<1>(pair, firstBins, secondBins, count);
}

namespace zorl::arith {

// Doubles range and low until the range is at least 128, writing a byte whenever the counter runs
// out. Expects a range of at least 1 and a counter in -24..-1, and returns the counter in those
// bounds. After a byte, at most 7 of the next 8 doublings are needed, so a call writes one byte at
// most.
uint64_t RenormaliseAcrossBytesPacked(uint32_t range, uint32_t low, int32_t counter,
                                      SectionBuffer* out) noexcept {
  uint32_t r = range;
  uint32_t l = low;
  int32_t c = counter;
  while (r < 128) {
    const int32_t toBoundary = -c;  // doublings until a byte is due
    const int32_t wanted = Doublings(static_cast<int32_t>(r));
    // The comparison is strict: when the doublings end exactly on the boundary the byte is already
    // due, and the counter must not be left at 0.
    if (wanted < toBoundary) {
      r <<= wanted;
      l <<= wanted;
      c += wanted;
      break;
    }
    r <<= toBoundary;
    l <<= toBoundary;
    c = -8;
    SectionStoreByte(out, out->BytePos, l >> 24);
    ++out->BytePos;
    l &= 0xFFFFFFu;
    // Cutting the range keeps low + range within 24 bits, so no later carry can reach the byte
    // just written. Range 3 at counter -2 becomes 12; if low is then 0xFFFFFC, the range is cut to
    // 3 and the next pass doubles it to 192. Low is even after the shift, so at least 1 remains.
    if (0xFFFFFFu - l < r) r = 0xFFFFFFu - l;
  }
  // Low takes the upper 32 bits, the counter bits 16 to 31 and the range the lowest 16. The
  // counter is negative, so it has to be read back as a signed 16-bit value: -3 is packed as
  // 0xFFFD.
  return static_cast<uint64_t>(l) << 32 | static_cast<uint64_t>(static_cast<uint16_t>(c)) << 16 | r;
}

}  // namespace zorl::arith
