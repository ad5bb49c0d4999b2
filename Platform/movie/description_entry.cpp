/*
 * Turns host-order image and sound description records into big-endian entries. Each entry
 * function checks the record first, copies as many bytes as the record declares, then rewrites the
 * listed fields over the copy, so bytes outside the tables pass through unchanged. The data
 * reference index is set last because the table loop writes that field too. A refused record
 * leaves the entry untouched.
 */
#include "Platform/movie/description_entry.h"

#include <cstddef>
#include <cstring>

#include "Platform/movie/movie_toolbox.h"
#include "Platform/movie/sample_descriptions.h"

namespace zorl::platform {

namespace {

// Copies the bytes out because the record may not be aligned for T. There is no bounds check here:
// callers first make sure that the field lies within the record.
template <typename T>
T ReadField(std::span<const uint8_t> record, size_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof(T));
  return value;
}

// Rewrites a host-order field of `width` bytes at `offset` in big-endian.
void StoreBigEndian(std::vector<uint8_t>& out, std::span<const uint8_t> record, size_t offset,
                    size_t width) {
  uint64_t value = 0;
  if (width == 2) value = ReadField<uint16_t>(record, offset);
  if (width == 4) value = ReadField<uint32_t>(record, offset);
  // Takes the high byte first, whatever the host's byte order: for width 2 and value 0x0102 the
  // shifts are 8 and 0, which store 01 then 02.
  for (size_t i = 0; i < width; ++i) out[offset + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

struct Field {
  size_t offset;
  size_t width;
};

// Fields of the common header, then the media-specific ones; name and
// reserved bytes are copied as they stand.
constexpr Field kImageFields[] = {
    {offsetof(ImageDescription, idSize), 4},
    {offsetof(ImageDescription, cType), 4},
    {offsetof(ImageDescription, resvd1), 4},
    {offsetof(ImageDescription, resvd2), 2},
    {offsetof(ImageDescription, dataRefIndex), 2},
    {offsetof(ImageDescription, version), 2},
    {offsetof(ImageDescription, revisionLevel), 2},
    {offsetof(ImageDescription, vendor), 4},
    {offsetof(ImageDescription, temporalQuality), 4},
    {offsetof(ImageDescription, spatialQuality), 4},
    {offsetof(ImageDescription, width), 2},
    {offsetof(ImageDescription, height), 2},
    {offsetof(ImageDescription, hRes), 4},
    {offsetof(ImageDescription, vRes), 4},
    {offsetof(ImageDescription, dataSize), 4},
    {offsetof(ImageDescription, frameCount), 2},
    {offsetof(ImageDescription, depth), 2},
    {offsetof(ImageDescription, clutID), 2},
};

constexpr Field kSoundFields[] = {
    {offsetof(SoundDescription, descSize), 4},
    {offsetof(SoundDescription, dataFormat), 4},
    {offsetof(SoundDescription, resvd1), 4},
    {offsetof(SoundDescription, resvd2), 2},
    {offsetof(SoundDescription, dataRefIndex), 2},
    {offsetof(SoundDescription, version), 2},
    {offsetof(SoundDescription, revlevel), 2},
    {offsetof(SoundDescription, vendor), 4},
    {offsetof(SoundDescription, numChannels), 2},
    {offsetof(SoundDescription, sampleSize), 2},
    {offsetof(SoundDescription, compressionID), 2},
    {offsetof(SoundDescription, packetSize), 2},
    {offsetof(SoundDescription, sampleRate), 4},
};

// Kept apart from the common fields because a version 0 record may end before these.
constexpr Field kSoundV1Fields[] = {
    {offsetof(SoundDescriptionV1, samplesPerPacket), 4},
    {offsetof(SoundDescriptionV1, bytesPerPacket), 4},
    {offsetof(SoundDescriptionV1, bytesPerFrame), 4},
    {offsetof(SoundDescriptionV1, bytesPerSample), 4},
};

// Writes 1 as a big-endian 16-bit number, whatever index the record held.
void SetDataReferenceIndex(std::vector<uint8_t>& out) {
  out[offsetof(SampleDescription, dataRefIndex)] = 0;
  out[offsetof(SampleDescription, dataRefIndex) + 1] = 1;
}

}  // namespace

OSErr ImageDescriptionEntry(std::span<const uint8_t> record, DescriptionEntry& entry) {
  if (record.size() < sizeof(ImageDescription)) return badImageDescription;
  const int32_t size = ReadField<int32_t>(record, offsetof(ImageDescription, idSize));
  // The declared size must cover the struct and stay within the span, since it sets how much is
  // copied. The signed comparison comes first, so a negative size is refused before the cast to
  // size_t could make it huge.
  if (size < int32_t(sizeof(ImageDescription)) || size_t(size) > record.size()) return badImageDescription;
  if (ReadField<uint32_t>(record, offsetof(ImageDescription, cType)) == 0) return badImageDescription;
  entry.bytes.assign(record.begin(), record.begin() + size);
  for (const Field& f : kImageFields) StoreBigEndian(entry.bytes, record, f.offset, f.width);
  SetDataReferenceIndex(entry.bytes);
  // Cleared so that a reused entry does not keep the value of an earlier sound.
  entry.bytesPerFrame = 0;
  return noErr;
}

OSErr SoundDescriptionEntry(std::span<const uint8_t> record, DescriptionEntry& entry) {
  if (record.size() < sizeof(SoundDescription)) return invalidSampleDescription;
  const int32_t size = ReadField<int32_t>(record, offsetof(SoundDescription, descSize));
  const int16_t version = ReadField<int16_t>(record, offsetof(SoundDescription, version));
  // A version 1 record must also hold the extra fields read below, so its smallest size is larger.
  const size_t needed = version == 1 ? sizeof(SoundDescriptionV1) : sizeof(SoundDescription);
  if (version < 0 || version > 1) return invalidSampleDescription;
  if (size < int32_t(needed) || size_t(size) > record.size()) return invalidSampleDescription;
  if (ReadField<uint32_t>(record, offsetof(SoundDescription, dataFormat)) == 0) return invalidSampleDescription;

  const int channels = ReadField<int16_t>(record, offsetof(SoundDescription, numChannels));
  const int bits = ReadField<int16_t>(record, offsetof(SoundDescription, sampleSize));
  if (channels <= 0 || bits <= 0 || bits % 8 != 0) return invalidSampleDescription;
  // Two channels of 16 bits give 2 * (16 / 8) = 4 bytes per frame.
  int64_t frameBytes = int64_t(channels) * (bits / 8);
  if (version == 1) {
    // Uncompressed sound only: one sample per packet, whole frames.
    const int32_t perPacket = ReadField<int32_t>(record, offsetof(SoundDescriptionV1, samplesPerPacket));
    const int32_t perFrame = ReadField<int32_t>(record, offsetof(SoundDescriptionV1, bytesPerFrame));
    if (perPacket != 1 || perFrame < 0) return invalidSampleDescription;
    // A stated frame size replaces the computed one: with 4 computed, a perFrame of 8 gives 8, and
    // 0 leaves 4.
    if (perFrame > 0) frameBytes = perFrame;
  }

  entry.bytes.assign(record.begin(), record.begin() + size);
  for (const Field& f : kSoundFields) StoreBigEndian(entry.bytes, record, f.offset, f.width);
  if (version == 1) {
    for (const Field& f : kSoundV1Fields) StoreBigEndian(entry.bytes, record, f.offset, f.width);
  }
  SetDataReferenceIndex(entry.bytes);
  entry.bytesPerFrame = uint32_t(frameBytes);
  return noErr;
}

}  // namespace zorl::platform
