// Image Compression Manager records and calls that image codec components
// use: the image description with its extensions, pixel maps, compress and
// decompress parameters, capabilities, the per-frame decompress record, the
// progress procedure, and one calling wrapper per image codec selector.
//
// The image description (86 bytes) and the codec information (72 bytes) are
// stored formats and packed on 2-byte boundaries; the parameter records live
// only in memory and keep their natural alignment. Where a record hands over
// a buffer, it also carries the buffer's byte count
// (bufferSize, dataSize) so components can bound their reads and writes.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"
#include "Platform/component/dialogs.h"

using CodecType = OSType;

constexpr OSErr codecExtensionNotFoundErr = -8960;
// What a decompressor answers when it draws nothing.
constexpr OSErr codecUnimpErr = -8962;     // a destination it cannot produce
constexpr OSErr codecSizeErr = -8963;      // a description it cannot serve
constexpr OSErr codecBadDataErr = -8969;   // a sample it cannot draw
constexpr OSErr codecCantWhenErr = -8974;  // not set up yet: Preflight again with a sample
// This layer's own: the sample was drawn, but its picture is smaller than
// the description, so part of the described picture was not drawn (the
// record's coded size says what the sample holds).
constexpr OSErr codecPartDrawnErr = -8992;

struct Rect {
  int16_t top, left, bottom, right;
};

#pragma pack(push, 2)

// 86 bytes; extensions follow it inside the handle, each a big-endian size
// (8 + data), a big-endian type and the data, and idSize counts them all.
struct ImageDescription {
  int32_t idSize;
  CodecType cType;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revisionLevel;
  OSType vendor;
  uint32_t temporalQuality;
  uint32_t spatialQuality;
  int16_t width;
  int16_t height;
  Fixed hRes;
  Fixed vRes;
  int32_t dataSize;
  int16_t frameCount;
  unsigned char name[32];
  int16_t depth;
  int16_t clutID;
};
static_assert(sizeof(ImageDescription) == 86);
#pragma pack(pop)
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;
using SampleDescriptionHandle = ImageDescription**;  // the fields every sample description shares come first

// Row bytes: the low 14 bits count bytes, the top two bits are flags.
struct PixMap {
  Ptr baseAddr;
  int16_t rowBytes;
  Rect bounds;
  int16_t pmVersion;
  int16_t packType;
  int32_t packSize;
  Fixed hRes;
  Fixed vRes;
  int16_t pixelType;
  int16_t pixelSize;
  int16_t cmpCount;
  int16_t cmpSize;
  OSType pixelFormat;
  Fixed gammaLevel;  // 0: the pixel map carries no gamma
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

struct CodecCapabilities {
  int32_t flags;
  int16_t wantedPixelSize;
  int16_t extendWidth;
  int16_t extendHeight;
  int16_t bandMin;
  int16_t bandInc;
  int16_t pad;
  uint32_t time;
};

using ICMProgressUPP = OSErr (*)(int16_t message, Fixed percentDone, long refcon);
struct ICMProgressProcRecord {
  ICMProgressUPP progressProc;
  long progressRefCon;
};

struct DataRateParams {
  int32_t dataRate;      // bytes per second
  int32_t dataOverrun;
  int32_t frameDuration; // milliseconds
  int32_t keyFrameRate;
  uint16_t minSpatialQuality;
  uint16_t minTemporalQuality;
};

struct CodecCompressParams {
  ImageDescriptionHandle imageDescription;
  Ptr data;
  int32_t bufferSize;  // bytes the data buffer holds
  int32_t conditionFlags;
  CodecCapabilities* capabilities;
  ICMProgressProcRecord progressProcRecord;
  PixMap srcPixMap;
  PixMap prevPixMap;
  uint32_t spatialQuality;
  uint32_t temporalQuality;
  Fixed similarity;
  DataRateParams* dataRateParams;
  OSType wantedSourcePixelType;
};

struct CodecDecompressParams {
  ImageDescriptionHandle imageDescription;
  Ptr data;
  int32_t bufferSize;  // bytes at data
  int32_t conditionFlags;
  CodecCapabilities* capabilities;
  ICMProgressProcRecord progressProcRecord;
  PixMap dstPixMap;
  Rect srcRect;
  OSType** wantedDestinationPixelTypes;  // handle to a 0-ended list
};

struct ImageSubCodecDecompressCapabilities {
  int32_t recordSize;
  int32_t decompressRecordSize;
  Boolean canAsync;
};

// Per-frame record of a band: where to draw and what to decode.
struct ImageSubCodecDecompressRecord {
  Ptr baseAddr;
  int32_t rowBytes;
  Ptr codecData;
  int32_t dataSize;  // bytes at codecData
  void* userDecompressRecord;
  // Set by DrawBand once it has read the sample: the size of the picture
  // the sample codes (0 until then).
  int32_t codedWidth;
  int32_t codedHeight;
};

#pragma pack(push, 2)
// The 'cdci' resource, 72 bytes.
struct CodecInfo {
  unsigned char typeName[32];
  int16_t version;
  int16_t revisionLevel;
  int32_t vendor;
  int32_t decompressFlags;
  int32_t compressFlags;
  int32_t formatFlags;
  uint8_t compressionAccuracy;
  uint8_t decompressionAccuracy;
  uint16_t compressionSpeed;
  uint16_t decompressionSpeed;
  uint8_t compressionLevel;
  uint8_t resvd;
  int16_t minimumHeight;
  int16_t minimumWidth;
  int16_t decompressPipelineLatency;
  int16_t compressPipelineLatency;
  int32_t privateData;
};
static_assert(sizeof(CodecInfo) == 72);

#pragma pack(pop)

// ---- Image description extensions ----
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType);
// Extension number `index` (from 1) of that type, as a new handle.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index);
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count);
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, long idType, long index);

