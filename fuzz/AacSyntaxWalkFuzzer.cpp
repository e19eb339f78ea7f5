// The AAC syntax walk over the units of a stream, each unit in a buffer of
// exactly its size so that a read past it is caught. Input starting with an
// ADTS sync word is split by the ADTS headers; any other input is an
// AudioSpecificConfig (its length in the first byte) followed by units each
// preceded by a two-byte length, as MP4 stores them. Every walk reports at
// most its unit's bytes, and every field recorded for a unit whose walk
// counts (no error, or a scale factor out of range) lies inside that unit.
#include <neaacdec.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "aacgain/AacSyntaxWalk.h"
#include "aacgain/GainData.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Unit = std::vector<uint8_t>;

std::vector<Unit> AdtsUnits(const uint8_t* data, size_t size) {
  std::vector<Unit> units;
  size_t p = 0;
  while (p < size) {
    size_t length = size - p;
    if (p + 7 <= size && data[p] == 0xFF && (data[p + 1] & 0xF0) == 0xF0) {
      const size_t framed = ((data[p + 3] & 3u) << 11) | (data[p + 4] << 3) | (data[p + 5] >> 5);
      if (framed >= 7 && framed < length) length = framed;
    }
    units.emplace_back(data + p, data + p + length);
    p += length;
  }
  return units;
}

std::vector<Unit> LengthPrefixedUnits(const uint8_t* data, size_t size) {
  std::vector<Unit> units;
  size_t p = 0;
  while (p + 2 <= size) {
    size_t length = (size_t{data[p]} << 8) | data[p + 1];
    p += 2;
    if (length > size - p) length = size - p;
    units.emplace_back(data + p, data + p + length);
    p += length;
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  aacgain::WalkDecoder walk;
  std::vector<Unit> units;
  if (data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
    aacgain::aacgain_init_adts_decoder(walk);
    units = AdtsUnits(data, size);
  } else {
    const size_t configSize = data[0] % 8 + 1;
    if (size < 1 + configSize) return 0;
    std::vector<unsigned char> config(data + 1, data + 1 + configSize);
    mp4AudioSpecificConfig asc;
    std::memset(&asc, 0, sizeof asc);
    if (NeAACDecAudioSpecificConfig(config.data(), static_cast<unsigned long>(config.size()), &asc) != 0) return 0;
    if (!aacgain::aacgain_init_decoder(walk, asc)) return 0;
    units = LengthPrefixedUnits(data + 1 + configSize, size - 1 - configSize);
  }

  aacgain::GainData record;
  NeAACDecFrameInfo info;
  for (size_t i = 0; i < units.size(); ++i) {
    const size_t unitSize = units[i].size();
    // Its own allocation, so that the sanitizer sees a read past the end.
    std::unique_ptr<unsigned char[]> unit(new unsigned char[unitSize ? unitSize : 1]);
    if (unitSize) std::memcpy(unit.get(), units[i].data(), unitSize);
    record.currentSampleId = static_cast<uint32_t>(i + 1);
    const size_t before = record.locations.size();
    aacgain::aacgainDecode(&walk, &info, unit.get(), unitSize, &record);
    FUZZ_CHECK(info.bytesconsumed <= unitSize);
    if (info.error != 0 && info.error != 4) continue;
    for (size_t k = before; k < record.locations.size(); ++k) {
      const aacgain::GainLocation& l = record.locations[k];
      FUZZ_CHECK(l.sampleId == i + 1);
      FUZZ_CHECK(l.byteOffset >= 0);
      const size_t end = static_cast<size_t>(l.byteOffset) + (l.bitsInFirstByte == 0 ? 1 : 2);
      FUZZ_CHECK(end <= unitSize);
    }
  }
  return 0;
}
