// The video output component: a queue of up to 20 picture slots between the
// decoder thread and a video device, paced by an output thread at the output
// frame rate. It repeats the last picture when the queue runs dry (and asks
// the transport to rebuffer), lets the decoder insert or drop frames to steer
// latency, converts frame rates, television standards and picture sizes on
// the way in, and carries closed-caption bytes and VANC words along.
//
// The base class has no device: OpenDevice fails, so Init never opens it and
// the component stays closed (FrameOut answers 1). Its fields nevertheless
// hold the values the decoder thread reads (see the constructor). A device
// subclass answers OpenDevice with success and overrides the device
// operations.
//
// Locking: Lock guards the queue, the flags, the clocks and the captions.
// WaitForSync and SendFrame2Device run outside it. When a caller needs the
// audio component's lock too, it takes that one first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

constexpr int kVideoSlots = 20;
// Side buffer of a slot: the VANC list (a 32-bit count, then up to 4095
// words) in the first kSlotVancListBytes, the packed form after it.
constexpr int kSlotVancListBytes = 16384;
constexpr int kSlotVancPackedBytes = 16384;
constexpr int kSlotSideBytes = kSlotVancListBytes + kSlotVancPackedBytes;
constexpr int kMaxVancWords = kSlotVancListBytes / 4 - 1;
constexpr int kCaptionBufferBytes = 1024;
// Largest queue depth that AddVideoBuffer can make.
constexpr int kMaxAddedVideoDepth = 17;
// Default depth, the setting "VideoMaxFramesInBuffer".
constexpr int kDefaultVideoDepth = 4;

// Standard conversion switches, decided by Init (1 = on).
extern int PAL2NTSC;
extern int NTSC2PAL;

// Frame rate of a frame-rate code (0 = 29.97, 1 = 25, 2 = 23.976025, 4 = 24,
// 5 = 30, 6 = 50, 7 = 59.94, 8 = 60); 0 for a code without a rate.
float FrameRateOfStandard(int code);

struct ConversionState;

class CVideoOutputComponent {
 public:
  CVideoOutputComponent();
  virtual ~CVideoOutputComponent();
  CVideoOutputComponent(const CVideoOutputComponent&) = delete;
  CVideoOutputComponent& operator=(const CVideoOutputComponent&) = delete;

  // 0 when open, 1 when OpenDevice fails, -1 when DevInitRes fails.
  virtual int Init(int width, int height, int pal, int colorSpace);
  // Device operations; the base's do nothing (OpenDevice fails).
  virtual int OpenDevice();
  virtual int DevInitRes();
  virtual int CloseDevice();
  virtual int WaitForSync();
  virtual int SendFrame2Device();
  virtual int CanScale(int width, int height);
  virtual int CanDoTestPattern(int pattern);
  virtual int DoTestPattern(int pattern);
  virtual void PoolAlloc();
  virtual void PoolRelease();

  // One decoded picture (planar 4:2:0, or 4:2:2 for ColorSpace 1) with its
  // stream time in ms and its VANC words. 1 when closed, else 0.
  int FrameOut(uint8_t* Y, uint8_t* U, uint8_t* V, int width, int height, uint32_t timestamp, int vancCount,
               const int* vanc);
  int VideoInsertDrop();
  int VideoDropFrame();
  int FeedLine21(const char* bytes, int count);
  void CleanupVideo();
  // Direct mode: reserves the next slot and returns its picture; waits for
  // room. Null when the component closes meanwhile.
  uint8_t* GetEmptyFramePtr();
  // Gives back a slot GetEmptyFramePtr reserved (frame: its picture, or a
  // point inside it) that will not be filled; the queue closes the gap.
  void ReturnEmptyFramePtr(uint8_t* frame);
  int Close();

