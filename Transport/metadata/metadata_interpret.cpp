// One metadata packet as a receive thread interprets it: the sender's
// prebuffer size and parity scheme, the tag section, the decoder settings
// that follow from them, and the resynchronisation a new scheme needs.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/playback/playing_recording.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Turns one metadata payload into receiver state in a fixed order: size, delay and bit rate words,
// parity bytes, tag section, picture and decoder checks, stream identifier, stop code, then parity
// and buffer changes. The new prebuffer size and parity values wait in locals until after the stop
// code test, so the early log lines and the later change decision compare against the same old
// values. A change ends in a resync that clears the loss counters, trims the backlog and raises
// NeedRebuffer under R_THREAD.
constexpr uint32_t kEncryptedStatusPeriodMs = 10000;
constexpr uint32_t kDrainSlackBytes = 2048;

// Two receive threads may interpret metadata at once; the tag values and
// decoder settings are plain values, so one packet is interpreted at a time.
std::mutex g_metadataLock;
std::atomic<uint32_t> g_lastEncryptedStatus{0};
// Kept apart from the time so that the first status is shown at once, even while the millisecond
// clock is still below the period.
std::atomic<bool> g_encryptedStatusShown{false};

// Low byte first: 00 04 gives 1024. The caller must make sure that at + 1 lies inside p; the fixed
// words reach index 5, which the six-byte minimum covers.
uint32_t Le16(std::span<const uint8_t> p, size_t at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; }

// Dotted source address and port of the datagram (0.0.0.0:0 when unknown).
struct SourceText {
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
  int port = 0;
};

SourceText DescribeSource(std::span<const uint8_t> source) {
  SourceText t;
  if (source.size() < 6) return t;
  in_addr a{};
  std::memcpy(&a.s_addr, source.data(), 4);
  inet_ntop(AF_INET, &a, t.address, sizeof t.address);
  uint16_t port;
  std::memcpy(&port, source.data() + 4, 2);
  t.port = port;
  return t;
}

struct FecValues {
  int enable, distance, packets, shuffle;
};

// The checksum decides between a repeat and new metadata. A repeat clears MetaDataMissing, which
// silences the tag log lines; a new sum sets it again through ResetMetaData. The records are
// applied in both cases, since values left out of the sum may have moved.
void ApplyTagSection(const QV_RTP& header, std::span<const uint8_t> payload, std::span<const uint8_t> source) {
  bool present = false;
  std::span<const uint8_t> section = MetadataTagSection(payload, &present);
  int abn = 0;
  if (present) {
    uint32_t s = MetadataChecksum(header.StreamID, section);
    if (s == 0) return;  // ignored whole
    LastReceivedMetaData = timeGetTime();
    if (s == meta_data_CRC) {
      MetaDataMissing = 0;
    } else {
      PrintLogEcho("METADATA PREV=0x%X NEW=0x%X\n", meta_data_CRC.load(), s);
      // Has to run before ApplyMetaTags: it blanks the texts and several tag values, which the
      // records of this same packet then fill in again.
      ResetMetaData(s);
      if (MetaDataMissing) {
        SourceText from = DescribeSource(source);
        PrintLogEcho(">>>>>>>>>>>>>> BUFFER 2.0 <<>>>>>>>>>>>>>>\n");
        PrintLogEcho("IP: %s :%d\n", from.address, from.port);
      }
    }
    abn = ApplyMetaTags(section);
  }
  // Also reached when the payload has no tag section. Latency, bit rate and time left are cleared
  // even if their tags came, unless a non-zero ABN tag came with them.
  if (!abn) {
    Tag_ABN = 0;
    Tag_ABN_LATENCY = 0;
    Tag_ABN_BITRATE = 0;
    Tag_ABN_TIME_LEFT = 0;
  }
}

// Takes packets from the head until the buffer holds no more than the new
// prebuffer size and a packet's slack, so the rebuffer starts from the
// sender's delay rather than from an old backlog.
void DrainToPrebuffer() {
  uint8_t out[kMaxPacketBytes];
  QV_RTP h{};
  while (BytesInPacketBuffer > BYTES_PREBUFFER + kDrainSlackBytes) {
    int32_t before = ThreadedIndex;
    ReadPacket(out, h, 0);
    // A falling ThreadedIndex is the sign of progress; without this exit the loop would spin when
    // ReadPacket takes nothing out.
    if (ThreadedIndex >= before) break;  // nothing came out
  }
}

}  // namespace

