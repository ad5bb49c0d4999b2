// The value texts of the front-panel menu identifiers.
//
// Each calling thread formats into its own buffer, large enough for the
// longest text (the metadata summary of ten 255-character texts and ten
// blanks), and every write is bounded by it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

constexpr size_t kValueTextSize = 4096;

// Set and Copy start a new text and bring length in line with it, while Append continues at
// length. Code that writes text directly leaves length stale, so it must not be followed by Append
// without a Set or Copy first.
struct ValueText {
  char text[kValueTextSize];
  size_t length = 0;

  // The format attribute counts the implicit this as argument 1, hence 2 and 3.
  const char* Set(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Measured from the buffer, because vsnprintf returns the length the full text would have had,
    // which is too large after truncation.
    length = std::strlen(text);
    return text;
  }
  // Appends at most the room left (and never past the source's own bound).
  void Append(const char* source, size_t bound) {
    size_t n = strnlen(source, bound);
    // length stays at or below sizeof text - 1, so this unsigned subtraction cannot wrap. One byte
    // remains for the terminator, and a source that does not fit is cut.
    if (n > sizeof text - 1 - length) n = sizeof text - 1 - length;
    std::memcpy(text + length, source, n);
    length += n;
    text[length] = '\0';
  }
  const char* Copy(const char* source, size_t bound) {
    length = 0;
    text[0] = '\0';
    Append(source, bound);
    return text;
  }
};

// A returned pointer into this buffer holds its text only until the same thread asks for another
// formatted value, so a caller that needs two values at once must copy the first.
thread_local ValueText t_value;

const char* OnOff(int value) { return value ? "ON" : "OFF"; }

// "0 <unit>" for 0, "%d <unit>" below, "+%d <unit>" above.
const char* Signed(int value, const char* unit) {
  if (value == 0) return t_value.Set("0 %s", unit);
  if (value < 0) return t_value.Set("%d %s", value, unit);
  return t_value.Set("+%d %s", value, unit);
}

// Reading the text has a side effect: the setting is fetched again and stored in the global, so
// the menu shows the stored value and the global then follows it.
int Reload(int& value, const char* key) {
  value = GetProfInt(key, 0);
  return value;
}

// The position is the identifier minus 5201, so Meta_Slug answers 5201 and Meta_GPS_Y answers
// 5210. Reordering changes both the menu and the summary, and a change in the count needs the
// range test in Decoder_LCD_GetAction_String adjusted.
char* const kMetadataTexts[] = {Meta_Slug,     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer,
                                Meta_Network1, Meta_Network2, Meta_Network3,     Meta_GPS_X,    Meta_GPS_Y};

const char* MetadataText(const char* text) {
  if (text[0] == '\0') return "N/A";
  return t_value.Copy(text, kMetadataTextSize - 1);
}

const char* MetadataSummary() {
  // Empties the buffer so that the appends start at length 0. An empty text still adds its blank:
  // with only Meta_Slug set to "A", the result is "A" and ten blanks.
  t_value.Copy("", 0);
  for (const char* text : kMetadataTexts) {
    t_value.Append(text, kMetadataTextSize - 1);
    t_value.Append(" ", 1);
  }
  return t_value.text;
}

const char* OutputText() {
  // Embedded SDI audio needs both flags and wins over the rest; then XLR goes before AES, and RCA
  // is what remains. EnableSDI and EnableAES set without EnableSDIAudio give "SDI-AES".
  const char* audio = EnableSDI && EnableSDIAudio ? "AUD+V" : EnableXLR ? "XLR" : EnableAES ? "AES" : "RCA";
  return t_value.Set("%s%s", EnableSDI ? "SDI-" : "COM-", audio);
}

}  // namespace

// Joins the three words of a __DATE__ text with dashes and puts the month in capitals. The run of
// blanks before a day below ten collapses, so "Mar  7" starts the result as "MAR-7-", with the
// year after it.
void FormatBuildDate(const char* date, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t o = 0;
  auto put = [&](char c) {
    // Keeps the last byte for the terminator; characters beyond that are dropped, so a short
    // buffer gets a cut but terminated text.
    if (o + 1 < outSize) out[o++] = c;
  };
  const char* p = date;
  for (; *p && *p != ' '; ++p) put(*p >= 'a' && *p <= 'z' ? char(*p - 'a' + 'A') : *p);
  for (int word = 0; word < 2; ++word) {
    while (*p == ' ') ++p;
    // The dash is written even if no word follows, so a date of just "Mar" becomes "MAR--".
    put('-');
    for (; *p && *p != ' '; ++p) put(*p);
  }
  out[o] = '\0';
}

