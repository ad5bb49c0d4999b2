// IsInRebuffer: besides answering whether the transport rebuffers, it
// notices a stream that stopped (the whole transport goes back to its start
// state, the frame ring keeping its frames) and metadata that stopped
// arriving (the stream metadata is forgotten).
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr int32_t kStartJitter = 2000;
constexpr int32_t kAutoJitterTimeout = 6000;

const char* OnOff(int v) { return v ? "ON" : "OFF"; }

// The jitter settings as a transport start leaves them: automatic sizing on
// and a deep reserve until it has learnt the network.
void RestartJitterSettings() {
  GetProfInt("AUTOJITTER", 0);
  GetProfInt("AUTOJITTERTIMEOUT", 10);
  AUTOJITTER = 1;
  AUTOJITTERTIMEOUT = kAutoJitterTimeout;
  StdOutPrint("--------------------  NETWORK SETTINGS --------------- \n");
  StdOutPrint("AUTOJITTER=%s AUTOJITTERTIMEOUT=%d seconds\n", OnOff(AUTOJITTER), AUTOJITTERTIMEOUT.load());
  StdOutPrint("NETWORK_JITTER=%d NETWORK_JITTER2=%d packets\n", NETWORK_JITTER.load(), NETWORK_JITTER2.load());
  StdOutPrint("EnableMulticastIP=%s MulticastIP=%s\n", OnOff(EnableMulticastIP), MulticastIP);
  StdOutPrint("EnableReliableIP =%s ReliableIP=%s\n", OnOff(EnableReliableIP), ReliableIP);
  StdOutPrint("EnableLatencyControl=%s\n", OnOff(EnableLatencyControl));
  StdOutPrint("STREAM_TIMEOUT=%d ms\n", STREAM_TIMEOUT.load());
  StdOutPrint("TargetPort=%d MODE=%s\n", TargetPort, isTCP ? "TCP" : "UDP");
  StdOutPrint("--------------------  END OF NETWORK SETTINGS --------- \n");
  AUTOJITTER_START_TIME = 0;
  NETWORK_JITTER = 5;
  NETWORK_JITTER2 = 5;
  AUTOJITTER_TIME_LEFT = AUTOJITTERTIMEOUT.load();
  AUTOJITTER_DELAYED = 1;
  StdOutPrint("AUTOJITTER=%d AUTO JITTER START TIME RESET! LEFT=%d\n", AUTOJITTER.load(), AUTOJITTER_TIME_LEFT.load());
  if (NETWORK_JITTER < kStartJitter) NETWORK_JITTER = kStartJitter;
  StdOutPrint("QT_TRANSCODER NETWORK_JITTER=%d NETWORK_JITTER2=%d packets\n", NETWORK_JITTER.load(),
              NETWORK_JITTER2.load());
}

}  // namespace

// The transport's start state, under R_THREAD.
void ResetTransportState() {
  FirstRebufferAfterCRC = 1;
  NeedRebuffer = 1;
  prebuffer_start = 0;
  Last_Decoded_Time_Stamp = 0;
  Last_Decoded_Time_Stamp_Audio = 0;
  totalFrameLoss = 0;
  totalFrameFECrestored = 0;
  LastReceivedData = 0;
  ResetPacketBuffer();
  ExpectFirstBufferFill();
  for (auto* c : {&TempBytesIn, &TempABytesIn, &TempVBytesIn, &TempFBytesIn, &TempVPacketsIn, &TempFPacketsIn,
                  &TempVPacketsInD, &TempVFramesInD})
    *c = 0;
  FEC_SIZE = 0;
  MaxJitterDetected = 0;
  EncoderDelay = 0.0f;
  EncoderStartTime = 0;
  Tag_ABN = 0;
  Tag_ABN_LATENCY = 0;
  Tag_ABN_TIME_LEFT = 0;
  Tag_ABN_BITRATE = 0;
  Tag_MIN_JITTER = 0;
  Tag_MIN_JITTER2 = 0;
  Tag_AudioOnly = 0;
  Last_Decoded_time = timeGetTime();
  seed_to_receive = -1;
  STREAM_ID = -1;
  RestartJitterSettings();
}

namespace {

// The times compared here are written by other threads (the receive
// threads, the decoder), so one may be a moment newer than the caller's now:
// that is "just now", never "49 days ago".
uint32_t Since(uint32_t now, uint32_t then) { return int32_t(now - then) < 0 ? 0 : now - then; }
bool Older(uint32_t now, uint32_t then, uint32_t limit) { return Since(now, then) > limit; }

}  // namespace

void ResetStreamMetadata() {
  uint32_t now = timeGetTime();
  StdOutPrint("Meta-data time out %d seconds\n", int((now - LastReceivedMetaData) / 1000));
  StdOutPrint("Metadata reset CRC=0x%x\n", 0u);
  for (char* text : {Meta_Slug, Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer, Meta_Network1,
                     Meta_Network2, Meta_Network3, Meta_GPS_X, Meta_GPS_Y, Meta_Encoder_IP})
    text[0] = '\0';
  Tag_VideoSource = -1;
  Tag_SwapField = -1;
  meta_data_CRC = 0;
  prebuffer_start = 0;
  Tag_MIN_JITTER = 0;
  Tag_MIN_JITTER2 = 0;
  Tag_AudioOnly = 0;
  MetaDataMissing = 1;
  FirstRebufferAfterCRC = 1;
  LastSyncIssueTime = now;
}

int IsInRebuffer() {
  bool playing = fplayback.load() != nullptr;
  if (NeedRebuffer && LastReceivedData != 0 && !playing) {
    uint32_t now = timeGetTime();
    LastSyncIssueTime = now;
    uint32_t sinceData = Since(now, LastReceivedData);
    if (sinceData > uint32_t(STREAM_TIMEOUT.load()) && Older(now, DECODER_LAST_ACTIVE, kDecoderIdleMs)) {
      StdOutPrint("Stream time-out time out %d seconds\n", int(sinceData / 1000));
      StdOutPrint("Reset-purging data stack\n");
      EnterCriticalSection(&R_THREAD);
      ResetTransportState();
      LeaveCriticalSection(&R_THREAD);
      ResetStreamMetadata();
      ResetStatData();
    }
  }
  if (LastSyncIssueTime == 0) LastSyncIssueTime = timeGetTime();
  if (MetaDataMissing || playing) return NeedRebuffer;
  uint32_t now = timeGetTime();
  if (Older(now, LastReceivedMetaData, kMetadataTimeoutMs) && Older(now, DECODER_LAST_ACTIVE, kDecoderIdleMs))
    ResetStreamMetadata();
  return NeedRebuffer;
}

}  // namespace zorl::receiver