MetadataOutcome InterpretMetadataPacket(const QV_RTP& header, std::span<const uint8_t> payload,
                                        std::span<const uint8_t> source) {
  std::lock_guard<std::mutex> lock(g_metadataLock);
  const size_t n = payload.size();
  if (n < size_t(kMetadataFixedBytes)) {
    StdOutPrintErr("METADATA packet of %d bytes ignored\n", int(n));
    return MetadataOutcome::kContinue;
  }

  // Fixed words and the parity scheme.
  uint32_t newBytes = Le16(payload, 0) * 1024u;
  // Falling back to the current size makes the later comparison equal, so a zero word cannot cause
  // a resync by itself.
  if (newBytes == 0) {
    newBytes = BYTES_PREBUFFER;
    StdOutPrint("Zero BUFFER size received in METADATA packet!\n");
  }
  // Hundredths of a second: 250 becomes 2.5.
  EncoderDelay = float(Le16(payload, 2)) / 100.0f;
  EncoderBitrate = int32_t(Le16(payload, 4));
  const FecValues old{FEC_P_Enable, FEC_Distance, FEC_Packets, FEC_Shuffle};
  // Starts from the values in force, so a short payload changes only what it reaches: 8 bytes
  // bring enable and distance and keep packets and shuffle.
  FecValues fec = old;
  if (n > 6) fec.enable = payload[6];
  if (n > 7) fec.distance = payload[7];
  if (n > 8) fec.packets = payload[8];
  // Shuffle is a factor in FEC_SIZE, so a sent 0 counts as 1 rather than making the size 0.
  if (n > 9) fec.shuffle = payload[9] == 0 ? 1 : payload[9];
  if (newBytes != BYTES_PREBUFFER) {
    PrintLogEcho("INFO:BYTES_PREBUFFER has changed %d %d\n", int(BYTES_PREBUFFER.load()), int(newBytes));
  }
  if (fec.enable != old.enable) PrintLogEcho("INFO:FEC_P_Enable has changed\n");
  if (fec.enable != 0) {
    if (fec.distance != old.distance) PrintLogEcho("INFO:FEC_Distance has changed\n");
    if (fec.packets != old.packets) PrintLogEcho("INFO:FEC_Packets has changed\n");
    if (fec.shuffle != old.shuffle) PrintLogEcho("INFO:FEC_Shuffle has changed\n");
  }
  // Comes before the tags and checks because those can request a restart, and the hold on stop
  // codes must already be in place.
  StartProcessMetadata();

  ApplyTagSection(header, payload, source);
  // Reads the size, source and ABN tags, so it has to follow ApplyTagSection.
  CheckMetadataResolution();
  CheckAutomaticFields();

  // Stream identifier: the first stream chosen is taken silently; another
  // stream on the network restarts the run.
  if (int(header.StreamID) != STREAM_ID) {
    PrintLogEcho("NEW  STREAM ID %d (old=%d) SKIP=%d EncoderStartTime=0x%x\n", header.StreamID, STREAM_ID.load(), 0,
                 EncoderStartTime.load());
    // With no stream chosen yet, STREAM_ID stays at -1 here; during a recording a different
    // identifier is logged but neither stored nor a cause for restart.
    if (STREAM_ID != -1 && !PlayingRecording()) {
      std::printf("RESET STREAM ID\n");
      STREAM_ID = header.StreamID;
      RequestSettingsRestart();
    }
  }

  // Leaves before the new parity values and prebuffer size are stored; the tags of this packet
  // have already been applied.
  if (EmergencyExit != 0) {
    SourceText from = DescribeSource(source);
    StdOutPrintErr("IP: %s :%d\n", from.address, from.port);
    PrintLogEcho("EmergencyExit(%d) <<<<<<<<<<<<<<<<<<<<<<<\n", EmergencyExit.load());
    WakeDecoderUp();
    return MetadataOutcome::kEndThread;
  }

  // Parity and buffer changes.
  bool change = false;
  // Later tests overwrite earlier ones, so with several changes the log names only the last.
  const char* reason = "unknown";
  if (newBytes != BYTES_PREBUFFER) {
    change = true;
    // Lets a new prebuffer size pass the recording test below, which drops a change only while
    // FirstSync is 0.
    FirstSync = 1;
    reason = "BYTES_PREBUFFER has changed";
  }
  if (fec.enable != old.enable) change = true, reason = "FEC_P_Enable has changed";
  if (fec.enable != 0) {
    if (fec.distance != old.distance) change = true, reason = "FEC_Distance has changed";
    if (fec.packets != old.packets) change = true, reason = "FEC_Packets has changed";
    if (fec.shuffle != old.shuffle) change = true, reason = "FEC_Shuffle has changed";
  }
  // Only the resync is dropped for a recording; the parity values are still stored below.
  if (PlayingRecording() && !FirstSync) change = false;
  if (change) {
    StdOutPrint("NEW ENCODER: %d(%d)FEC_PAR=%d(old:%d)\nFEC_D=%d(old:%d)\nFEC_PACK=%d(old:%d)\nFEC_SH=%d(old:%d)\nts=%d\n",
                header.StreamID, STREAM_ID.load(), fec.enable, old.enable, fec.distance, old.distance, fec.packets,
                old.packets, fec.shuffle, old.shuffle, int(header.TimeStamp));
    StdOutPrint("Reason: %s Buffer size=%d (old: %d)\n", reason, int(newBytes), int(BYTES_PREBUFFER.load()));
  }
  FEC_P_Enable = fec.enable;
  FEC_Distance = fec.distance;
  FEC_Packets = fec.packets;
  FEC_Shuffle = fec.shuffle;
  // Mode 1 counts one packet beyond the distance: distance 10, shuffle 2 gives (10 + 1) * 2 = 22.
  // Mode 2 adds packets and distance: 20 and 5 with shuffle 1 give 25.
  if (fec.enable == 1) FEC_SIZE = (fec.distance + 1) * fec.shuffle;
  else if (fec.enable == 2) FEC_SIZE = (fec.packets + fec.distance) * fec.shuffle;
  else FEC_SIZE = 0;

  // Encrypted stream status, at most every 10 s.
  if (NetEncryptMode != 0) {
    uint32_t now = timeGetTime();
    // The unsigned difference stays right when the millisecond counter wraps past zero.
    if (!g_encryptedStatusShown || now - g_lastEncryptedStatus >= kEncryptedStatusPeriodMs) {
      g_encryptedStatusShown = true;
      g_lastEncryptedStatus = now;
      LCD_PRINT_2("ENCRYPTED STREAM OK");
      PrintLogEcho("-------- ENCRYPTED STREAM ENCRYPTED OK -------- \n");
    }
  }

  if (change) {
    // Must be stored before DrainToPrebuffer, which uses it as its target.
    BYTES_PREBUFFER = newBytes;
    totalFrameLoss = 0;
    totalFrameFECrestored = 0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "RESYNC (%d,%d): New buffer size received, size=%dK, delay=%2.1f sec, FEC_SIZE=%d, Bitrate=%dKbps !",
                  header.StreamID, STREAM_ID.load(), int(newBytes / 1024), double(EncoderDelay), FEC_SIZE.load(),
                  EncoderBitrate);
    StdOutPrint("%s\n", text);
    MAX_SEC_PREBUFFER = EncoderDelay.load();
    prebuffer_start = 0;
    // Draining discards packets, so a recording keeps its backlog.
    if (!PlayingRecording()) DrainToPrebuffer();
    FirstSync = 0;
    EnterCriticalSection(&R_THREAD);
    NeedRebuffer = 1;
    LeaveCriticalSection(&R_THREAD);
  }
  return MetadataOutcome::kContinue;
}

void ResetMetadataInterpretationForTest() {
  g_lastEncryptedStatus = 0;
  g_encryptedStatusShown = false;
}

}  // namespace zorl::receiver
