// Opening a recording, checking its header and reading its packet records.
#include "Transport/playback/recording_playback.h"

#include <algorithm>
#include <cstring>

#include "Lib/common/frame_format.h"
#include "Services/files/file_layer.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

// Feeds the receive thread from a recorded file in place of the network. Opening publishes the
// file handle in fplayback and checks a 12-byte header; after that each read call either waits,
// returning 0, or scans forward to the next marked record and copies out one packet. The fill of
// the packet buffer and the queue of ready frames decide between the two, so playback runs at the
// decoder's pace.
std::atomic<int32_t> ext_JITTER_MIN_PACKETS{0};

namespace {

FILE* Recording() { return static_cast<FILE*>(fplayback.load()); }

void Tick() {
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
}

bool ReadExactly(FILE* file, void* to, size_t bytes) { return FS_fread(to, 1, bytes, file) == bytes; }

// Whether the reader holds back: the buffer is well filled and the video
// output (when there is one) has all the frames it can queue.
bool BufferFilled(int32_t reserve) {
  // With a reserve of 101 the floor is 512 packets; a reserve of 600 raises it to 601. Above 26250
  // packets the frame queue no longer matters and the reader holds back regardless.
  int32_t held = ThreadedIndex;
  if (held < std::max(reserve + 1, kPacingMinPackets)) return false;
  return held > kPacingQueueBlindPackets || VideoSubsystemExists == 0 || Frames_Ready >= VideoMaxFramesInBuffer;
}

}  // namespace

bool CheckRecordingHeader(FILE* file) {
  uint8_t header[12] = {};
  bool whole = ReadExactly(file, header, sizeof header);
  // Little-endian: bytes 0x80 0x07 give 1920. A short read leaves zeros here, and fW and fH are
  // overwritten even when the header is then rejected.
  int width = header[8] | header[9] << 8;
  int height = header[10] | header[11] << 8;
  fW = width;
  fH = height;
  StdOutPrint("File native dimention is %dx%d MAGIC: %c%c%c%c\n", width, height, header[0], header[1], header[2],
              header[3]);
  return whole && std::memcmp(header, "ZORL", 4) == 0 && width > 0 && width <= kMaxRecordingSide && height > 0 &&
         height <= kMaxRecordingSide;
}

bool OpenRecording(const char* name) {
  LCD_PRINT_2("File play back");
  FILE* file = FS_fopen(name, "rb");
  if (file == nullptr) return false;
  fplayback = file;
  StdOutPrint("Playing back local file %s !!!!!!!!!!!!\n", name);
  if (!CheckRecordingHeader(file)) {
    StdOutPrint("Invalid file format\n");
    PrintLogEcho("Invalid file format\n");
    LCD_PRINT_1("Invalid file format");
    FS_fclose(file);
    // ReceivePass takes the recording path while fplayback is set, so a rejected file must not
    // stay there.
    fplayback = nullptr;
    return false;
  }
  return true;
}

int ReadRecordingPacket(std::span<uint8_t> buffer) {
  FILE* file = Recording();
  if (file == nullptr || buffer.size() < kMaxRecordBytes) return -1;
  int32_t fec = FEC_SIZE;
  // With NETWORK_JITTER 100, an FEC_SIZE of 10 gives 112 and an FEC_SIZE of 0 gives 101.
  int32_t reserve = NETWORK_JITTER + (fec != 0 ? fec + 2 : 1);
  ext_JITTER_MIN_PACKETS = reserve;
  uint8_t head[4] = {};

  if (BufferFilled(reserve)) {
    bool wait = true;
    if (BytesInPacketBuffer.load() > BYTES_PREBUFFER.load()) {
      NeedRebuffer = 0;
    } else if (NeedRebuffer != 0) {
      // A rebuffer needs data, so reading is not held back.
      Tick();
      wait = false;
    }
    if (wait) {
      FS_idle(file);
      if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, INFINITE);
      // Until a time stamp has been decoded, reading goes on after the wait despite the filled
      // buffer.
      if (Last_Decoded_Time_Stamp != 0) return 0;
      Tick();
    }
  }

  if (FS_feof(file)) return -1;
  bool resynchronised = false;
  for (;;) {
    uint8_t byte = 0;
    if (FS_fread(&byte, 1, 1, file) < 1) return -1;
    if (byte != kRecordMarker) {
      if (FS_feof(file)) return -1;
      continue;
    }
    uint32_t length = 0;
    if (!ReadExactly(file, head, sizeof head) || RestoreSize(head, &length) != 4) return -1;
    uint32_t now = timeGetTime();
    LastReceivedData = now;
    // During playback the statistics see the time, not a sequence number.
    LastIDReceived = int32_t(now);
    // The length range is the only check on a marker, since 0xB6 can also occur inside packet
    // data. After a bad length the search resumes behind the four length bytes.
    if (length >= 1 && length <= kMaxRecordBytes) {
      if (resynchronised) StdOutPrint("recovered, packet size=%d\n", int(length));
      if (ReadExactly(file, buffer.data(), length)) return int(length);
      StdOutPrint("File read error , expected packet size=%d\n", int(length));
      return -1;
    }
    if (!resynchronised) StdOutPrint("Bad packet in file, len=%d\n", int(length));
    resynchronised = true;
  }
}

}  // namespace zorl::receiver
