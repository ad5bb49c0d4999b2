// The transcoder's movie writer: with /qt the decoder thread hands every
// compressed frame, unchanged, and the frame's decoded PCM to these calls,
// which store them as the samples of a QuickTime movie (a video track of
// CodecFrame or SlicedFrame samples, a sound track of 16-bit PCM).
//
// Calling order, all on the decoder thread: TC_CheckCreate once, then per
// frame TC_AddVideoSample followed by TC_AddAudioSample, TC_Close last.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace zorl::receiver {

// Creates the movie file, its video track and the image description.
// Returns 1 at once when a movie already exists, 0 after creating it, and -1
// when no movie can be made (Movie Toolbox, folder, path, track): then it has
// logged why, marked the run failed and raised stop code 1, nothing lies at
// the path, and the caller must not read the recording.
int TC_CheckCreate(const char* path);

// One video frame. count: the frame's slice count (0 for an unsliced stream,
// else 2 to 4); slices[k]: slice k's CodecFrame, its 4-byte length first
// (empty when the slice is missing). timestamp: the frame's 32-bit stream
// timestamp in milliseconds. Returns the bytes written as one sample, 0 when
// nothing was written.
int TC_AddVideoSample(int count, const std::array<std::span<const uint8_t>, 4>& slices, double timestamp);

// One chunk of interleaved 16-bit little-endian PCM of AudioMultichannel
// channels at AudioSamplingRate, timestamp in milliseconds (0: none).
// Returns the byte count when the chunk was taken, 0 when it was refused.
int TC_AddAudioSample(std::span<const uint8_t> pcm, double timestamp);

// Evens out the track durations, finishes the movie and ends the process
// with the run's exit status. Never returns.
[[noreturn]] void TC_Close();

// ---- What the writer reads and raises elsewhere in the receiver ----
// Defined by their own modules (the transport's stop code and wake-up, the
// frame assembly's channel count).

// The stop code (1: stop, 3: restart with stored settings).
extern std::atomic<int32_t> EmergencyExit;
// Wakes the decoder thread after a stop code was stored.
void WakeDecoderUp();
// Channels of the decoded PCM: 2, or the AAC channel count when 4 or more.
extern std::atomic<int32_t> AudioMultichannel;

}  // namespace zorl::receiver