// Returns either a literal or the calling thread's t_value, and an empty text for an unknown
// identifier. Some cases read the globals in use while others ask GetProfInt at each call, so a
// changed setting can show in one entry before it does in another.
const char* Decoder_LCD_GetAction_String(int id) {
  if (id >= 5201 && id <= 5210) return MetadataText(kMetadataTexts[id - 5201]);
  switch (id) {
    case 1:
      switch (NetworkTransport) {
        case 0:
          return EnableMulticastIP.load() ? "IP M-CAST" : "IP";
        case 1:
          return E1_transport ? "E1" : "T1";
        case 2:
          return "ASI";
        default:
          return "";
      }
    case 2:
      return OutputText();
    case 5:
      return GetProfInt("NetworkTransport", 0) == 0 && GetProfInt("EnableMulticastIP", 0) == 1 ? "ON" : "OFF";
    case 6:
      return t_value.Set("%dx%d", int(W), int(H));
    case 7:
      return isPAL ? "PAL" : NTSCJ ? "NTSCJ" : "NTSC";
    case 8:
      return t_value.Set("%d", totalFrameLoss.load());
    case 9:
      return t_value.Set("%2.1f sec", double(EncoderDelay.load()));
    case 10: {
      // The fraction is dropped, minutes do not roll over into hours and seconds have no leading
      // zero: 3725.8 gives "62:5".
      const int seconds = int(run_time.load());
      return t_value.Set("%d:%d", seconds / 60, seconds % 60);
    }
    case 11:
      return t_value.Set("%1.1fM", Current_bitrate.load());
    case 12:
      return t_value.Set("%d", ThreadedIndex.load());
    case 13:
      return t_value.Copy(PC_IP, sizeof PC_IP - 1);
    case 14:
      return t_value.Set("%s %dCH", AudioInfo_codec.load() == 1 ? "GSM" : "AAC", SdiAudChannels);
    case 15:
      return t_value.Set("%d", totalFrameFECrestored.load());
    case 16:
      return t_value.Set("%d", FEC_SIZE.load());
    case 17:
      // Rounds down to whole units, so 1535 bytes read "1 KB" and 1023 read "0 KB".
      return t_value.Set("%d KB", int(BYTES_PREBUFFER.load() / 1024));
    case 32:
      return t_value.Copy(GetSoftwareVersion(), 63);
    case 33: {
      // Writes straight into the buffer and leaves length as it was; the next Set or Copy puts it
      // right. __DATE__ is when this source file was compiled, which a partial rebuild may leave
      // older than the program.
      FormatBuildDate(__DATE__, t_value.text, sizeof t_value.text);
      return t_value.text;
    }
    case 1003:
      return GetProfInt("NetworkTransport", 0) == 1 && GetProfInt("E1_transport", 0) == 0 ? "ON" : "OFF";
    case 1004:
      return GetProfInt("NetworkTransport", 0) == 1 && GetProfInt("E1_transport", 0) == 1 ? "ON" : "OFF";
    case 1005:
    case 1008: {
      // Both entries need transport 0 without multicast, then TCP chooses: 0 turns 1005 on and 1
      // turns 1008 on. With any other TCP value both read OFF.
      const bool network = GetProfInt("NetworkTransport", 0) == 0 && GetProfInt("EnableMulticastIP", 0) == 0;
      return network && GetProfInt("TCP", 0) == (id == 1008 ? 1 : 0) ? "ON" : "OFF";
    }
    case 4001:
      return AjaPresent ? OnOff(EnableSDI) : "N/A";
    case 4002:
      return MapPresent ? (EnableSDI ? "OFF" : "ON") : "N/A";
    case 4005:
      return AjaPresent ? OnOff(EnableSDI && EnableSDIAudio) : "N/A";
    case 4003:
      // The fallback audio output is on only when no other one is both enabled and present.
      // EnableAES with AESPresent at 0 therefore does not turn it off.
      return (AjaPresent && EnableSDI && EnableSDIAudio) || (EnableAES && AESPresent) || (EnableXLR && XLRPresent)
                 ? "OFF"
                 : "ON";
    case 4004:
      // The order matters: missing hardware reads N/A whatever the settings are, and active SDI
      // audio overrides an enabled XLR.
      if (!XLRPresent) return "N/A";
      if (AjaPresent && EnableSDI && EnableSDIAudio) return "OFF";
      return OnOff(EnableXLR);
    case 4009:
      return AESPresent ? OnOff(EnableAES) : "N/A";
    case 4037:
      return OnOff(AutoFields);
    case 4006:
      return InvertFields == 0 ? "UP" : InvertFields == 1 ? "INV1" : "INV2";
    case 4030: {
      static constexpr const char* kNames[] = {"SMPTE", "RGB", "XVGA"};
      const int v = Reload(SMPTEcomp, "SMPTEcomp");
      // The range test guards the table index, since the stored setting can hold any integer. An
      // outside value reads UNKNOWN but stays in the global.
      return v >= 0 && v <= 2 ? kNames[v] : "UNKNOWN";
    }
    case 4040: {
      static constexpr const char* kNames[] = {"HD-SDI", "SD-LETTERBOX", "SD-CROP", "SD-ANAMORPHIC"};
      const int v = Reload(SDI2_Mode, "SDI2_Mode");
      return v >= 0 && v <= 3 ? kNames[v] : "UNKNOWN";
    }
    case 4017:
      return Signed(Reload(AV_SyncAdjust, "AV_SyncAdjust"), "FRM");
    case 4021:
      return Signed(Reload(AV_TimingRefAdjust, "AV_TimingRefAdjust"), "LN");
    case 4028:
      return Signed(Reload(AV_TimingRefAdjustH, "AV_TimingRefAdjustH"), "PX");
    case 4011:
      // In automatic mode OutputStandard is not consulted; only NTSCJ decides the suffix.
      if (OutputAuto) return t_value.Set("AUTO,+%s", NTSCJ == 0 ? "US" : "JAPAN");
      switch (OutputStandard) {
        case 0:
          return "NTSC";
        case 1:
          return "PAL";
        case 2:
          return "23.98";
        case 4:
          return "24";
        default:
          return "";
      }
    case 5509:
      return OnOff(DefaultWide);
    case 4007:
      return OnOff(ShowAudioLevel);
    case 4008:
      return OnOff(ShowTimer);
    case 4047:
      return OnOff(EnableCCOutput);
    case 4048:
      return Enable24BitsAudio ? "24" : "20";
    case 4050:
      return t_value.Set("%d", SdiAudChannels);
    case 4049:
      return EnableVANC == 0 ? "OFF" : EnableVANC == 1 ? "ON" : EnableVANC == 2 ? "ON-DITHER" : "";
    case 4051:
      return Enable10bitDither == 0 ? "OFF" : Enable10bitDither == 1 ? "ON" : "";
    case 4029:
      return OnOff(EnableStandByImage);
    case 4036:
      return t_value.Set("%d", StandbyDelayTimeSec);
    case 4035:
      return OnOff(EnableLatencyControl.load());
    case 5001:
      return t_value.Set("%d", NETWORK_JITTER.load());
    case 5101:
      return t_value.Set("%d", NETWORK_JITTER2.load());
    case 5116:
      return OnOff(GetProfInt("AUTOJITTER", 0));
    case 5117:
      return t_value.Set("%d", GetProfInt("AUTOJITTERTIMEOUT", 10));
    case 5013:
      return ColorSpace ? "4:2:2" : "4:2:0";
    case 5113:
      // A shuffle of 1 counts as none, like 0; 2 is the first value shown as a number.
      return FEC_Shuffle.load() <= 1 ? "OFF" : t_value.Set("%d", FEC_Shuffle.load());
    case 5114: {
      // Loaded once so that the tests below all judge the same value. A FEC_SIZE of 0 or less
      // reads OFF even when enable is set.
      const int enable = FEC_P_Enable.load();
      if (enable == 0 || FEC_SIZE.load() <= 0) return "OFF";
      if (enable == 1) return t_value.Set("PAR %d/%d", FEC_Distance.load(), FEC_Packets.load());
      if (enable == 2) return t_value.Set("R/S %d/%d", FEC_Distance.load(), FEC_Packets.load());
      return "";
    }
    case 4200:
      return MetadataSummary();
    default:
      return "";
  }
}

}  // namespace zorl::receiver
