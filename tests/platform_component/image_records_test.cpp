// Image Compression Manager records: sizes of the stored formats, image
// description extensions (bounded by idSize and the handle), pixel-map row
// bytes and gamma.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/component/image_compression.h"
#include "Platform/mac/memory_manager.h"

namespace {

// Builds a description with no extensions: idSize equals the record size, so the first extension
// added will start at byte 86. The caller disposes of it.
ImageDescriptionHandle NewDescription() {
  auto h = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  (*h)->idSize = sizeof(ImageDescription);
  (*h)->cType = FourCharCode("ZC33");
  (*h)->width = 160;
  (*h)->height = 120;
  return h;
}

// The copy is skipped for an empty vector, whose data() may be null. The caller owns the handle.
Handle BytesHandle(std::vector<uint8_t> bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::vector<uint8_t> Bytes(Handle h, long from, long count) {
  const auto* p = reinterpret_cast<const uint8_t*>(*h) + from;
  return std::vector<uint8_t>(p, p + count);
}

void Dispose(ImageDescriptionHandle d) { DisposeHandle(reinterpret_cast<Handle>(d)); }

TEST(ImageRecords, StoredFormatsHaveTheirSizes) {
  // Extensions start right behind this record and the tests address them by byte offset, so
  // compiler padding would break them. The last field, clutID, starts at 84 and takes two bytes,
  // which gives 86.
  EXPECT_EQ(sizeof(ImageDescription), 86u);
  EXPECT_EQ(offsetof(ImageDescription, width), 32u);
  EXPECT_EQ(offsetof(ImageDescription, name), 50u);
  EXPECT_EQ(offsetof(ImageDescription, clutID), 84u);
  EXPECT_EQ(sizeof(CodecInfo), 72u);
  // Fixed keeps the whole number in its upper 16 bits: 160 is 0xA0, which shifted by 16 gives
  // 0x00A00000.
  EXPECT_EQ(Long2Fix(160), 0x00A00000);
  EXPECT_EQ(Long2Fix(-1), int32_t(0xFFFF0000));
}

TEST(ImageRecords, GammaExtensionHoldsBigEndianFixedAndReadsBack) {
  ImageDescriptionHandle desc = NewDescription();
  const Fixed gamma = 0x223D7;  // 2.14
  // The bytes are taken from the top down, so the stored order is big-endian whatever the byte
  // order of the host.
  Handle ext = BytesHandle({uint8_t(gamma >> 24), uint8_t(gamma >> 16), uint8_t(gamma >> 8), uint8_t(gamma)});
  ASSERT_EQ(AddImageDescriptionExtension(desc, ext, FourCharCode("gama")), noErr);
  DisposeHandle(ext);

  // An extension takes 4 bytes of size, 4 of type and then its data, here 4 more. The stored size
  // counts its own header, hence 12.
  EXPECT_EQ((*desc)->idSize, 86 + 12);
  EXPECT_EQ(Bytes(reinterpret_cast<Handle>(desc), 86, 12),
            (std::vector<uint8_t>{0, 0, 0, 12, 'g', 'a', 'm', 'a', 0x00, 0x02, 0x23, 0xD7}));

  Handle back = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(desc, &back, FourCharCode("gama"), 1), noErr);
  // Reading back returns only the data, without the 8-byte header, in a new handle that the caller
  // disposes of.
  ASSERT_EQ(GetHandleSize(back), 4);
  EXPECT_EQ(Bytes(back, 0, 4), (std::vector<uint8_t>{0x00, 0x02, 0x23, 0xD7}));
  DisposeHandle(back);
  Dispose(desc);
}

TEST(ImageRecords, ExtensionsAreFoundByTypeAndIndexAndRemoved) {
  ImageDescriptionHandle desc = NewDescription();
  const OSType gama = FourCharCode("gama"), fiel = FourCharCode("fiel");
  // The payload byte tells the extensions apart, since two share a type. Each takes 8 + 2 = 10
  // bytes.
  for (auto [type, byte] : {std::pair{gama, 1}, std::pair{fiel, 2}, std::pair{gama, 3}}) {
    Handle ext = BytesHandle({uint8_t(byte), uint8_t(byte)});
    ASSERT_EQ(AddImageDescriptionExtension(desc, ext, long(type)), noErr);
    DisposeHandle(ext);
  }
  long count = -1;
  EXPECT_EQ(CountImageDescriptionExtensionType(desc, FourCharCode("gama"), &count), noErr);
  EXPECT_EQ(count, 2);
  Handle h = nullptr;
  // The index starts at 1 and counts only extensions of the requested type: the second gama is the
  // third entry in the list and holds 3.
  ASSERT_EQ(GetImageDescriptionExtension(desc, &h, FourCharCode("gama"), 2), noErr);
  EXPECT_EQ(Bytes(h, 0, 2), (std::vector<uint8_t>{3, 3}));
  DisposeHandle(h);
  EXPECT_EQ(GetImageDescriptionExtension(desc, &h, FourCharCode("gama"), 3), codecExtensionNotFoundErr);
  // On failure the output must be cleared. Here h still held the handle disposed of above, and a
  // caller could otherwise use it again.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetImageDescriptionExtension(desc, &h, FourCharCode("clap"), 1), codecExtensionNotFoundErr);

  // Removing the first gama closes the gap: fiel and the second gama remain, 86 + 20 bytes in both
  // idSize and the handle, and the second gama moves up to index 1.
  ASSERT_EQ(RemoveImageDescriptionExtension(desc, FourCharCode("gama"), 1), noErr);
  EXPECT_EQ((*desc)->idSize, 86 + 2 * 10);
  EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(desc)), 86 + 2 * 10);
  ASSERT_EQ(GetImageDescriptionExtension(desc, &h, FourCharCode("gama"), 1), noErr);
  EXPECT_EQ(Bytes(h, 0, 2), (std::vector<uint8_t>{3, 3}));
  DisposeHandle(h);
  Dispose(desc);
}

