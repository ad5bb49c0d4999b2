// The receiver's configuration globals: what the stored settings and the
// command line decide for the run (InitDecoredParams), the picture geometry
// restored from the settings (LoadResolution), and the few run-time values
// that the start-up reset (resetVariables) puts back to their first state.
//
// They are set once on the main thread during start-up, before any decoder
// or transport thread exists; afterwards the transport, the decoder thread
// and the output components read them, and change only those that their own
// work owns (the jitter sizes, the rebuffer flag, the geometry on a stream
// change, the stream-metadata texts).
#pragma once

#include <atomic>

#include <cstddef>
#include <cstdio>

// Values marked atomic are read by the transport threads without a lock.
namespace zorl::receiver {

// Sizes of the text buffers, the zero included.
constexpr size_t kPathTextSize = 1024;     // sfile_name, t_file_name, PC_IP, relay-server texts
constexpr size_t kAddressTextSize = 128;   // MulticastIP, ReliableIP, SecondIP
constexpr size_t kStreamInfoSize = 256;    // StreamInfoStr
constexpr size_t kMetadataTextSize = 256;  // Meta_* texts

// ---- Input, output and transcoding ----
extern char sfile_name[kPathTextSize];   // the input name (/file, or read by /player)
extern char t_file_name[kPathTextSize];  // the output movie path (/qt)
extern char* file_name;                  // sfile_name while an input is named, else null
extern const char* FilePlaybackPath;     // "playname.txt": the side file /player reads
extern FILE* raw_file;                   // the file /raw opened, or null
extern int EnableTranscoder;             // 1 when /qt names a movie
extern int UseOrgSize;                   // /org: the movie keeps the recording's size
extern int Transcoder_WaitForIFRAME;     // /wi
extern int Transcoder_Max_Frames;        // /mf; -1: no limit
extern int Transcoder_SkipFrames;        // /sf
extern int WasPlayer;                    // 1 after /player found its input

// ---- Transport and network ----
extern int NetworkTransport;  // 0 IP, 1 T1/E1, 2 ASI
extern int E1_transport;      // 0 T1, 1 E1
extern int isTCP;             // 1 TCP, 0 UDP
extern std::atomic<int32_t> EnableMulticastIP;
extern std::atomic<int32_t> EnableReliableIP;
extern char MulticastIP[kAddressTextSize];
extern char ReliableIP[kAddressTextSize];
extern char SecondIP[kAddressTextSize];  // second interface's group; empty: none
extern int TargetPort;
extern char PC_IP[kPathTextSize];  // this machine's address text
extern std::atomic<int32_t> STREAM_TIMEOUT;
extern std::atomic<int32_t> NETWORK_JITTER;
extern std::atomic<int32_t> NETWORK_JITTER2;
extern std::atomic<int32_t> AUTOJITTER;
extern std::atomic<int32_t> AUTOJITTER_TIME_LEFT;
extern std::atomic<int32_t> AUTOJITTER_DELAYED;
extern std::atomic<uint32_t> AUTOJITTER_START_TIME;
extern std::atomic<int32_t> AUTOJITTERTIMEOUT;
extern int EnableRebufferOnUnderflow;
extern std::atomic<int32_t> EnableLatencyControl;
extern std::atomic<int32_t> NeedRebuffer;     // the transport's rebuffer request; 1 at start
extern std::atomic<uint32_t> BYTES_PREBUFFER;  // the transport's prebuffer target in bytes; 1 before any metadata
extern int DaisyChain;       // 0 off, 1 network clock, 2 master clock
extern int Tag_VR;
extern int VRMode;

// ---- Relay server (/server) ----
extern char Server_IP[kPathTextSize];
extern int Server_Port;
extern char Server_Reporter[kPathTextSize];
extern char Server_Network1[kPathTextSize];
extern char Server_Network2[kPathTextSize];
extern char Server_Network3[kPathTextSize];
extern char Server_Login[kPathTextSize];
// Never printed or logged.
extern char Server_Password[kPathTextSize];
extern char Server_proto[kPathTextSize];
extern char Server_ACK_TO[kPathTextSize];
extern char Server_SND_TO[kPathTextSize];
extern char Server_MPUDP_CWND[kPathTextSize];
extern char Server_MPUDP_CWND_MIN[kPathTextSize];
extern char Server_MPUDP_CWND_MAX[kPathTextSize];
extern char Server_MPUDP_packetsize[kPathTextSize];
// The relay request's fid; no option fills it, so it is sent empty.
extern char Server_fid[kPathTextSize];

// ---- Stream metadata texts (filled by the transport from the stream) ----
extern char Meta_Slug[kMetadataTextSize];
extern char Meta_Location[kMetadataTextSize];
extern char Meta_Connectivity[kMetadataTextSize];
extern char Meta_Reporter[kMetadataTextSize];
extern char Meta_Producer[kMetadataTextSize];
extern char Meta_Network1[kMetadataTextSize];
extern char Meta_Network2[kMetadataTextSize];
extern char Meta_Network3[kMetadataTextSize];
extern char Meta_GPS_X[kMetadataTextSize];
extern char Meta_GPS_Y[kMetadataTextSize];
extern char Meta_Encoder_IP[kMetadataTextSize];
extern char StreamInfoStr[kStreamInfoSize];  // /info

// ---- Picture geometry (see resolution.h) ----
// Written by the receive thread's metadata check and by AdjustRes when a
// movie is created on the decoder thread, read by the frame-stack thread's
// statistics and the decoder thread.
extern std::atomic<int32_t> W;
extern std::atomic<int32_t> H;
extern double FPS;
extern int isPAL;
// 1: 4:2:2, else 4:2:0. Written by the frame assembly when a stream changes
// it, read by the statistics of both reporting threads and the decoder thread.
extern std::atomic<int32_t> ColorSpace;
// 0: not sliced; else the slice count. Written by the receive thread's
// metadata check and the frame assembly, read by the decoder thread's hand-off.
extern std::atomic<int32_t> Enable2Slice;
extern int SliceW0, SliceW1, SliceW2, SliceW3, SliceW4, SliceW5, SliceW6, SliceW7;
extern int SliceH0, SliceH1, SliceH2, SliceH3, SliceH4, SliceH5, SliceH6, SliceH7;
extern int fW;  // the recording's own picture size (720 x 480 until one is opened)
extern int fH;

// ---- Video and audio output ----
extern int InputStandard;   // 0 NTSC, 1 PAL, 2 23.976, 4 24, 5 30, 6 50, 7 59.94, 8 60
extern int OutputStandard;  // the same codes
extern int OutputAuto;
extern int AutoFields;
extern int Fix1080i;
extern int Fix720p;
extern int InvertFields;
extern int FirstField;
extern int NPDELTA;
extern int NTSCJ;
extern int SECAM;
extern int SDI_ReverseFiledOrder;
extern int UseBlackMagic;
extern int DefaultWide;
extern int MirrorPrompter;
extern int AjaUseCh2;
extern int FullDuplex;
extern int AV_SyncAdjust;  // frames
extern int AV_TimingRefAdjust;
extern int AV_TimingRefAdjustH;
extern int AddVideoBuffer;  // frames
extern int EnableStandByImage;
extern int StandbyDelayTimeSec;
extern int EnableCCOutput;
extern int Enable24BitsAudio;
extern int SdiAudChannels;
extern int SMPTEcomp;
extern int SDI2_Mode;
extern int ShowTimer;
extern int ShowAudioLevel;
extern int EnableVANC;
extern int Enable10bitDither;
extern int is10bitsVideo;
extern int ResetAjaOnStart;
extern int UseOpenGL;
extern int EnableDX;
extern int Freeze;
extern int ForcePattern;  // -1 standby picture, 1 audio-only picture, 0 none
// Written by the frame assembly as the stream's audio arrives, read by the
// decoder thread and the movie writer.
extern std::atomic<int32_t> AudioSamplingRate;
extern int AudioLevelStatus[8];  // level meter, 0..255 per channel

}  // namespace zorl::receiver
