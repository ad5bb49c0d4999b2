// Which slice layouts the receiver plays for a picture height, and the
// refusal of a stream whose layout it cannot play.
//
// The metadata check (picture_size_check.cpp) stores a single picture for a
// sliced stream whose announced height it does not play in slices; frame
// assembly stores the slice count the video packets' payload types carry.
// The two disagree: each run stores its count and restarts, for ever. Such a stream
// is refused at its first video packet instead: the run ends as a failure
// (stop code 1) with a message that names the stream's layout and the
// layouts the receiver plays for its height.
#pragma once

#include <string>

namespace zorl::receiver {

// Whether pictures `height` lines high play in `count` slices (0: a single
// picture). Under 720 lines only pictures 540 lines high play in slices: the
// metadata check sets any other sliced stream back to a single picture.
bool SliceLayoutPlayable(int height, int count);
// The refusal's text, one line: the stream's layout and the layouts played
// for its height.
std::string SliceLayoutRefusal(int width, int height, int count);

// The picture size of the last metadata packet whose size the metadata check
// took (0 x 0: none yet). Written by the receive thread, read by frame
// assembly.
void NoteAnnouncedPictureSize(int width, int height);
void ForgetAnnouncedPictureSize();

// Frame assembly's check of a video packet of `count` slices against the
// announced picture size. True when the layout cannot be played: the first
// time it says why, marks the run failed and stores stop code 1 (the
// decoder is woken); the packet is not to be collected.
bool RefuseUnplayableSliceLayout(int count);
// A stream that announced no picture size (no size tags, no metadata, or
// metadata whose tags are not read): frame assembly's check of its first
// complete sliced frame, `count` bands of `bandHeight` lines `width` wide
// as the frame header names them. Refuses as above when count bands of that
// height make no layout the receiver plays.
bool RefuseUnplayableSlicedFrame(int width, int bandHeight, int count);
// Forgets that the refusal was said (the transport starts again).
void ResetSliceLayoutRefusal();

// The call that marks the run failed, installed by the program at start-up
// (null: none); tests set their own.
void SetRunFailedHook(void (*hook)());

}  // namespace zorl::receiver