  // Conversions on the way into the queue (they run on the caller's thread).
  int DirectFrameOut(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                     const int* vanc);
  int PAL_To_NTSC(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                  const int* vanc);
  int NTSC_To_PAL(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                  const int* vanc);
  int PAL_To_NTSC_720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                      const int* vanc);
  int NTSC_To_PAL_720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                      const int* vanc);
  int SD_To_HD720(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                  const int* vanc);
  int SD_To_HD1080(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                   const int* vanc);
  int HD720_To_HD1080(uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vancCount,
                      const int* vanc);

  // The output thread's loop (run by MainVideoOutThread).
  void VideoOutThread();
  // One output tick after the device's sync: the queue step of the output
  // thread, callable by a test that drives the ticks itself.
  void OutputTick();

  // Seeds the generator that decides cadence ties.
  void SeedTies(uint32_t seed) { TieRandom.seed(seed); }

  void EnterLock() { EnterCriticalSection(&Lock); }
  void LeaveLock() { LeaveCriticalSection(&Lock); }

  // Slot n's VANC list (count, then words) and packed form.
  static int32_t* VancList(uint8_t* side) { return reinterpret_cast<int32_t*>(side); }
  static uint32_t* VancPacked(uint8_t* side) { return reinterpret_cast<uint32_t*>(side + kSlotVancListBytes); }

  int32_t SingleImageSize = 0;
  int32_t LumaSize = 0;
  int32_t ChromaSize = 0;
  int32_t ColorSpace = 0;
  double TailTime = 0;    // s
  double OutputTime = 0;  // s
  int32_t VideoMaxFramesInBuffer = kDefaultVideoDepth;
  int32_t Frames_Ready = 0;
  int32_t Prebuffering = 1;
  int32_t UnderflowReported = 0;
  int32_t IsOpen = 0;
  int32_t FramesSent = 0;
  uint8_t* SlotBlock[kVideoSlots] = {};
  uint8_t* SlotFrame[kVideoSlots] = {};
  int32_t SlotWidth[kVideoSlots] = {};
  int32_t SlotHeight[kVideoSlots] = {};
  int32_t SlotFilling[kVideoSlots] = {};
  int32_t SlotRepeat[kVideoSlots] = {};
  uint8_t* SlotSide[kVideoSlots] = {};
  // Stream time (ms) of the slot's picture, for the device; moves with it.
  uint32_t SlotTime[kVideoSlots] = {};
  CRITICAL_SECTION Lock = nullptr;
  HANDLE SlotFreedEvent = nullptr;
  HANDLE DeviceEvent = nullptr;
  int32_t SourceWidth = 0;
  int32_t SourceHeight = 0;
  int32_t iW = 0;
  int32_t iH = 0;
  int32_t mW = 0;
  int32_t mH = 0;
  int32_t PALOutput = 0;
  float OutputFps = 25;
  float InputFps = 25;
  int32_t Direct422Mode = 0;
  std::atomic<int32_t> QuitThread{0};
  std::atomic<int32_t> ThreadRunning{0};
  int32_t SlotExtraBytes = 0;
  int32_t CaptionCount = 0;
  int32_t DeviceLatencyFrames = 1;
  int32_t VANC_lines = 0;
  int32_t DevicePitch = 0;
  int32_t OutputStartTime = 0;  // ms
  uint8_t CaptionBuffer[kCaptionBufferBytes] = {};
  int32_t FieldToggle = 0;
  int32_t SkipRepeatSend = 0;
  uint8_t FirstConversion = 1;

  // Where the queue fill and depth are mirrored for readers outside the
  // component's lock (the transport's recording playback); null: nowhere.
  void PublishQueueTo(std::atomic<int32_t>* framesReady, std::atomic<int32_t>* depth);

  // Pictures handed to FrameOut and pictures that reached DirectFrameOut.
  int32_t FramesIn = 0;
  int32_t FramesOut = 0;

 protected:
  // Conversion state: buffers, cadence counters, field pairing.
  std::unique_ptr<ConversionState> Conv;
  std::mt19937 TieRandom{1};
  // 1 while the tick being sent repeats the last picture (queue empty).
  int32_t RepeatTick = 0;

 private:
  friend struct ConversionAccess;
  HANDLE OutputThread = nullptr;
  std::atomic<int32_t>* PublishedFramesReady = nullptr;
  std::atomic<int32_t>* PublishedDepth = nullptr;
  // Under the lock, after the queue changed.
  void PublishQueue();
  // Moves slot k to the end of the slots (it keeps its buffers and fields,
  // no longer filling); the later ones close up; one frame less is ready.
  void MoveSlotToEnd(int k);
  void TakeHeadOff();
  void UnderflowStep();
  void FreeSlots();
  void BlankSlot(int n);
  bool WaitForRoom(int needed);
  // Sets the fields a never-initialised component is read with.
  void SetClosedDefaults();
  void ChooseOutputFormat();
  // Room a slot needs for the largest picture routed to it.
  void SizeSlots();
  // Copies or scales one picture into slot n (under the lock).
  void PutPictureInSlot(int n, uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp);
  bool CoinForTie();
  int FrameCadencePAL(int which, uint8_t* Y, uint8_t* U, uint8_t* V, int w, int h, uint32_t timestamp, int vc,
                      const int* vanc);
};

// Writes one output field into the building frame b (spare frame s) from
// input field `field` and returns its parity; counter advances one NTSC
// field. done is set when the odd field waits in the spare frame.
int Out_NTSC_Field(int& counter, int field, int& done, int w, int lines, int is422, uint8_t* inY, uint8_t* inU,
                   uint8_t* inV, uint8_t* bY, uint8_t* bU, uint8_t* bV, uint8_t* sY, uint8_t* sU, uint8_t* sV);

// The output thread's entry: runs VideoOutThread on the component.
DWORD MainVideoOutThread(void* component);

// Packs VANC words (10-bit values) three to a 32-bit word for the device.
// destinationWords bounds the destination; packedWords, when given, receives
// the 32-bit words used (the highest position written + 1). Returns 0.
int OutputVANC(uint32_t* destination, int destinationWords, int count, const int* words, int* packedWords = nullptr);

}  // namespace zorl::receiver