// Descriptions can come from files: a damaged extension list is refused
// without reading past idSize or the handle.
TEST(ImageRecords, DamagedExtensionListsAreRefused) {
  struct Row {
    const char* what;
    int32_t idSize;
    std::vector<uint8_t> tail;
  };
  // Each row breaks one bound. An atom of size 0 would never advance the walk, and 7 is less than
  // its own 8-byte header. The fifth row has a sound atom, but idSize claims 186 bytes where the
  // handle has 98.
  const std::vector<Row> rows = {
      {"atom size 0", 86 + 8, {0, 0, 0, 0, 'g', 'a', 'm', 'a'}},
      {"atom size below its header", 86 + 8, {0, 0, 0, 7, 'g', 'a', 'm', 'a'}},
      {"atom past idSize", 86 + 12, {0, 0, 0, 13, 'g', 'a', 'm', 'a', 0, 2, 0x23, 0xD7}},
      {"header cut by idSize", 86 + 4, {0, 0, 0, 12, 'g', 'a', 'm', 'a'}},
      {"idSize past the handle", 86 + 100, {0, 0, 0, 12, 'g', 'a', 'm', 'a', 0, 2, 0x23, 0xD7}},
      {"idSize below the record", 40, {}},
  };
  for (const Row& r : rows) {
    ImageDescriptionHandle desc = NewDescription();
    Handle h = reinterpret_cast<Handle>(desc);
    // The handle is sized from the tail while idSize comes from the row, so the two can disagree.
    // The block may move, which is why *h is read again afterwards.
    SetHandleSize(h, Size(86 + r.tail.size()));
    if (!r.tail.empty()) std::memcpy(*h + 86, r.tail.data(), r.tail.size());
    (*desc)->idSize = r.idSize;
    Handle ext = nullptr;
    EXPECT_EQ(GetImageDescriptionExtension(desc, &ext, FourCharCode("gama"), 1), paramErr) << r.what;
    EXPECT_EQ(ext, nullptr) << r.what;
    long count = 0;
    EXPECT_EQ(CountImageDescriptionExtensionType(desc, FourCharCode("gama"), &count), paramErr) << r.what;
    Dispose(desc);
  }
  Handle ext = BytesHandle({1});
  EXPECT_EQ(AddImageDescriptionExtension(nullptr, ext, FourCharCode("gama")), paramErr);
  DisposeHandle(ext);
}

TEST(ImageRecords, RowBytesLeaveOutTheFlagBits) {
  struct Row {
    uint16_t field;
    long bytes;
  };
  // The top two bits are flags and the lower 14 hold the size: 0x8000 | 2880 reads as 2880, and
  // the largest size is 0x3FFF. The field is a signed 16-bit value, so a set top bit makes it
  // negative.
  for (Row r : {Row{2880, 2880}, Row{0x8000 | 2880, 2880}, Row{0xC000 | 1440, 1440}, Row{0x8000 | 0x3FFF, 0x3FFF},
                Row{0x8000, 0}}) {
    PixMap pm{};
    pm.rowBytes = int16_t(r.field);
    EXPECT_EQ(QTGetPixMapPtrRowBytes(&pm), r.bytes) << std::hex << r.field;
  }
  PixMap pm{};
  pm.rowBytes = int16_t(0x8000);
  ASSERT_EQ(QTSetPixMapPtrRowBytes(&pm, 7680), noErr);
  // Setting the size keeps the flag bit that was there. 0x4000 is refused next because it needs
  // bit 14, which belongs to the flags.
  EXPECT_EQ(uint16_t(pm.rowBytes), 0x8000 | 7680);
  EXPECT_EQ(QTSetPixMapPtrRowBytes(&pm, 0x4000), paramErr);
  EXPECT_EQ(QTGetPixMapPtrRowBytes(nullptr), 0);
}

TEST(ImageRecords, PixMapGammaLevel) {
  PixMap pm{};
  EXPECT_EQ(QTGetPixMapPtrGammaLevel(&pm), 0);
  ASSERT_EQ(QTSetPixMapPtrGammaLevel(&pm, 0x1CCCC), noErr);
  EXPECT_EQ(QTGetPixMapPtrGammaLevel(&pm), 0x1CCCC);
  EXPECT_EQ(QTGetPixMapPtrGammaLevel(nullptr), 0);
}

}  // namespace
