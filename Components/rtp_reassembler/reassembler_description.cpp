// The image description the reassembler announces for a coded size.
#include <algorithm>
#include <cstring>

#include "Components/rtp_reassembler/reassembler_globals.h"
#include "Platform/component/component_resources.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

// The caller owns the returned handle: Initialize and ComputeChunkSize both dispose of it once
// they have passed it on. The handle starts cleared, so fields not set here stay 0.
ImageDescriptionHandle BuildImageDescription(ComponentInstance self, int32_t width, int32_t height) {
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  if (!desc) return nullptr;
  ImageDescription& d = **desc;
  d.idSize = sizeof(ImageDescription);
  d.cType = kReassemblerCodecType;
  d.version = 1;
  d.revisionLevel = 1;
  d.vendor = FourCharCode("DIVE");
  d.temporalQuality = 512;
  d.spatialQuality = 512;
  d.width = int16_t(width);
  d.height = int16_t(height);
  d.hRes = Long2Fix(width);
  d.vRes = Long2Fix(height);
  d.dataSize = 0;
  d.frameCount = 1;
  Str255 name{};
  // When the lookup fails, the name keeps its cleared length byte and the description is still
  // returned.
  if (GetComponentIndString(self, name, kReassemblerStringList, 1) == noErr) {
    // The field holds a length byte and 31 characters.
    const uint8_t length = std::min<uint8_t>(name[0], sizeof d.name - 1);
    d.name[0] = length;
    std::memcpy(d.name + 1, name + 1, length);
  }
  d.depth = 24;
  d.clutID = -1;
  return desc;
}

}  // namespace zorl::apple
