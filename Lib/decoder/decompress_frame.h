// The decoder's frame-level interface: one CodecFrame in, decoded into the
// instance's current picture, converted into the caller's picture, and the
// instance's three pictures rotated so that the decoded one becomes the
// reference of the next frame.
//
// Picture roles (three physical pictures, never copied):
//   Cur   the picture being decoded;
//   Ref   the last decoded picture, reference of the next P or R frame;
//   Spare the third picture, the next frame's Cur;
//   Prev  a view of the picture before Ref (of Ref itself after an I frame).
#pragma once

#include <cstdint>
#include <span>

#include "Lib/decoder/frame_decoders.h"

struct _CodecInstanceStruct;

// VideoOutFormat codes: the layout CodecVideoOut writes.
enum : int32_t {
  kVideoOutPlanar = 0,     // three planes (YUV420To420, any chroma format)
  kVideoOutNone = 1,
  kVideoOutYUY2 = 2,       // YUV420ToYUY2 / YUV422ToYUY2
  kVideoOutBMP24 = 3,      // bottom-up 24-bit: YUV420ToBMP24 / YUV422ToBMP24
  kVideoOutRGB32 = 4,      // YUV420ToRGB32, 4:2:0 only
  kVideoOutYUY2Quasi = 5,  // YUV420ToYUY2_Quasi / YUV422ToYUY2
  kVideoOutUYVY = 6,       // YUV420ToUYVY / YUV422ToUYVY
};
// Any other code (the receiver uses negative ones), and codes 2 to 6 with a
// chroma format other than 4:2:0 and 4:2:2, convert nothing.

// The parameters of one output conversion. They belong to one call: the
// request is passed by value, so instances decoding at the same time never
// share it.
struct CodecVideoOutRequest {
  _CodecInstanceStruct* Instance;
  uint8_t* Dest0;  // packed and RGB output: the picture; planar: the Y plane
  uint8_t* Dest1;  // planar: the U plane
  uint8_t* Dest2;  // planar: the V plane
  int32_t DestPitch;   // bytes per destination row
  int32_t DestHeight;  // rows available in the destination
  int32_t Format;      // a VideoOutFormat code
};

// Decodes one frame (length prefix first; frame bounds the bytes given) and
// writes the picture into the destination as the instance's VideoOutFormat
// says. Returns the bytes of the frame consumed, prefix included (7 for an
// S frame, which shows the reference picture again), or 0 when the frame is
// refused: the header is unreadable (FrameType becomes 0), names another
// size than the instance's, the lengths overrun the bytes given, or the
// frame decoder fails. A refused frame writes no output, leaves the
// pictures and their roles as they were, and sets FrameType to 0 so that no
// later rotation follows it. An instance linked to neighbouring slices
// (NextSlice or PrevSlice set) leaves the rotation to CodecSwapFramesDecoder.
int32_t CodecDecompressFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> frame, int32_t reserved,
                             uint8_t* dest0, uint8_t* dest1, uint8_t* dest2, int32_t destPitch, int32_t destHeight);

// The output step alone (Lib/convert/video_out.cpp): converts the
// instance's Cur picture (Ref after an S frame) through the conversion slot
// of the request's format and the instance's chroma format, at most
// DestHeight lines of at most the pixels a DestPitch row holds. Returns 1
// when it converted or nothing was asked (code 1, a negative code, a null
// destination or no rows); 0, writing nothing, when it cannot convert: an
// unknown code, a chroma format the code does not take (4:2:2 for code 4,
// 4:1:1 and 4:4:4 for every code), planar output without U or V planes, or
// a row too short for one pixel pair.
int32_t CodecVideoOut(CodecVideoOutRequest request);

// The frame rotation alone, for slice-linked instances once every slice of
// the picture is decoded: Spare <- Ref, Ref <- Cur, Cur <- Spare; Prev views
// the new Ref after an I frame, else the new Spare (the old Ref). Rotates
// only after a decoded I, P or R frame (not after an S or a refused frame).
void CodecSwapFramesDecoder(_CodecInstanceStruct* inst);
// The same rotation, as the encoder's main loop calls it.
void CodecMainPostfilter(_CodecInstanceStruct* inst);

// Predecoding: a copy of a frame with every byte-coded section decoded and
// marked raw, so that decoding it skips the byte decoder. The copy's length
// prefix counts its own 4 bytes as well; CodecDecompressFrame reads it so
// while the instance's Predecoded flag is set and the frame it is given is
// that copy (the same bytes the predecoder returned). Any other frame, the
// original among them, is read as an ordinary frame.
struct CodecPredecodeRequest {
  _CodecInstanceStruct* Instance;
  std::span<const uint8_t> Frame;  // the frame, length prefix first
  std::span<uint8_t> Output;       // where the copy goes
};
// Returns the copy (a prefix of Output) and sets Predecoded; an empty span
// when the header is unreadable, the frame's lengths or a section overrun
// the bytes given, or the copy does not fit Output.
std::span<uint8_t> Codec_PredecodeFrameMem(CodecPredecodeRequest request);
// The same into the instance's WorkBuffer.
std::span<uint8_t> Codec_PredecodeFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> frame);

// Waits for the output stage when OutputDone is 0, then sets it to 1. The
// output stage is synchronous, so there is never anything to wait for.
void CodecVideoOutWaitComplete(_CodecInstanceStruct* inst);

// Fills rows rows of width bytes with value, starting at base + offset, one
// row every pitch bytes.
void ART_Z(uint8_t* base, int32_t pitch, int32_t reserved, int32_t offset, int32_t width, int32_t rows,
           int32_t reserved2, uint8_t value);
// Fills two chroma planes of (width / 2) x height bytes with 128.
void ART_FRAME(int32_t reserved, uint8_t* u, uint8_t* v, int32_t width, int32_t reserved2, int32_t height);
// Frame statistics are not kept; does nothing.
void CodecPrintFrameStats();

// ---- Replaceable steps ----
// CodecDecompressFrame reaches the frame decoders through this table, so that
// tests can run the frame interface with decoders of their own. Installing
// returns the previous table; install only while no frame is being decoded.
struct CodecFrameDecoders {
  Decompress_IFrame_fn IFrame;
  Decompress_PFrame_fn PFrame;
};
CodecFrameDecoders CodecSetFrameDecoders(CodecFrameDecoders decoders);
