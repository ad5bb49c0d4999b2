/*
 * Defines the shared atomic values with what they hold before any metadata arrives: -1 marks no
 * stream or no tag value, and the prebuffer limit starts at 5 seconds.
 */
#include "Transport/stream_metadata_values.h"

namespace zorl::receiver {

std::atomic<int32_t> STREAM_ID{-1};
std::atomic<uint32_t> meta_data_CRC{0};
std::atomic<uint32_t> LastReceivedMetaData{0};
std::atomic<float> EncoderDelay{0.0f};
std::atomic<float> MAX_SEC_PREBUFFER{5.0f};
std::atomic<uint32_t> EncoderStartTime{0};
std::atomic<int32_t> Tag_ABN_LATENCY{0};
std::atomic<int32_t> Tag_ABN_TIME_LEFT{0};
std::atomic<int32_t> Tag_ABN_BITRATE{0};
std::atomic<int32_t> Tag_AudioOnly{0};
std::atomic<int32_t> Tag_VideoSource{-1};
std::atomic<int32_t> Tag_SwapField{-1};

}  // namespace zorl::receiver
