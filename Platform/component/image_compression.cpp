/*
 * Edits the extensions stored behind an image description, reads and writes pixel map fields, and
 * forwards codec calls to component instances. Extensions form a run of atoms after the fixed
 * record, each with a big-endian size and type followed by its data, and idSize marks where the
 * run ends. The get, count and remove calls share one walk that checks each atom before stepping
 * over it, while adding appends at idSize. The codec wrappers keep no state and return what the
 * component answers.
 */
#include "Platform/component/image_compression.h"

#include <cstring>

#include "Platform/component/component_call.h"
#include "Platform/mac/memory_manager.h"

namespace {

constexpr long kDescriptionBytes = long(sizeof(ImageDescription));
constexpr long kAtomHeader = 8;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// bytes 0, 0, 1, 4 read as 260.
uint32_t ReadBig32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void WriteBig32(char* p, uint32_t v) {
  p[0] = char(v >> 24);
  p[1] = char(v >> 16);
  p[2] = char(v >> 8);
  p[3] = char(v);
}

// The bytes of a description that hold extensions: from the end of the fixed
// record to idSize, never beyond the handle. False when the record is short.
bool ExtensionArea(ImageDescriptionHandle desc, long* end) {
  if (!desc || !*desc) return false;
  const long handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (handleSize < kDescriptionBytes) return false;
  const long idSize = (*desc)->idSize;
  if (idSize < kDescriptionBytes || idSize > handleSize) return false;
  *end = idSize;
  return true;
}

struct Atom {
  long offset;  // of its header
  long size;    // header included
};

// Finds extension `index` (from 1) of a type; index 0 counts them instead.
// A malformed atom ends the walk with paramErr.
OSErr FindExtension(ImageDescriptionHandle desc, uint32_t type, long index, Atom* found, long* count) {
  // With a positive index, found must not be null. A match is returned at once, so damage in later
  // atoms goes unnoticed; a count has to walk the whole run and fails on it, leaving count
  // unwritten.
  long end;
  if (!ExtensionArea(desc, &end)) return paramErr;
  const char* base = reinterpret_cast<const char*>(*desc);
  long n = 0;
  for (long at = kDescriptionBytes; at < end;) {
    // Leftover bytes too few for a header make the run malformed.
    if (end - at < kAtomHeader) return paramErr;
    const uint32_t size = ReadBig32(base + at);
    // A size below 8 could stop the walk from advancing, and one beyond the remaining bytes would
    // take it out of the description.
    if (size < uint32_t(kAtomHeader) || size > uint32_t(end - at)) return paramErr;
    if (ReadBig32(base + at + 4) == type) {
      ++n;
      if (index > 0 && n == index) {
        *found = Atom{at, long(size)};
        return noErr;
      }
    }
    at += long(size);
  }
  if (count) *count = n;
  // When counting, finding no atom of the type is a success with count 0.
  return index > 0 ? codecExtensionNotFoundErr : noErr;
}

}  // namespace

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType) {
  long end;
  if (!extension || !*extension || !ExtensionArea(desc, &end)) return paramErr;
  const long dataSize = GetHandleSize(extension);
  // The new atom takes 8 header bytes plus the data: with idSize 100 and 12 bytes of data, its
  // size field is 20 and the new idSize is 120.
  const long newEnd = end + kAtomHeader + dataSize;
  // idSize is stored as a 32-bit signed number, so a larger total could not be recorded.
  if (newEnd > INT32_MAX) return paramErr;
  Handle h = reinterpret_cast<Handle>(desc);
  const long oldHandleSize = GetHandleSize(h);
  // Bytes past idSize are not part of the description; the atom goes at idSize.
  SetHandleSize(h, newEnd > oldHandleSize ? newEnd : oldHandleSize);
  // On failure idSize has not been touched yet, so the description still ends where it did.
  if (MemError() != noErr) return MemError();
  // Taken from *h only after the resize, because growing a handle can move its block.
  char* at = *h + end;
  // The stored size includes the header, as FindExtension expects.
  WriteBig32(at, uint32_t(kAtomHeader + dataSize));
  WriteBig32(at + 4, uint32_t(idType));
  std::memcpy(at + kAtomHeader, *extension, size_t(dataSize));
  (*desc)->idSize = int32_t(newEnd);
  return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index) {
  if (!extension) return paramErr;
  *extension = nullptr;
  // An index of 0 would make FindExtension count instead of find, leaving the atom unset.
  if (index < 1) return paramErr;
  Atom atom{};
  const OSErr err = FindExtension(desc, uint32_t(idType), index, &atom, nullptr);
  if (err != noErr) return err;
  // Only the data is returned, without the header, in a new handle that the caller owns. The atom
  // is held as an offset, so it stays usable even if this allocation moves the description's
  // block.
  Handle h = NewHandle(atom.size - kAtomHeader);
  if (!h) return MemError();
  std::memcpy(*h, reinterpret_cast<const char*>(*desc) + atom.offset + kAtomHeader, size_t(atom.size - kAtomHeader));
  *extension = h;
  return noErr;
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count) {
  if (!count) return paramErr;
  *count = 0;
  // Index 0 selects counting, which needs no found atom. On a malformed description the count
  // stays 0 and the result is paramErr.
  return FindExtension(desc, uint32_t(idType), 0, nullptr, count);
}

