/*
 * Feeds the receive code from queues in memory. Tests fill two datagram queues and one record
 * queue, and the Scripted functions hand the items out in order with the signature the receive
 * code calls. One lock covers all three queues, so a test may add items while another thread takes
 * them. ReceiveOne joins the two sides for a single pass, and ResetReceiveState empties the queues
 * along with the shared state.
 */
#include "tests/transport/support/receive_script.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "Transport/config/config_globals.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::transport_test {

using namespace zorl::receiver;

namespace {

struct Datagram {
  wire::Bytes bytes;
  uint32_t address;
  uint16_t port;
};

std::mutex g_lock;
std::deque<Datagram> g_queues[2];
std::deque<wire::Bytes> g_records;

int Take(int source, std::span<uint8_t> buffer) {
  std::lock_guard<std::mutex> lock(g_lock);
  // An empty queue returns 0, unlike the recording reader, whose -1 means the end.
  if (g_queues[source].empty()) return 0;
  Datagram d = std::move(g_queues[source].front());
  g_queues[source].pop_front();
  // The copy stops at kDatagramBytes but the full size is returned, so the caller can tell that a
  // datagram was too long.
  size_t n = std::min<size_t>(d.bytes.size(), kDatagramBytes);
  std::memcpy(buffer.data(), d.bytes.data(), n);
  // Address and port go behind the datagram area at fixed offsets, so the buffer must reach past
  // both.
  std::memcpy(buffer.data() + kSourceAddressOffset, &d.address, 4);
  std::memcpy(buffer.data() + kSourcePortOffset, &d.port, 2);
  return int(d.bytes.size());
}

}  // namespace

void QueueDatagram(int source, const wire::Bytes& datagram, uint32_t address, uint16_t port) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_queues[source].push_back(Datagram{datagram, address, port});
}

int ScriptedReceiveA(std::span<uint8_t> buffer) { return Take(0, buffer); }
int ScriptedReceiveB(std::span<uint8_t> buffer) { return Take(1, buffer); }

void QueueRecord(const wire::Bytes& packet) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_records.push_back(packet);
}

int ScriptedRecordingRead(std::span<uint8_t> buffer) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_records.empty()) return -1;
  wire::Bytes r = std::move(g_records.front());
  g_records.pop_front();
  std::memcpy(buffer.data(), r.data(), std::min<size_t>(r.size(), kDatagramBytes));
  return int(r.size());
}

void ClearScripts() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_queues[0].clear();
  g_queues[1].clear();
  g_records.clear();
}

void ResetReceiveState() {
  STREAM_ID = -1;
  meta_data_CRC = 0;
  MetaDataMissing = 1;
  LastReceivedMetaData = 0;
  EmergencyExit = 0;
  ProcessingMetadata = 0;
  SavedEmergencyExit = 0;
  Tag_VideoSource = Tag_SwapField = Tag_Deinterlace = Tag_VideoResH = Tag_VideoResW = Tag_Wide = -1;
  ForgetAnnouncedPictureSize();
  Tag_Platform = 0;
  Tag_ABN = 0;
  EncoderStartTime = 0;
  NetEncryptMode = 0;
  BYTES_PREBUFFER = 1;
  FirstSync = 1;
  ipEmergency = 0;
  m_bQuit = 0;
  StartTime = 0;
  IncomingStreamsTime = 0;
  SignalWasLocked = 0;
  file_name = nullptr;
  sfile_name[0] = '\0';
  for (char* t : {Meta_Slug, Meta_GPS_X}) t[0] = '\0';
  ResetMetadataInterpretationForTest();
  // Drops hooks that an earlier test installed.
  SetReceiveThreadHooks({});
  // The queues are emptied here as well, so a test must reset first and queue its input
  // afterwards.
  ClearScripts();
}

PassResult ReceiveOne(const wire::Bytes& datagram) {
  // The buffer is static, so bytes of a longer earlier datagram can remain behind a shorter one.
  static std::vector<uint8_t> buffer(kReceiveBufferUsed);
  // The pass takes the oldest datagram of source 0, so that queue has to be empty for this one to
  // be the one received.
  QueueDatagram(0, datagram);
  ReceiveContext context;
  context.receive = ScriptedReceiveA;
  context.buffer = buffer;
  return ReceivePass(context);
}

}  // namespace zorl::transport_test
