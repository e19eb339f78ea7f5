// The project's MP4 layer (ISO/IEC 14496-12 and 14496-14): reading the box
// structure, the sound tracks with their decoder configuration, edit list and
// sample tables, reading and patching stored samples, and listing the iTunes
// metadata items. Rewriting a whole file is in Mp4Rewrite.h.
//
// MP4 files are outside input: every size, count and offset is checked
// against its parent box and the file before it is used, so a damaged file
// makes Open() fail with an Error() that says which kind of failure and
// what failed, never a crash.
//
// Typical use:
//   mp4::File file;
//   if (!file.Open(path)) { report(file.Error().Text()); return; }
//   const mp4::Track* track = file.FindSoundTrack();      // first 'soun' track
//   if (!track) ...
//   track->decoderConfig                                 // AudioSpecificConfig
//   for (uint32_t i = 0; i < track->SampleCount(); ++i)   // 0-based indices
//     file.ReadSample(*track, i, bytes);                 // or SampleOffset/Size
//
// Paths are UTF-8. Sample indices are 0-based (sample id = index + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Failure.h"

namespace mp4 {

using FourCC = uint32_t;

constexpr FourCC MakeFourCC(const char (&s)[5]) {
  return (FourCC(uint8_t(s[0])) << 24) | (FourCC(uint8_t(s[1])) << 16) | (FourCC(uint8_t(s[2])) << 8) |
         FourCC(uint8_t(s[3]));
}
// "mp4a" of MakeFourCC("mp4a"); bytes outside printable ASCII as '?'.
std::string FourCCText(FourCC code);

// The leading fields of an AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1).
struct AudioConfig {
  uint32_t objectType = 0;           // 2 = AAC-LC; the core type when SBR is signalled
  uint32_t sampleRate = 0;           // core sampling rate in Hz
  uint8_t channelConfiguration = 0;  // 1 mono, 2 stereo ... 6 = 5.1; 0 = given elsewhere
  bool sbr = false;                  // explicit hierarchical SBR signalling (type 5 or 29)
  uint32_t extensionSampleRate = 0;  // the SBR output rate when `sbr`
};
// False when the bytes end before the channel configuration or the rate index is reserved.
bool ParseAudioSpecificConfig(const std::vector<uint8_t>& config, AudioConfig& out);
// The sampling frequency in Hz of a sampling-frequency index (ISO/IEC 14496-3
// 1.6.3.4), as an AudioSpecificConfig or an ADTS header gives it: 96000 for 0
// to 7350 for 12; 0 for the reserved 13 and 14, the escape 15 (the rate then
// follows in 24 bits) and anything larger.
uint32_t SampleRateOfIndex(uint32_t index);

// One box as it stands in the file.
struct Box {
  FourCC type = 0;
  uint64_t offset = 0;      // file offset of the box header
  uint64_t size = 0;        // whole box, header included (size 0 resolved to the end)
  uint32_t headerSize = 0;  // 8, or 16 with a 64-bit size
  uint64_t PayloadOffset() const { return offset + headerSize; }
  uint64_t PayloadSize() const { return size - headerSize; }
  uint64_t End() const { return offset + size; }
};

// One entry of an edit list ('elst').
struct Edit {
  uint64_t segmentDuration = 0;  // in the movie's time scale
  int64_t mediaTime = 0;         // in the track's time scale; -1 for an empty edit
  int16_t rateInteger = 1;
  int16_t rateFraction = 0;
};

struct Track {
  uint32_t id = 0;                     // 'tkhd' track id
  FourCC handler = 0;                  // 'mdia.hdlr' handler type: 'soun', 'vide', ...
  FourCC sampleEntry = 0;              // first 'stsd' entry: 'mp4a', 'alac', 'enca', 'drms', ...
  FourCC originalFormat = 0;           // the entry's format, or the 'frma' format of a protected one
  bool isProtected = false;            // the entry carries protection ('sinf'), or is 'enca'/'drms'
  uint16_t channelCount = 0;           // from the audio sample entry (MP4 writers often put 2 there
                                       // whatever the stream has: see the AudioSpecificConfig)
  uint32_t sampleRate = 0;             // from the audio sample entry, whole Hz
  uint8_t objectType = 0;              // 'esds' objectTypeIndication (0x40: MPEG-4 audio)
  std::vector<uint8_t> decoderConfig;  // 'esds' DecoderSpecificInfo: the AudioSpecificConfig
  uint32_t timescale = 0;              // 'mdhd' units per second
  uint64_t duration = 0;               // 'mdhd' duration in timescale units
  std::vector<Edit> edits;             // 'edts.elst', empty when there is none

  // One entry per sample, in decoding order.
  std::vector<uint32_t> sampleSizes;
  std::vector<uint64_t> sampleOffsets;    // absolute file offsets
  std::vector<uint32_t> sampleDurations;  // 'stts', in timescale units