// Later extensions of the same type move down by one index. To remove all of them, pass index 1
// repeatedly until codecExtensionNotFoundErr comes back.
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, long idType, long index) {
  if (index < 1) return paramErr;
  Atom atom{};
  const OSErr err = FindExtension(desc, uint32_t(idType), index, &atom, nullptr);
  if (err != noErr) return err;
  Handle h = reinterpret_cast<Handle>(desc);
  const long handleSize = GetHandleSize(h);
  // Moves everything behind the atom, including bytes past idSize, and the ranges may overlap,
  // hence memmove. With a 150-byte handle and a 20-byte atom at offset 100, the 30 bytes from 120
  // move to 100 and the handle shrinks to 130.
  std::memmove(*h + atom.offset, *h + atom.offset + atom.size, size_t(handleSize - atom.offset - atom.size));
  (*desc)->idSize -= int32_t(atom.size);
  // Must come after the move; shrinking first would cut off the tail that still has to be shifted.
  SetHandleSize(h, handleSize - atom.size);
  return MemError();
}

// The top two bits of rowBytes are flags and are masked off: 0x8500 gives 0x0500, or 1280 bytes
// per row.
long QTGetPixMapPtrRowBytes(PixMapPtr pm) { return pm ? long(pm->rowBytes & 0x3FFF) : 0; }

OSErr QTSetPixMapPtrRowBytes(PixMapPtr pm, long rowBytes) {
  if (!pm || rowBytes < 0 || rowBytes > 0x3FFF) return paramErr;
  // Keeps the two flag bits and replaces only the lower 14, so setting 1280 on a map that has the
  // top bit set stores 0x8500. The range check above ensures that the new value cannot spill into
  // the flags.
  pm->rowBytes = int16_t((pm->rowBytes & 0xC000) | rowBytes);
  return noErr;
}

// A null map gives 0, which cannot be told apart from a stored level of 0.
Fixed QTGetPixMapPtrGammaLevel(PixMapPtr pm) { return pm ? pm->gammaLevel : 0; }

OSErr QTSetPixMapPtrGammaLevel(PixMapPtr pm, Fixed gammaLevel) {
  if (!pm) return paramErr;
  pm->gammaLevel = gammaLevel;
  return noErr;
}

using zorl::platform::CallComponentSelector;
namespace sel = kImageCodecSelect;

