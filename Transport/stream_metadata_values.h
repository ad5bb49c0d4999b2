// Values the stream metadata sets and the frame hand-off and the statistics
// read: the checksum of the current stream's tags, the prebuffer targets the
// encoder asks for, and the tag values a metadata reset clears.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorl::receiver {

extern std::atomic<int32_t> STREAM_ID;              // -1: no stream chosen
extern std::atomic<uint32_t> meta_data_CRC;         // 0: no metadata received
extern std::atomic<uint32_t> LastReceivedMetaData;  // ms, last metadata with a checksum
extern std::atomic<float> EncoderDelay;             // seconds
extern std::atomic<float> MAX_SEC_PREBUFFER;        // seconds; 5.0 before any metadata
extern std::atomic<uint32_t> EncoderStartTime;
extern std::atomic<int32_t> Tag_ABN_LATENCY;
extern std::atomic<int32_t> Tag_ABN_TIME_LEFT;
extern std::atomic<int32_t> Tag_ABN_BITRATE;
extern std::atomic<int32_t> Tag_AudioOnly;
extern std::atomic<int32_t> Tag_VideoSource;  // -1: none
extern std::atomic<int32_t> Tag_SwapField;    // -1: none

}  // namespace zorl::receiver
