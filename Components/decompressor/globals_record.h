// Instance storage of the SD image decompressor: one zero-filled block per
// component instance, made by Open and handed to every handler.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"

struct _CodecInstanceStruct;

struct ZORLGlobalsRecord {
  ComponentInstance mSelf;       // the instance Open was called for
  ComponentInstance mTarget;     // mSelf at Open, changed by Target
  ComponentInstance mBaseCodec;  // base image codec opened at Open; null when that failed
  Handle mPixelTypes;            // {'yuvs', 0} in 33 slots
  int32_t mCodedWidth;           // the decoder's coded size, fixed by the first Preflight
  int32_t mCodedHeight;
  int32_t mImageWidth;           // the last Preflight's image description
  int32_t mImageHeight;
  int32_t mReady;                // 1 once Preflight has set up the codec memory and the decoder
  uint32_t mDestPixelFormat;     // destination format code (or depth), recorded by BeginBand
  void* mCodecMemory;            // block holding the decoder's codec memory pool
  _CodecInstanceStruct* mDecoder;
  Fixed mGamma;                  // 16.16; 1.8 at Open
  int32_t mRefusalReported;      // 1 once a sample that could not be drawn was reported
  // Frames coded at half the description's size: their own decoder, the
  // planes it decodes into and the planes enlarged two times.
  void* mHalfMemory;
  _CodecInstanceStruct* mHalfDecoder;
  int32_t mHalfWidth;
  int32_t mHalfHeight;
  Ptr mHalfPlanes;
  Ptr mFullPlanes;
};
