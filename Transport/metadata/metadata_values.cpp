// The stream metadata's values at program start.
#include "Transport/metadata/stream_metadata.h"

namespace zorl::receiver {

// Defines the metadata state as it stands before the first packet, with -1 where a sent 0 must
// stay distinguishable from nothing received.
std::atomic<int32_t> STREAM_ID{-1};
std::atomic<uint32_t> meta_data_CRC{0};
std::atomic<uint32_t> LastReceivedMetaData{0};
std::atomic<float> EncoderDelay{0.0f};
int32_t EncoderBitrate = 0;
std::atomic<float> MAX_SEC_PREBUFFER{5.0f};  // before any metadata
std::atomic<uint32_t> EncoderStartTime{0};
int32_t NetEncryptMode = 0;
std::atomic<int32_t> Tag_VideoSource{-1};
std::atomic<int32_t> Tag_SwapField{-1};
int32_t Tag_Deinterlace = -1;
// Fails the check for sizes above 0, so no picture size is taken until both tags have arrived.
int32_t Tag_VideoResH = -1;
int32_t Tag_VideoResW = -1;
int32_t Tag_Wide = -1;
int32_t Tag_Platform = 0;
float Tag_Version = 0;
std::atomic<int32_t> Tag_ABN_LATENCY{0};
std::atomic<int32_t> Tag_ABN_BITRATE{0};
std::atomic<int32_t> Tag_ABN_TIME_LEFT{0};
std::atomic<int32_t> Tag_AudioOnly{0};

}  // namespace zorl::receiver
