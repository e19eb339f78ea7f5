// The state of one AAC gain change and the global_gain fields that the
// syntax walk finds for it: the walk records into the change it is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aacgain/AacSyntaxWalk.h"
#include "aacgain/FaadDecoder.h"
#include "mp4/Mp4File.h"

namespace aacgain {

// One recorded global_gain field of one access unit.
struct GainLocation {
  uint32_t sampleId = 0;        // MP4 sample id (from 1) of the access unit
  int32_t byteOffset = 0;       // byte of the unit that holds the field's first bit
  uint8_t bitsInFirstByte = 0;  // 0: the field is that byte; b: its b high bits are that byte's b low bits
  uint8_t value = 0;            // the field as read, 1 ... 255
  // Lowest and highest running scale factor of the channel stream (lowest
  // above highest when it has none), so a change can keep them in 0 ... 255.
  int16_t lowestScaleFactor = 256;
  int16_t highestScaleFactor = -1;
};

// A field's new value at its place in the file.
struct FieldChange {
  uint64_t at = 0;  // file offset of the byte that holds the field's first bit
  uint8_t bitsInFirstByte = 0;
  uint8_t value = 0;
};

// One change, from aac_open to aac_close.
struct GainData {
  std::string path;                      // the file that is changed
  std::unique_ptr<mp4::File> mp4Handle;  // the file at `path`, open for reading
  FaadHandle decoder;
  WalkDecoder walk;
  uint32_t trackId = 0;
  bool analysed = false;
  bool abort = false;
  bool changesReady = false;  // pass 2 has turned the locations into `changes`
  uint32_t currentSampleId = 0;
  std::vector<GainLocation> locations;  // in the order of recording
  std::vector<FieldChange> changes;     // by file offset; written by the rewrite in aac_close
};

// The field's new value after `steps` steps of 1.5 dB: within 0 ... 255, and
// moved no further than keeps every running scale factor of its channel
// stream within 0 ... 255, as decoders require.
uint8_t ChangedGlobalGain(const GainLocation& location, int steps);

// Writes an 8-bit field into `bytes` (the byte that holds its first bit and
// the next one, which is touched only when the field straddles the two).
void PutGlobalGain(unsigned char* bytes, uint8_t bitsInFirstByte, uint8_t value);

// Writes the changes (sorted by offset) that touch the `count` bytes found
// at file offset `offset`; a field may straddle the bytes' start or end.
void ApplyFieldChanges(const std::vector<FieldChange>& changes, uint64_t offset, uint8_t* bytes, size_t count);

}  // namespace aacgain
