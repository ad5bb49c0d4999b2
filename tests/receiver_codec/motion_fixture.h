// Motion sections of a 64x48 picture as the encoder's field coder writes
// them (tests/receiver_codec/motion_fixture_test.cpp checks they still
// are), for the receiver's frame tests, which cannot link the encoder.
#pragma once

#include <cstdint>

namespace zorl::test {

constexpr int kMotionFixtureWidth = 64;
constexpr int kMotionFixtureHeight = 48;

enum class MotionFixtureKind {
  kPseudoR = 0,    // 8x8-vector form, with pseudo-vector macroblocks (R frames)
  kVector8x8 = 1,  // 8x8-vector form, vectors only
  kOrdinary = 2,   // ordinary form, some blocks from the second reference
};

inline constexpr uint8_t kMotionPseudoR[] = {
    7, 128, 198, 206, 57, 192, 59, 230, 162, 47, 236, 145, 60, 51, 42, 0, 3, 128, 163, 30,
    69, 48, 0, 0, 22, 128, 19, 164, 106, 237, 251, 47, 236, 62, 38, 57, 202, 65, 159, 52,
    161, 130, 45, 200, 239, 103, 50, 202, 11, 29, 185, 240, 133, 163, 198, 47, 12, 86, 34, 5,
    156, 233, 82, 240, 255, 201, 38, 148, 0, 0, 15, 128, 114, 66, 229, 104, 81, 4, 144, 217,
    214, 130, 5, 130, 238, 139, 174, 188, 80, 156, 152, 5, 172, 5, 254, 236, 4, 158, 17, 96,
    0, 0, 6, 128, 40, 44, 203, 66, 36, 6, 145, 227, 243, 28, 0, 0,
};
inline constexpr uint8_t kMotionVector8x8[] = {
    8, 128, 243, 81, 94, 31, 162, 85, 198, 207, 74, 132, 12, 167, 155, 116, 0, 0, 4, 128,
    166, 29, 67, 141, 178, 52, 72, 0, 15, 128, 19, 170, 198, 39, 214, 15, 48, 98, 4, 53,
    84, 122, 231, 9, 136, 192, 239, 70, 25, 136, 222, 96, 139, 157, 49, 237, 146, 139, 33, 96,
    14, 128, 16, 98, 151, 99, 38, 75, 215, 12, 159, 16, 77, 87, 7, 139, 3, 117, 126, 220,
    54, 74, 78, 173, 52, 106, 193, 190, 200, 192, 4, 128, 97, 62, 116, 23, 10, 138, 160, 0,
};
inline constexpr uint8_t kMotionOrdinary[] = {
    8, 128, 111, 69, 248, 101, 219, 250, 150, 197, 157, 236, 209, 239, 57, 67, 128, 0, 4, 128,
    155, 142, 77, 139, 118, 162, 96, 0, 15, 128, 42, 3, 133, 0, 118, 126, 16, 164, 249, 141,
    147, 105, 235, 143, 103, 21, 160, 158, 253, 191, 238, 248, 148, 71, 226, 100, 183, 53, 0, 0,
    15, 128, 17, 228, 27, 69, 143, 43, 198, 17, 71, 153, 58, 94, 47, 69, 215, 190, 13, 91,
    65, 146, 4, 22, 148, 220, 83, 12, 129, 171, 76, 0, 6, 128, 35, 59, 44, 16, 16, 122,
    78, 127, 205, 207, 118, 0,
};

}  // namespace zorl::test
