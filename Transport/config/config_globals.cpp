// Storage of the configuration globals, in their state at program start.
#include "Transport/config/config_globals.h"

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// MemoryMux, which guards the geometry settings too, is the transport's
// (Transport/codec_memory_lock.cpp).

char sfile_name[kPathTextSize] = "";
// The size counts the terminating zero, so there is room for 1023 bytes of path; the empty literal
// sets the whole array to zeros.
char t_file_name[kPathTextSize] = "";
char* file_name = nullptr;
const char* FilePlaybackPath = "playname.txt";
FILE* raw_file = nullptr;
int EnableTranscoder = 0;
int UseOrgSize = 0;
int Transcoder_WaitForIFRAME = 0;
int Transcoder_Max_Frames = -1;
int Transcoder_SkipFrames = 0;
int WasPlayer = 0;

// By the codes in the header this start value selects T1/E1, and the next two make that T1 and
// UDP; a run over IP needs 0 stored here first.
int NetworkTransport = 1;
int E1_transport = 0;
int isTCP = 0;
// The atomic constructors are constexpr, so these values are in place before any code runs,
// whatever the order in which other files' globals are constructed.
std::atomic<int32_t> EnableMulticastIP{0};
std::atomic<int32_t> EnableReliableIP{0};
char MulticastIP[kAddressTextSize] = "";
char ReliableIP[kAddressTextSize] = "";
char SecondIP[kAddressTextSize] = "";
int TargetPort = 1770;
char PC_IP[kPathTextSize] = "";
std::atomic<int32_t> STREAM_TIMEOUT{15000};
std::atomic<int32_t> NETWORK_JITTER{5};
std::atomic<int32_t> NETWORK_JITTER2{5};
std::atomic<int32_t> AUTOJITTER{0};
std::atomic<int32_t> AUTOJITTER_TIME_LEFT{0};
std::atomic<int32_t> AUTOJITTER_DELAYED{0};
std::atomic<uint32_t> AUTOJITTER_START_TIME{0};
std::atomic<int32_t> AUTOJITTERTIMEOUT{10};
int EnableRebufferOnUnderflow = 0;
std::atomic<int32_t> EnableLatencyControl{1};
std::atomic<int32_t> NeedRebuffer{1};
std::atomic<uint32_t> BYTES_PREBUFFER{1};
int DaisyChain = 0;
int Tag_VR = 0;
int VRMode = 0;

char Server_IP[kPathTextSize] = "";
int Server_Port = 0;
char Server_Reporter[kPathTextSize] = "";
char Server_Network1[kPathTextSize] = "";
char Server_Network2[kPathTextSize] = "";
char Server_Network3[kPathTextSize] = "";
char Server_Login[kPathTextSize] = "";
char Server_Password[kPathTextSize] = "";
char Server_proto[kPathTextSize] = "";
char Server_ACK_TO[kPathTextSize] = "";
char Server_SND_TO[kPathTextSize] = "";
char Server_MPUDP_CWND[kPathTextSize] = "";
char Server_MPUDP_CWND_MIN[kPathTextSize] = "";
char Server_MPUDP_CWND_MAX[kPathTextSize] = "";
char Server_MPUDP_packetsize[kPathTextSize] = "";
char Server_fid[kPathTextSize] = "";

char Meta_Slug[kMetadataTextSize] = "";
char Meta_Location[kMetadataTextSize] = "";
char Meta_Connectivity[kMetadataTextSize] = "";
char Meta_Reporter[kMetadataTextSize] = "";
char Meta_Producer[kMetadataTextSize] = "";
char Meta_Network1[kMetadataTextSize] = "";
char Meta_Network2[kMetadataTextSize] = "";
char Meta_Network3[kMetadataTextSize] = "";
char Meta_GPS_X[kMetadataTextSize] = "";
char Meta_GPS_Y[kMetadataTextSize] = "";
char Meta_Encoder_IP[kMetadataTextSize] = "";
char StreamInfoStr[kStreamInfoSize] = "";

// Each of the two is atomic only by itself: a thread that reads W and then H without a lock can
// pair a new width with an old height.
std::atomic<int32_t> W{720};
std::atomic<int32_t> H{480};
// A plain double, unlike W and H, so a write must not overlap a read on another thread.
double FPS = 29.97;
int isPAL = 0;
// CheckStreamGeometry compares this with the chroma of each complete picture: while it is 0, a
// 4:2:2 picture stores 1 here and in the settings and requests a restart.
std::atomic<int32_t> ColorSpace{0};
// While this is 0, video whose payload type names 4 slices makes CheckStreamGeometry store 4 here
// and request a restart.
std::atomic<int32_t> Enable2Slice{0};
int SliceW0 = 0, SliceW1 = 0, SliceW2 = 0, SliceW3 = 0, SliceW4 = 0, SliceW5 = 0, SliceW6 = 0, SliceW7 = 0;
int SliceH0 = 0, SliceH1 = 0, SliceH2 = 0, SliceH3 = 0, SliceH4 = 0, SliceH5 = 0, SliceH6 = 0, SliceH7 = 0;
int fW = 720;
int fH = 480;

int InputStandard = 0;
int OutputStandard = 0;
int OutputAuto = 1;
int AutoFields = 1;
int Fix1080i = 0;
int Fix720p = 0;
int InvertFields = 2;
int FirstField = 0;
int NPDELTA = 0;
int NTSCJ = 0;
int SECAM = 0;
int SDI_ReverseFiledOrder = 0;
int UseBlackMagic = 0;
int DefaultWide = 0;
int MirrorPrompter = 0;
int AjaUseCh2 = 0;
int FullDuplex = 0;
int AV_SyncAdjust = 0;
int AV_TimingRefAdjust = 0;
int AV_TimingRefAdjustH = 0;
int AddVideoBuffer = 0;
int EnableStandByImage = 1;
int StandbyDelayTimeSec = 10;
int EnableCCOutput = 1;
int Enable24BitsAudio = 1;
int SdiAudChannels = 8;
int SMPTEcomp = 0;
int SDI2_Mode = 0;
int ShowTimer = 0;
int ShowAudioLevel = 0;
int EnableVANC = 0;
int Enable10bitDither = 0;
int is10bitsVideo = 0;
int ResetAjaOnStart = 1;
int UseOpenGL = 1;
int EnableDX = 0;
int Freeze = 0;
int ForcePattern = 0;
// ProcessNextPacket overwrites this at each audio packet with 48000 or 44100, chosen by the
// payload type, so the start value lasts at most until sound arrives.
std::atomic<int32_t> AudioSamplingRate{48000};
int AudioLevelStatus[8] = {};

}  // namespace zorl::receiver
