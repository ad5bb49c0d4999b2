// resetVariables: the run-time configuration in its first state.
#include <cstring>

#include "Receiver/config/command_line.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

// Most globals go to zero or empty text, and the few with another first value are set at the end.
// The caller holds MemoryMux because other threads share part of this state.
void resetVariables() {
  SDI_ReverseFiledOrder = NTSCJ = SECAM = DaisyChain = 0;
  ColorSpace = Enable2Slice = EnableTranscoder = 0;
  NetworkTransport = E1_transport = EnableReliableIP = EnableMulticastIP = 0;
  Server_Port = ForcePattern = 0;
  AUTOJITTER = AUTOJITTER_TIME_LEFT = AUTOJITTER_DELAYED = AUTOJITTER_START_TIME = AUTOJITTERTIMEOUT = 0;
  LogLevel = 0;
  ShowTimer = ShowAudioLevel = EnableRebufferOnUnderflow = 0;
  for (int k = 0; k < 4; ++k) AudioLevelStatus[k] = 0;
  SliceW0 = SliceW1 = SliceW2 = SliceW3 = SliceW4 = SliceW5 = SliceW6 = SliceW7 = 0;
  SliceH0 = SliceH1 = SliceH2 = SliceH3 = SliceH4 = SliceH5 = SliceH6 = SliceH7 = 0;
  // Null means no local file. The text in sfile_name is not cleared, but nothing points to it
  // through file_name any more.
  file_name = nullptr;
  // Ending each text at its first byte is enough for string use; the bytes behind it keep their
  // old content.
  for (char* text : {t_file_name, ReliableIP, SecondIP, StreamInfoStr, Server_IP, MulticastIP, Meta_Slug,
                     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer, Meta_Network1, Meta_Network2,
                     Meta_Network3, Meta_GPS_X, Meta_GPS_Y}) {
    text[0] = '\0';
  }
  NeedRebuffer = 1;
  fW = 720;
  fH = 480;
  // The same defaults ReadDecoderSettings uses for these keys, so change them together.
  NETWORK_JITTER = NETWORK_JITTER2 = 5;
  EnableLatencyControl = 1;
  AudioSamplingRate = GetProfInt("AudioSamplingRate", 48000);
}

}  // namespace zorl::receiver