// This and the wrappers below pair one selector with its arguments. Handlers read parameters by
// position, so the order given here has to match the order the handler expects; the instance is
// not one of the parameters.
ComponentResult ImageCodecGetCodecInfo(ComponentInstance ci, CodecInfo* info) {
  return CallComponentSelector(ci, sel::GetCodecInfo, info);
}
ComponentResult ImageCodecGetCompressionTime(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                             int16_t depth, uint32_t* spatialQuality, uint32_t* temporalQuality,
                                             uint32_t* time) {
  // The three results come back through pointers, so these must stay valid for the length of the
  // call.
  return CallComponentSelector(ci, sel::GetCompressionTime, src, srcRect, depth, spatialQuality, temporalQuality,
                               time);
}
ComponentResult ImageCodecGetMaxCompressionSize(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                                int16_t depth, uint32_t quality, long* size) {
  return CallComponentSelector(ci, sel::GetMaxCompressionSize, src, srcRect, depth, quality, size);
}
ComponentResult ImageCodecPreCompress(ComponentInstance ci, CodecCompressParams* params) {
  return CallComponentSelector(ci, sel::PreCompress, params);
}
ComponentResult ImageCodecBandCompress(ComponentInstance ci, CodecCompressParams* params) {
  return CallComponentSelector(ci, sel::BandCompress, params);
}
ComponentResult ImageCodecGetCompressedImageSize(ComponentInstance ci, ImageDescriptionHandle desc, Ptr data,
                                                 long bufferSize, void* dataProc, long* dataSize) {
  return CallComponentSelector(ci, sel::GetCompressedImageSize, desc, data, bufferSize, dataProc, dataSize);
}
ComponentResult ImageCodecRequestSettings(ComponentInstance ci, Handle settings, Rect* rp,
                                          ModalFilterUPP filterProc) {
  return CallComponentSelector(ci, sel::RequestSettings, settings, rp, filterProc);
}
ComponentResult ImageCodecGetSettings(ComponentInstance ci, Handle settings) {
  return CallComponentSelector(ci, sel::GetSettings, settings);
}
ComponentResult ImageCodecSetSettings(ComponentInstance ci, Handle settings) {
  return CallComponentSelector(ci, sel::SetSettings, settings);
}
ComponentResult ImageCodecRequestGammaLevel(ComponentInstance ci, Fixed srcGammaLevel, Fixed dstGammaLevel,
                                            long* codecCanMatch) {
  return CallComponentSelector(ci, sel::RequestGammaLevel, srcGammaLevel, dstGammaLevel, codecCanMatch);
}
ComponentResult ImageCodecGetSourceDataGammaLevel(ComponentInstance ci, Fixed* sourceDataGammaLevel) {
  return CallComponentSelector(ci, sel::GetSourceDataGammaLevel, sourceDataGammaLevel);
}
// Nothing here enforces an order among the decompression calls; issuing them in the sequence the
// codec expects is up to the caller.
ComponentResult ImageCodecPreflight(ComponentInstance ci, CodecDecompressParams* params) {
  return CallComponentSelector(ci, sel::Preflight, params);
}
ComponentResult ImageCodecInitialize(ComponentInstance ci, ImageSubCodecDecompressCapabilities* cap) {
  return CallComponentSelector(ci, sel::Initialize, cap);
}
ComponentResult ImageCodecBeginBand(ComponentInstance ci, CodecDecompressParams* params,
                                    ImageSubCodecDecompressRecord* drp, long flags) {
  return CallComponentSelector(ci, sel::BeginBand, params, drp, flags);
}
ComponentResult ImageCodecDrawBand(ComponentInstance ci, ImageSubCodecDecompressRecord* drp) {
  return CallComponentSelector(ci, sel::DrawBand, drp);
}
// The result passed in is the caller's outcome for the band, while the return value is the
// component's own answer to this call.
ComponentResult ImageCodecEndBand(ComponentInstance ci, ImageSubCodecDecompressRecord* drp, OSErr result,
                                  long flags) {
  return CallComponentSelector(ci, sel::EndBand, drp, result, flags);
}
ComponentResult ImageCodecQueueStarting(ComponentInstance ci) {
  return CallComponentSelector(ci, sel::QueueStarting);
}
ComponentResult ImageCodecQueueStopping(ComponentInstance ci) {
  return CallComponentSelector(ci, sel::QueueStopping);
}