// ---- Pixel maps ----
long QTGetPixMapPtrRowBytes(PixMapPtr pm);  // without the flag bits
OSErr QTSetPixMapPtrRowBytes(PixMapPtr pm, long rowBytes);
Fixed QTGetPixMapPtrGammaLevel(PixMapPtr pm);
OSErr QTSetPixMapPtrGammaLevel(PixMapPtr pm, Fixed gammaLevel);

// ---- Image codec selectors ----
namespace kImageCodecSelect {
constexpr int16_t GetCodecInfo = 0x000;
constexpr int16_t GetCompressionTime = 0x001;
constexpr int16_t GetMaxCompressionSize = 0x002;
constexpr int16_t PreCompress = 0x003;
constexpr int16_t BandCompress = 0x004;
constexpr int16_t PreDecompress = 0x005;
constexpr int16_t GetCompressedImageSize = 0x008;
constexpr int16_t RequestSettings = 0x00B;
constexpr int16_t GetSettings = 0x00C;
constexpr int16_t SetSettings = 0x00D;
constexpr int16_t RequestGammaLevel = 0x028;
constexpr int16_t GetSourceDataGammaLevel = 0x029;
constexpr int16_t Preflight = 0x200;
constexpr int16_t Initialize = 0x201;
constexpr int16_t BeginBand = 0x202;
constexpr int16_t DrawBand = 0x203;
constexpr int16_t EndBand = 0x204;
constexpr int16_t QueueStarting = 0x205;
constexpr int16_t QueueStopping = 0x206;
}  // namespace kImageCodecSelect

ComponentResult ImageCodecGetCodecInfo(ComponentInstance ci, CodecInfo* info);
ComponentResult ImageCodecGetCompressionTime(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                             int16_t depth, uint32_t* spatialQuality, uint32_t* temporalQuality,
                                             uint32_t* time);
ComponentResult ImageCodecGetMaxCompressionSize(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                                int16_t depth, uint32_t quality, long* size);
ComponentResult ImageCodecPreCompress(ComponentInstance ci, CodecCompressParams* params);
ComponentResult ImageCodecBandCompress(ComponentInstance ci, CodecCompressParams* params);
ComponentResult ImageCodecGetCompressedImageSize(ComponentInstance ci, ImageDescriptionHandle desc, Ptr data,
                                                 long bufferSize, void* dataProc, long* dataSize);
ComponentResult ImageCodecRequestSettings(ComponentInstance ci, Handle settings, Rect* rp,
                                          ModalFilterUPP filterProc);
ComponentResult ImageCodecGetSettings(ComponentInstance ci, Handle settings);
ComponentResult ImageCodecSetSettings(ComponentInstance ci, Handle settings);
ComponentResult ImageCodecRequestGammaLevel(ComponentInstance ci, Fixed srcGammaLevel, Fixed dstGammaLevel,
                                            long* codecCanMatch);
ComponentResult ImageCodecGetSourceDataGammaLevel(ComponentInstance ci, Fixed* sourceDataGammaLevel);
ComponentResult ImageCodecPreflight(ComponentInstance ci, CodecDecompressParams* params);
ComponentResult ImageCodecInitialize(ComponentInstance ci, ImageSubCodecDecompressCapabilities* cap);
ComponentResult ImageCodecBeginBand(ComponentInstance ci, CodecDecompressParams* params,
                                    ImageSubCodecDecompressRecord* drp, long flags);
ComponentResult ImageCodecDrawBand(ComponentInstance ci, ImageSubCodecDecompressRecord* drp);
ComponentResult ImageCodecEndBand(ComponentInstance ci, ImageSubCodecDecompressRecord* drp, OSErr result,
                                  long flags);
ComponentResult ImageCodecQueueStarting(ComponentInstance ci);
ComponentResult ImageCodecQueueStopping(ComponentInstance ci);
