// Instance storage of the HD image decompressor: one zero-filled block per
// component instance, made by Open from the standard allocator and handed to
// every handler. Up to four slice decoders, each in a memory block of its
// own.
#pragma once

#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Platform/component/component_types.h"

struct _CodecInstanceStruct;

namespace zorl::apple::hd {

constexpr int32_t kMaxSlices = 4;

struct ZORLGlobalsRecord {
  ComponentInstance mSelf;
  ComponentInstance mTarget;
  ComponentInstance mBaseCodec;
  Handle mPixelTypes;                    // {'yuvs', 0} in 33 slots
  int32_t mSliceCount;                   // 1 at Open, then the count of the first usable sample
  int32_t mSliceWidth[kMaxSlices];       // coded size of each slice decoder
  int32_t mSliceHeight[kMaxSlices];
  int32_t mImageWidth;                   // the last Preflight's description
  int32_t mImageHeight;
  int32_t mCodedWidth;                   // the slices' common coded width
  int32_t mCodedHeight;                  // the slices' coded heights added up
  int32_t mReady;                        // 1 once Preflight has created the slice decoders
  int32_t mLineDoubling;                 // 1920 x 1080 shown from 1920 x 544 by doubling lines
  uint32_t mDestPixelFormat;             // destination format code (or depth), recorded by BeginBand
  void* mSliceMemory[kMaxSlices];        // block holding each slice's codec memory pool
  _CodecInstanceStruct* mSliceDecoder[kMaxSlices];
  Fixed mGamma;                          // 16.16; 2.14 at Open
  int32_t mRefusalReported;              // 1 once a sample that could not be drawn was reported
  int32_t mExtendWidth;                  // what the last Preflight announced beyond the description
  int32_t mExtendHeight;
  int32_t mServable;                     // 1 when the last Preflight's description can be drawn
};

// Every handler first hands the first slice's memory to CodecSwitchMemory;
// found by argument lookup from the frame's shared handlers.
inline void SwitchCodecMemory(ZORLGlobalsRecord* g) {
  CodecSwitchMemory(g ? CodecPoolOf(g->mSliceMemory[0]) : nullptr);
}

}  // namespace zorl::apple::hd
