// The stored picture geometry: the decoder is sized once per process from
// what the previous run stored, so a stream whose geometry changes stores
// the new one and the next process starts with it.
//
// Settings keys: "ColorSpace", "ResW", "ResH", "Enable2Slice",
// "SliceW0".."SliceW7", "SliceH0".."SliceH7". The globals are W, H, FPS,
// isPAL, ColorSpace, Enable2Slice and the slice sizes (config_globals.h).
#pragma once

namespace zorl::receiver {

// Reads and normalises the stored geometry. Takes MemoryMux.
void LoadResolution();
// Normalises the geometry and stores it (slice keys only for the slices in
// use). Takes MemoryMux.
void SaveResolution();
// The normalisation: sizes clamped to 32..4096, the picture height derived
// from the slice heights and snapped to the supported heights, the frame
// rate and the PAL flag from the height and InputStandard (a transcode keeps
// a standard-definition picture's own size). The caller holds
// MemoryMux (the geometry globals are shared with the decoder thread and the
// movie writer).
void AdjustRes();

// The frame rate a transcoded movie is timed by: the rate the stream
// announced (its standard code 2 or 4 to 8) for every picture size; for the
// television-standard codes 0 and 1, which name a family rather than a
// rate, the normalised rate (29.97 or 25, 59.94 or 50 for 720 lines).
double MovieFrameRate(int inputStandard, double normalisedFps);

// The rate of standard 2: 24000/1001 as the single-precision value it was
// stored in.
constexpr double kFps23976 = static_cast<double>(static_cast<float>(24000.0 / 1001.0));

}  // namespace zorl::receiver