  uint32_t SampleCount() const { return static_cast<uint32_t>(sampleSizes.size()); }
  bool IsSound() const { return handler == MakeFourCC("soun"); }
  // Sum of the sample durations, in timescale units.
  uint64_t MediaDuration() const;
  // The part of the media that is presented, [start, end) in timescale units,
  // from the first non-empty edit (encoder priming before `start`, padding
  // after `end`); the whole media without an edit list. The movie time scale
  // converts the edit's duration, which may have been rounded down by up to
  // one movie unit, so the end is taken one unit later and capped at the media.
  void PresentedRange(uint32_t movieTimescale, uint64_t& start, uint64_t& end) const;
};

// One value of a metadata item (an 'ilst' item's 'data' box).
struct MetadataValue {
  uint32_t typeCode = 0;  // well-known type: 1 UTF-8, 13 JPEG, 14 PNG, 21 integer, 0 binary ...
  uint32_t locale = 0;
  std::vector<uint8_t> bytes;
};

// One item of 'moov.udta.meta.ilst'.
struct MetadataItem {
  FourCC code = 0;   // '\xA9nam', 'aART', 'covr', '----' ...
  std::string mean;  // for '----' items: the 'mean' and 'name' texts
  std::string name;
  std::vector<MetadataValue> values;
};

class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens and parses the file; false with Error() set when it is not a usable
  // MP4 file. `writable` opens it for WriteSampleBytes as well.
  bool Open(const std::string& path, bool writable = false);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  // Why the last call failed: its kind and a text.
  const Failure& Error() const { return m_error; }
  const std::string& Path() const { return m_path; }

  uint64_t FileSize() const { return m_fileSize; }
  uint32_t MovieTimescale() const { return m_movieTimescale; }
  const std::vector<Box>& TopLevelBoxes() const { return m_topBoxes; }
  // The movie box and its bytes as read.
  const Box& MovieBox() const { return m_moov; }
  const std::vector<uint8_t>& MovieBytes() const { return m_moovBytes; }

  const std::vector<Track>& Tracks() const { return m_tracks; }
  int SoundTrackCount() const;
  // The index-th sound track (0 = the first), or none.
  const Track* FindSoundTrack(int index = 0) const;

  uint64_t SampleOffset(const Track& track, uint32_t index) const { return track.sampleOffsets.at(index); }
  uint32_t SampleSize(const Track& track, uint32_t index) const { return track.sampleSizes.at(index); }
  // Reads the stored bytes of sample `index`; false (Error() set) for an index
  // out of range or a failed read.
  bool ReadSample(const Track& track, uint32_t index, std::vector<uint8_t>& out);
  // Overwrites `count` bytes at `byteOffset` inside stored sample `index` of a
  // file opened writable; false, changing nothing, when they would not lie
  // wholly inside the sample or the write fails.
  bool WriteSampleBytes(const Track& track, uint32_t index, uint32_t byteOffset, const uint8_t* bytes, size_t count);

  // The items of 'moov.udta.meta.ilst' in file order; empty when there are none.
  const std::vector<MetadataItem>& MetadataItems() const { return m_items; }

  // Reads `count` bytes at `offset` of the file; false on a short read.
  // Safe to call from several threads at once.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;

 private:
  bool Fail(const std::string& message);  // a damaged file
  bool Fail(Failure::Kind kind, const std::string& message);
  bool ReadTopLevel();
  bool ParseMovie();
  bool ParseTrack(const uint8_t* data, uint64_t size);
  bool BuildSampleTable(Track& track, const uint8_t* stbl, uint64_t size);
  void ParseMetadata(const uint8_t* data, uint64_t size);

  int m_fd = -1;
  bool m_writable = false;
  std::string m_path;
  Failure m_error;
  uint64_t m_fileSize = 0;
  uint32_t m_movieTimescale = 0;
  std::vector<Box> m_topBoxes;
  Box m_moov;
  std::vector<uint8_t> m_moovBytes;
  std::vector<Track> m_tracks;
  std::vector<MetadataItem> m_items;
};

// Changes bytes read from a file: `bytes` are the `count` bytes found at
// file offset `offset`.
using ByteFilter = std::function<void(uint64_t offset, uint8_t* bytes, size_t count)>;

// True when `b` has the tracks of `a` (same ids, handlers and decoder
// configurations), each with the same sample sizes, durations and stored
// bytes (those of `a` as `filterA` changes them); else false with
// `difference` saying where they part. Both open.
bool SameSamples(File& a, File& b, std::string* difference = nullptr, const ByteFilter& filterA = {});

// Walks the boxes that follow each other in data[0, size); a box that does not
// fit, or a size below its header, stops the walk with Failed() true. Offsets
// in the boxes are relative to `data` plus `base`.
class BoxCursor {
 public:
  BoxCursor(const uint8_t* data, uint64_t size, uint64_t base = 0) : m_data(data), m_size(size), m_base(base) {}
  bool Next(Box& box);
  bool Failed() const { return m_failed; }
  // Bytes left after the last whole box (fewer than a box header).
  uint64_t Position() const { return m_pos; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_base;
  uint64_t m_pos = 0;
  bool m_failed = false;
};

// Big-endian readers over a bounded buffer; no read leaves it (a failed
// read gives 0).
class ByteReader {
 public:
  ByteReader(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U24(uint32_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool Skip(uint64_t n);
  uint64_t Left() const { return m_size - m_pos; }
  uint64_t Position() const { return m_pos; }
  const uint8_t* Here() const { return m_data + m_pos; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_pos = 0;
};

}  // namespace mp4
