/*
 * Brings the transport's global state to known values before a test and lets the test file
 * packets, look at the buffer and read back what was printed. SetUp prepares settings path, locks,
 * clock and log, and only then calls ResetTransport, which relies on the locks and the clock.
 * Tests put packets in through File and inspect the result with Seqs or Snapshot. Console output
 * is captured from SetUp to TearDown, and LogText joins it with the log file.
 */
#include "tests/transport/support/transport_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "Services/log/log_output.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/jitter_statistics.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::transport_test {

using namespace zorl::receiver;

void TransportTest::SetUp() {
  // The file is made once per process, so settings saved by one test are still there for the next.
  static std::string prefs = [] {
    char name[] = "/tmp/zorl_transport_prefs_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  setenv("ZORL_PREFS", prefs.c_str(), 1);
  CreateTransportLocksForTest();
  StartTestClock(1700000000);
  // Messages limited to one a second start afresh in every test.
  AdvanceTestClock(2000);
  log_ = std::tmpfile();
  // Console lines go straight to standard output while no console text
  // thread runs: the test reads them from there.
  testing::internal::CaptureStdout();
  LogFile = log_;
  LogLevel = 2;
  ResetTransport();
}

void TransportTest::ResetTransport() {
  AdvanceTestClock(2000);
  // The buffer is reset under the same lock that File holds while adding packets.
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  ResetJitterStatisticsForTest();
  ResetRetransmitRequestsForTest();
  ResetReadPacingForTest();
  FEC_Transport_Init();
  TotalBytesReceived = 0;
  for (auto* counter : {&TempBytesIn, &TempVBytesIn, &TempVPacketsIn, &TempABytesIn, &TempFBytesIn, &TempFPacketsIn})
    *counter = 0;
  totalFrameLoss = 0;
  totalFrameFECrestored = 0;
  NETWORK_JITTER = 5;
  NETWORK_JITTER2 = 5;
  AUTOJITTER = 0;
  AUTOJITTER_START_TIME = 0;
  AUTOJITTERTIMEOUT = 10;
  AUTOJITTER_TIME_LEFT = 0;
  AUTOJITTER_DELAYED = 0;
  MaxJitterDetected = 0;
  ResetParityAndSequenceMarks();
  SendRequest = nullptr;
  Last_Decoded_Time_Stamp = 0;
  Last_Decoded_Time_Stamp_Audio = 0;
  stackFramesAvailable = 0;
  NeedRebuffer = 0;
  FirstRebufferAfterCRC = 0;
  prebuffer_start = 0;
  BYTES_PREBUFFER = 1000000;
  MetaDataMissing = 0;
  Tag_ABN = 0;
  Tag_MIN_JITTER = 0;
  Tag_MIN_JITTER2 = 0;
  fplayback = nullptr;
  EndOfVideoFile = 0;
  EnableReliableIP = 0;
}

void TransportTest::TearDown() {
  std::fflush(stdout);
  std::string rest = testing::internal::GetCapturedStdout();
  // Prints what was captured since the last LogText call, so it still shows in the test output;
  // text already taken by LogText is not repeated.
  std::fputs(rest.c_str(), stdout);
  // Cleared before the file is closed, so that no later message goes to a closed stream.
  LogFile = nullptr;
  LogLevel = 0;
  if (log_) std::fclose(log_);
  StopTestClock();
}

void TransportTest::File(const wire::Packet& p, std::span<const uint8_t> source) {
  EnterCriticalSection(&R_THREAD);
  AddPacket2ThreadBuffer(ToHeader(p.header), p.payload, source, int(p.payload.size()), 0);
  LeaveCriticalSection(&R_THREAD);
}

void TransportTest::File(uint16_t seq, uint8_t type, uint32_t timestamp, size_t payloadBytes,
                         std::span<const uint8_t> source) {
  // The payload depends only on sequence number and size, so filing the same pair again gives an
  // identical packet, as a duplicate or a resend needs.
  File(wire::Packet{wire::PacketHeader{seq, 7, type, timestamp}, PatternPayload(seq, payloadBytes)}, source);
}

void TransportTest::FileAll(const std::vector<wire::Packet>& packets) {
  for (const auto& p : packets) File(p);
}

// Reads the buffer without taking R_THREAD, as Snapshot does, so no other thread should be filing
// packets meanwhile.
std::vector<uint16_t> TransportTest::Seqs() const {
  std::vector<uint16_t> out;
  for (int i = 0; i < ThreadedIndex; ++i) out.push_back(ThreadedPacketHeader[i].SequenceNumber);
  return out;
}

std::vector<Entry> TransportTest::Snapshot() const {
  std::vector<Entry> out;
  for (int i = 0; i < ThreadedIndex; ++i) {
    out.push_back(Entry{ThreadedPacketHeader[i],
                        std::vector<uint8_t>(ThreadedPacket[i], ThreadedPacket[i] + ThreadedPacketSize[i])});
  }
  return out;
}

// Captured output can be read only by ending the capture, so each call adds the new part to
// console_ and starts capturing again. The result has all console text first and the log file
// after it, so positions in it do not show the order between the two.
std::string TransportTest::LogText() {
  std::fflush(stdout);
  console_ += testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  std::string text = console_;
  if (!log_) return text;
  std::fflush(log_);
  // The write position is put back after reading, so later messages continue at the end of the
  // log.
  long at = std::ftell(log_);
  std::rewind(log_);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, log_)) > 0) text.append(buffer, n);
  std::fseek(log_, at, SEEK_SET);
  return text;
}

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{seq " << e.header.SequenceNumber << " type 0x" << std::hex << int(e.header.PayloadType) << std::dec
      << " ts " << e.header.TimeStamp << " " << e.payload.size() << " bytes}";
}

QV_RTP ToHeader(const wire::PacketHeader& h) { return QV_RTP{h.seq, h.stream_id, h.type, h.timestamp}; }

Entry ToEntry(const wire::Packet& p) { return Entry{ToHeader(p.header), p.payload}; }

wire::Bytes PatternPayload(uint16_t seq, size_t n) {
  wire::Bytes b(n);
  // The multiplier is odd, so the 65536 sequence numbers all get different seeds; adding 1 keeps
  // sequence number 0 from seeding with 0.
  uint32_t x = 0x9E3779B9u * (seq + 1u);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after a short period.
    b[i] = uint8_t(x >> 24);
  }
  return b;
}

}  // namespace zorl::transport_test
