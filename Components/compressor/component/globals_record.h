// Instance storage of the compressor component: one zero-filled block per
// component instance, made by Open and handed to every handler.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"

struct _CodecInstanceStruct;

struct ZORLGlobalsRecord {
  ComponentInstance mSelf;       // the instance Open was called for
  ComponentInstance mTarget;     // mSelf at Open, changed by Target
  ComponentInstance mBaseCodec;  // base image codec opened at Open; null when that failed
  Handle mPixelTypes;            // {'yuvs', 0}
  int32_t mCodedWidth;           // coded size chosen by PreCompress
  int32_t mCodedHeight;
  int32_t mReady;                // 1 while an encoder and its codec memory exist
  // The first seven settings, named by their keys.
  int32_t SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP;
  int64_t mDurationSum;          // milliseconds compressed since PreCompress
  // The other five settings.
  int32_t QMYI, QMYP, EASC, EWNF, VBRS;
  void* mCodecMemory;            // block holding the encoder's codec memory pool
  _CodecInstanceStruct* mEncoder;
  Fixed mGamma;                  // 16.16; 2.14 at Open
};
