/*
 * Turns the command line into a RecvOptions. Each option's value goes through Number or Address
 * into its field, and words that are not options are collected in order. How many of those words
 * are needed depends on --live, so they are assigned to input and outdir after the loop. A bad
 * option or value ends parsing with a message on stderr and leaves the fields filled so far as
 * they are.
 */
#include "tools/zorl_recv/recv_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace zorl::recv {

void PrintRecvUsage() {
  std::fprintf(stderr,
               "usage: zorl-recv [options] INPUT OUTDIR    plays a recording (path or http:// address)\n"
               "       zorl-recv --live [network options] OUTDIR\n"
               "network options:\n"
               "  --port N            UDP or TCP port (default 1770)\n"
               "  --multicast ADDR    multicast group to join\n"
               "  --second ADDR       second interface's group\n"
               "  --reliable ADDR     encoder address for retransmission requests (reliable IP)\n"
               "  --tcp               stream over TCP\n"
               "  --relay ADDR:PORT   relay server and its request port; --login NAME its login,\n"
               "                      password from $ZORL_SERVER_PASSWORD\n"
               "other:\n"
               "  --log-level N       transport log level (default 1)\n"
               "  --seconds N         stop after N seconds\n"
               "  --idle-ms N         stop when no frame came for N ms after the first\n"
               "Settings come from $ZORL_PREFS; addresses only from these options.\n"
               "Writes OUTDIR/video.zrs or OUTDIR/sliceK.zrs, audio.s16le, captions.bin, vanc.bin,\n"
               "frames.log and transport_log.txt. Exit status: 0 at the end of a recording,\n"
               "otherwise the stop code (3: settings stored, restart needed), 1 when nothing started.\n");
}

namespace {

// Accepts a decimal number only when the whole text is consumed and it lies in low..high; out
// keeps its old value on failure. "12x" stops at the x and is refused, and an oversized number is
// clamped by strtol to the limits of long, which the range check then refuses.
bool Number(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = int(v);
  return true;
}

// Addresses are copied into 100-byte texts by the transport start.
bool Address(const char* text, std::string& out) {
  // At most 99 bytes pass, which leaves room for the terminating zero.
  if (std::strlen(text) == 0 || std::strlen(text) >= 100) return false;
  out = text;
  return true;
}

}  // namespace

bool ParseRecvOptions(int argc, char** argv, RecvOptions& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Steps i onto the value so that the loop does not read it again as an option; at the end of
    // argv both i and v stay unchanged.
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (a == "--live") {
      o.live = true;
    } else if (a == "--tcp") {
      o.tcp = true;
    } else if (a == "--port") {
      ok = value(v) && Number(v, 1, 65535, o.port);
    } else if (a == "--multicast") {
      ok = value(v) && Address(v, o.multicast);
    } else if (a == "--second") {
      ok = value(v) && Address(v, o.second);
    } else if (a == "--reliable") {
      ok = value(v) && Address(v, o.reliable);
    } else if (a == "--relay") {
      ok = value(v) && Address(v, o.relay);
      size_t colon = o.relay.find(':');
      if (ok && colon != std::string::npos) {
        ok = Number(o.relay.c_str() + colon + 1, 1, 65535, o.relayPort);
        o.relay.resize(colon);
      }
    } else if (a == "--login") {
      ok = value(v) && Address(v, o.login);
    } else if (a == "--log-level") {
      ok = value(v) && Number(v, 0, 9, o.logLevel);
    } else if (a == "--seconds") {
      ok = value(v) && Number(v, 0, 86400, o.seconds);
    } else if (a == "--idle-ms") {
      ok = value(v) && Number(v, 0, 3600000, o.idleMs);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zorl-recv: unknown option %s\n", argv[i]);
      return false;
    } else {
      // A lone "-" also lands here, because an option needs at least two characters.
      positional.emplace_back(a);
    }
    if (!ok) {
      // With "--port 70000" i already points at 70000, so i - 1 names the option; when the value
      // is missing v is null and i still points at the option.
      std::fprintf(stderr, "zorl-recv: %s needs a valid value\n", argv[i - (v ? 1 : 0)]);
      return false;
    }
  }
  // Counted after the loop, so --live may also follow OUTDIR.
  size_t want = o.live ? 1 : 2;
  if (positional.size() != want) {
    PrintRecvUsage();
    return false;
  }
  if (!o.live) o.input = positional[0];
  o.outdir = positional.back();
  if (!o.live && o.input.size() >= 1000) {
    std::fprintf(stderr, "zorl-recv: input name too long\n");
    return false;
  }
  return true;
}

}  // namespace zorl::recv
