/*
 * Opens an ISO/QuickTime media file through a POSIX descriptor and turns it into flat per-track
 * tables: a size, a file offset and a duration for every sample, plus the edit list, audio
 * description and 'ilst' metadata items. Open runs ReadTopLevel, which records the top-level boxes
 * from their headers alone, then ParseMovie, which reads the whole 'moov' into memory and hands
 * each 'trak' to ParseTrack and BuildSampleTable; the sample-offset checks depend on the box list
 * that ReadTopLevel built. ByteReader and BoxCursor are bounds-checked big-endian readers over
 * memory. Every failure goes through Fail, which stores a Failure and returns false. ReadSample,
 * WriteSampleBytes and SameSamples then address sample bytes through the computed offsets.
 */
#include "mp4/Mp4File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/FileIo.h"

namespace mp4 {

namespace {

// The movie box is read whole; real ones are a few megabytes at most.
constexpr uint64_t kMaxMovieBox = 256ull << 20;
// Upper bound on the bytes copied from one metadata 'data' box; ParseMetadata truncates longer
// values to it.
constexpr uint32_t kMaxItemValue = 64u << 20;
// Far more access units than any real track has (over 90 hours of AAC at
// 48 kHz), so that a damaged count cannot make the tables huge.
constexpr uint32_t kMaxSamples = 1u << 24;

constexpr FourCC kMoov = MakeFourCC("moov");
constexpr FourCC kTrak = MakeFourCC("trak");
constexpr FourCC kMdia = MakeFourCC("mdia");
constexpr FourCC kMinf = MakeFourCC("minf");
constexpr FourCC kStbl = MakeFourCC("stbl");

// `found` tells a missing box apart from one with an empty payload; a default Span counts as not
// found.
struct Span {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  bool found = false;
};

// The payload of the first child box of `type` in data[0, size).
Span FindChild(const uint8_t* data, uint64_t size, FourCC type) {
  // The search also stops at the first box that does not fit, so a damaged box hides any match
  // that follows it.
  BoxCursor cursor(data, size);
  Box box;
  while (cursor.Next(box)) {
    if (box.type == type) return {data + box.PayloadOffset(), box.PayloadSize(), true};
  }
  return {};
}

// Follows a path of child boxes ("mdia", "minf", ...).
Span FindPath(const uint8_t* data, uint64_t size, std::initializer_list<FourCC> path) {
  // The starting span counts as found, so an empty path returns the input range itself.
  Span span{data, size, true};
  for (FourCC type : path) {
    span = FindChild(span.data, span.size, type);
    if (!span.found) return {};
  }
  return span;
}

// A 'meta' box is a full box in ISO files but a plain container in
// QuickTime files; the QuickTime form starts directly with a child box.
Span MetaChildren(Span meta) {
  // Four zero bytes are taken as the full box's version and flags and skipped; anything else is
  // treated as the first child's size field.
  if (meta.size >= 4 && (meta.data[0] | meta.data[1] | meta.data[2] | meta.data[3]) == 0) {
    return {meta.data + 4, meta.size - 4, true};
  }
  return meta;
}

// The length field of an MPEG-4 descriptor: up to four bytes of seven bits.
bool DescriptorLength(ByteReader& r, uint32_t& length) {
  // Each byte adds seven bits, and a clear high bit ends the field. For example, 0x81 0x00 gives
  // 128. A length is never read past its fourth byte.
  length = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!r.U8(b)) return false;
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// The AudioSpecificConfig and object type from an 'esds' payload.
bool ParseEsds(const uint8_t* data, uint64_t size, Track& track) {
  ByteReader r(data, size);
  uint32_t versionFlags, length;
  uint8_t tag;
  // The ES_Descriptor (tag 0x03) must come first. Its optional fields are skipped according to the
  // flag bits: 0x80 for a 2-byte dependency id, 0x40 for a counted URL, and 0x20 for a 2-byte OCR
  // id.
  if (!r.U32(versionFlags) || !r.U8(tag) || tag != 0x03 || !DescriptorLength(r, length)) return false;
  uint16_t esId;
  uint8_t flags;
  if (!r.U16(esId) || !r.U8(flags)) return false;
  if ((flags & 0x80) && !r.Skip(2)) return false;
  if (flags & 0x40) {
    uint8_t urlLength;
    if (!r.U8(urlLength) || !r.Skip(urlLength)) return false;
  }
  if ((flags & 0x20) && !r.Skip(2)) return false;
  // The DecoderConfigDescriptor (tag 0x04) holds the object type, followed by 12 bytes of stream
  // type, buffer size and bit rates that are skipped.
  if (!r.U8(tag) || tag != 0x04 || !DescriptorLength(r, length)) return false;
  if (!r.U8(track.objectType) || !r.Skip(12)) return false;
  // Without a tag 0x05 the parse still succeeds, with objectType set and decoderConfig left empty.
  if (!r.U8(tag) || tag != 0x05) return true;  // no decoder-specific information
  if (!DescriptorLength(r, length) || length > r.Left()) return false;
  track.decoderConfig.assign(r.Here(), r.Here() + length);
  return true;
}

// Reads an audio sample entry (the box payload after its 8-byte header).
void ParseAudioEntry(const uint8_t* data, uint64_t size, Track& track) {
  ByteReader r(data, size);
  uint16_t version, channels;
  uint32_t rate;
  // reserved(6) data_reference_index(2) version(2) revision(2) vendor(4)
  if (!r.Skip(8) || !r.U16(version) || !r.Skip(6) || !r.U16(channels) || !r.Skip(6) || !r.U32(rate)) return;
  track.channelCount = channels;
  track.sampleRate = rate >> 16;
  // Child boxes follow the 28-byte base entry. Version 1 adds 16 bytes and version 2 adds 36; any
  // other version is read as version 0.
  uint64_t childrenAt = 28;
  if (version == 1) childrenAt += 16;
  if (version == 2) childrenAt += 36;
  if (childrenAt > size) return;
  const uint8_t* children = data + childrenAt;
  uint64_t childSize = size - childrenAt;
  if (version == 2 && size >= 28 + 36) {
    // QuickTime's version 2 entry keeps the rate as a 64-bit float and the
    // channel count as a 32-bit value.
    ByteReader v2(data + 28, 36);
    uint32_t structSize, ch;
    uint64_t rateBits;
    if (v2.U32(structSize) && v2.U64(rateBits) && v2.U32(ch)) {
      double d;
      std::memcpy(&d, &rateBits, sizeof d);
      // Only a rate in (0, 1e7) replaces the 16.16 value, and only a count up to 0xFFFF replaces
      // the 16-bit one.
      if (d > 0 && d < 1e7) track.sampleRate = static_cast<uint32_t>(d);
      if (ch <= 0xFFFF) track.channelCount = static_cast<uint16_t>(ch);
    }
  }
  Span esds = FindChild(children, childSize, MakeFourCC("esds"));
  // QuickTime entries may nest 'esds' inside 'wave'. ParseEsds's result is not checked, so a
  // damaged 'esds' keeps whatever it filled in and does not refuse the track.
  if (!esds.found) esds = FindPath(children, childSize, {MakeFourCC("wave"), MakeFourCC("esds")});
  if (esds.found) ParseEsds(esds.data, esds.size, track);
  Span sinf = FindChild(children, childSize, MakeFourCC("sinf"));
  if (sinf.found) {
    // A 'sinf' marks the track protected. Its 'frma' replaces originalFormat, which ParseTrack had
    // set to the entry type.
    track.isProtected = true;
    Span frma = FindChild(sinf.data, sinf.size, MakeFourCC("frma"));
    if (frma.found && frma.size >= 4) {
      ByteReader f(frma.data, frma.size);
      f.U32(track.originalFormat);
    }
  }
}

// Version 1 entries hold 64-bit duration and time (20 bytes); version 0 entries hold 32-bit ones
// (12 bytes). The 32-bit time is sign-extended, so 0xFFFFFFFF becomes -1. The count is checked
// against the bytes left before the resize, so the unchecked reads in the loop cannot run short:
// with 24 bytes left, a version 0 table may list at most 2 entries.
bool ParseEditList(const uint8_t* data, uint64_t size, Track& track) {
  ByteReader r(data, size);
  uint32_t versionFlags, count;
  if (!r.U32(versionFlags) || !r.U32(count)) return false;
  uint8_t version = versionFlags >> 24;
  uint64_t entrySize = version == 1 ? 20 : 12;
  if (count > r.Left() / entrySize) return false;
  track.edits.resize(count);
  for (Edit& e : track.edits) {
    uint16_t ri, rf;
    if (version == 1) {
      uint64_t d, t;
      r.U64(d);
      r.U64(t);
      e.segmentDuration = d;
      e.mediaTime = static_cast<int64_t>(t);
    } else {
      uint32_t d, t;
      r.U32(d);
      r.U32(t);
      e.segmentDuration = d;
      e.mediaTime = static_cast<int32_t>(t);
    }
    r.U16(ri);
    r.U16(rf);
    e.rateInteger = static_cast<int16_t>(ri);
    e.rateFraction = static_cast<int16_t>(rf);
  }
  return true;
}

// Every byte outside printable ASCII becomes '?', so box types from damaged files can be put into
// messages.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

std::string FourCCText(FourCC code) {
  std::string s;
  // Most significant byte first, so 'moov' prints as written.
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
  return Printable(s);
}

uint32_t SampleRateOfIndex(uint32_t index) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  // Indices 13 to 15 give 0; ParseAudioSpecificConfig handles 15 itself, as an explicit rate.
  return index < 13 ? kRates[index] : 0;
}

// Reads bit fields most significant bit first. `out` is reset first, but fields read before a
// failure stay set. For example, bytes 0x12 0x10 give 00010 (type 2), 0100 (index 4, 44100 Hz) and
// 0010 (channel configuration 2).
bool ParseAudioSpecificConfig(const std::vector<uint8_t>& config, AudioConfig& out) {
  out = AudioConfig{};
  uint64_t bitPos = 0;
  auto bits = [&](int n, uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; ++i, ++bitPos) {
      // The read fails as soon as a needed bit lies past the last byte; `v` then holds only the
      // bits read so far.
      if (bitPos / 8 >= config.size()) return false;
      v = (v << 1) | ((config[bitPos / 8] >> (7 - bitPos % 8)) & 1);
    }
    return true;
  };
  auto objectType = [&](uint32_t& type) {
    if (!bits(5, type)) return false;
    // The escape value 31 is followed by six more bits, so the type is 32 plus their value.
    if (type == 31) {
      uint32_t ext;
      if (!bits(6, ext)) return false;
      type = 32 + ext;
    }
    return true;
  };
  auto rate = [&](uint32_t& hz) {
    uint32_t index;
    if (!bits(4, index)) return false;
    if (index == 15) return bits(24, hz);
    hz = SampleRateOfIndex(index);  // 0 for the reserved indices
    return hz != 0;
  };
  uint32_t channels;
  if (!objectType(out.objectType) || !rate(out.sampleRate) || !bits(4, channels)) return false;
  out.channelConfiguration = static_cast<uint8_t>(channels);
  // Types 5 and 29 signal the extension explicitly: an extension rate follows, then the underlying
  // object type, which overwrites objectType.
  if (out.objectType == 5 || out.objectType == 29) {
    out.sbr = true;
    if (!rate(out.extensionSampleRate)) return false;
    if (!objectType(out.objectType)) return false;
  }
  return true;
}

// ---- ByteReader and BoxCursor ----

bool ByteReader::Skip(uint64_t n) {
  // An overlong skip moves to the end, so every later read fails as well.
  if (n > Left()) {
    m_pos = m_size;
    return false;
  }
  m_pos += n;
  return true;
}

bool ByteReader::U8(uint8_t& v) {
  // Each reader zeroes its output first, so a failed read leaves 0 and never leftover data.
  v = 0;
  if (Left() < 1) return false;
  v = m_data[m_pos++];
  return true;
}

bool ByteReader::U16(uint16_t& v) {
  v = 0;
  if (Left() < 2) return false;
  v = static_cast<uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
  m_pos += 2;
  return true;
}

bool ByteReader::U24(uint32_t& v) {
  v = 0;
  if (Left() < 3) return false;
  v = (uint32_t(m_data[m_pos]) << 16) | (uint32_t(m_data[m_pos + 1]) << 8) | m_data[m_pos + 2];
  m_pos += 3;
  return true;
}

bool ByteReader::U32(uint32_t& v) {
  v = 0;
  if (Left() < 4) return false;
  v = (uint32_t(m_data[m_pos]) << 24) | (uint32_t(m_data[m_pos + 1]) << 16) | (uint32_t(m_data[m_pos + 2]) << 8) |
      m_data[m_pos + 3];
  m_pos += 4;
  return true;
}

bool ByteReader::U64(uint64_t& v) {
  v = 0;
  uint32_t hi = 0, lo = 0;
  if (Left() < 8) return false;
  U32(hi);
  U32(lo);
  v = (uint64_t(hi) << 32) | lo;
  return true;
}

// Needs 8 bytes for a header. A size of 1 means a 64-bit size follows (16-byte header), and 0
// means the box runs to the end of the range. A size smaller than its header or larger than what
// remains sets m_failed, which stays set: later calls return false and Failed() reports it. For
// example, size 16 with 12 bytes left fails.
bool BoxCursor::Next(Box& box) {
  if (m_failed || m_size - m_pos < 8) return false;
  ByteReader r(m_data + m_pos, m_size - m_pos);
  uint32_t size32;
  r.U32(size32);
  r.U32(box.type);
  box.headerSize = 8;
  uint64_t size = size32;
  if (size32 == 1) {
    if (!r.U64(size)) {
      m_failed = true;
      return false;
    }
    box.headerSize = 16;
  } else if (size32 == 0) {
    size = m_size - m_pos;  // to the end of the enclosing box
  }
  if (size < box.headerSize || size > m_size - m_pos) {
    m_failed = true;
    return false;
  }
  box.offset = m_base + m_pos;
  box.size = size;
  // `size` never exceeds m_size - m_pos, so m_pos stays within m_size and the subtraction at the
  // top cannot wrap.
  m_pos += size;
  return true;
}

// ---- Track ----

uint64_t Track::MediaDuration() const {
  // Summed in 64 bits; at most 2^24 durations of under 2^32 each cannot overflow.
  uint64_t total = 0;
  for (uint32_t d : sampleDurations) total += d;
  return total;
}

// Only the first edit with a non-negative media time counts. Its start is clamped to the media
// duration, and its segment is converted from the movie timescale into the track's timescale. For
// example, a segment of 1000 at 600 with a track at 44100 gives 1001*44100/600 = 73573. The end
// moves in only when that span is shorter than what remains. With no such edit, the whole media is
// presented.
void Track::PresentedRange(uint32_t movieTimescale, uint64_t& start, uint64_t& end) const {
  uint64_t total = MediaDuration();
  start = 0;
  end = total;
  for (const Edit& e : edits) {
    if (e.mediaTime < 0) continue;  // an empty edit only delays the track
    start = std::min<uint64_t>(static_cast<uint64_t>(e.mediaTime), total);
    if (e.segmentDuration > 0 && movieTimescale > 0 && timescale > 0 && e.segmentDuration < (1ull << 40)) {
      // Limiting the segment to 2^40 and using a 128-bit product keeps the multiplication by a
      // 32-bit timescale from overflowing.
      unsigned __int128 span = (unsigned __int128)(e.segmentDuration + 1) * timescale / movieTimescale;
      if (span < total - start) end = start + static_cast<uint64_t>(span);
    }
    break;
  }
}

// ---- File ----

File::File() = default;

File::~File() { Close(); }

// Resets all state except m_path and m_error, so the reason for a failed open stays readable after
// it.
void File::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_writable = false;
  m_fileSize = 0;
  m_movieTimescale = 0;
  m_topBoxes.clear();
  m_moov = Box{};
  m_moovBytes.clear();
  m_tracks.clear();
  m_items.clear();
}

bool File::Fail(const std::string& message) { return Fail(Failure::Kind::Damaged, message); }

// Returns false so that callers can write `return Fail(...)`.
bool File::Fail(Failure::Kind kind, const std::string& message) {
  m_error = Failure(kind, message);
  return false;
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t count) const { return ReadAllAt(m_fd, buffer, count, offset); }

// Any previously open file is closed first. Only regular files are accepted. If either parse step
// fails, the file is closed again and the recorded error is kept.
bool File::Open(const std::string& path, bool writable) {
  Close();
  m_error = Failure();
  m_path = path;
  m_fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (m_fd < 0) return Fail(Failure::Kind::ReadWrite, "cannot open the file: " + std::string(std::strerror(errno)));
  m_writable = writable;
  struct stat st;
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return Fail(Failure::Kind::NotThisFormat, "not a regular file");
  }
  m_fileSize = static_cast<uint64_t>(st.st_size);
  if (!ReadTopLevel() || !ParseMovie()) {
    Failure error = m_error;
    Close();
    m_error = error;
    return false;
  }
  return true;
}

// Reads only each box's 8- or 16-byte header from disk and steps over the payload. The boxes are
// pushed in file order and touch end to end, and BuildSampleTable's binary search relies on that.
// A size of 0 at position 100 of a 1000-byte file makes a 900-byte box that ends the walk.
bool File::ReadTopLevel() {
  uint64_t pos = 0;
  bool haveMoov = false;
  while (pos < m_fileSize) {
    if (m_fileSize - pos < 8) return Fail("the file ends inside a box header");
    uint8_t header[16];
    if (!ReadAt(pos, header, 8)) return Fail(Failure::Kind::ReadWrite, "read error");
    ByteReader r(header, 8);
    uint32_t size32;
    Box box;
    r.U32(size32);
    r.U32(box.type);
    box.offset = pos;
    box.headerSize = 8;
    uint64_t size = size32;
    if (size32 == 1) {
      if (m_fileSize - pos < 16 || !ReadAt(pos + 8, header + 8, 8)) return Fail("the file ends inside a box header");
      ByteReader r64(header + 8, 8);
      r64.U64(size);
      box.headerSize = 16;
    } else if (size32 == 0) {
      size = m_fileSize - pos;
    }
    // The type of the first box decides whether the file is taken as MP4 at all; later boxes may
    // have any type.
    if (m_topBoxes.empty() && box.type != MakeFourCC("ftyp") && box.type != kMoov && box.type != MakeFourCC("mdat") &&
        box.type != MakeFourCC("free") && box.type != MakeFourCC("skip") && box.type != MakeFourCC("wide") &&
        box.type != MakeFourCC("pnot")) {
      return Fail(Failure::Kind::NotThisFormat, "not an MP4 file");
    }
    if (size < box.headerSize) return Fail("box '" + FourCCText(box.type) + "' has an impossible size");
    if (size > m_fileSize - pos) {
      return Fail("box '" + FourCCText(box.type) + "' runs past the end of the file (truncated file?)");
    }
    box.size = size;
    if (box.type == kMoov) {
      if (haveMoov) return Fail("more than one movie box");
      haveMoov = true;
      m_moov = box;
    }
    // Fragmented files are refused outright, since their samples are not described by the 'moov'
    // tables.
    if (box.type == MakeFourCC("moof"))
      return Fail(Failure::Kind::Unsupported, "fragmented MP4 files are not supported");
    m_topBoxes.push_back(box);
    pos += size;
  }
  if (!haveMoov) return Fail("no movie box ('moov')");
  return true;
}

bool File::ParseMovie() {
  // The limit applies to the payload, but the whole box, header included, is read into
  // m_moovBytes. `payload` then skips the header.
  if (m_moov.PayloadSize() > kMaxMovieBox) return Fail(Failure::Kind::TooLarge, "movie box too large");
  m_moovBytes.resize(m_moov.size);
  if (!ReadAt(m_moov.offset, m_moovBytes.data(), m_moovBytes.size()))
    return Fail(Failure::Kind::ReadWrite, "read error");
  const uint8_t* payload = m_moovBytes.data() + m_moov.headerSize;
  uint64_t size = m_moov.PayloadSize();

  Span mvhd = FindChild(payload, size, MakeFourCC("mvhd"));
  if (!mvhd.found) return Fail("no movie header ('mvhd')");
  ByteReader r(mvhd.data, mvhd.size);
  uint32_t versionFlags;
  // A version 1 'mvhd' has 64-bit creation and modification times (16 bytes) where version 0 has 8
  // bytes; the timescale follows them.
  if (!r.U32(versionFlags) || !r.Skip((versionFlags >> 24) == 1 ? 16 : 8) || !r.U32(m_movieTimescale)) {
    return Fail("damaged movie header");
  }

  BoxCursor cursor(payload, size);
  Box box;
  while (cursor.Next(box)) {
    // One bad 'trak' fails the whole open. Other child boxes are passed over.
    if (box.type == kTrak && !ParseTrack(payload + box.PayloadOffset(), box.PayloadSize())) return false;
  }
  // A box that does not fit fails the open even when every track before it parsed.
  if (cursor.Failed()) return Fail("damaged movie box: a box does not fit in its parent");

  // Metadata is optional; if any box on the udta/meta/ilst path is missing, the items list stays
  // empty.
  Span ilst = FindPath(payload, size, {MakeFourCC("udta"), MakeFourCC("meta")});
  if (ilst.found) {
    ilst = MetaChildren(ilst);
    if (ilst.found) ilst = FindChild(ilst.data, ilst.size, MakeFourCC("ilst"));
  }
  if (ilst.found) ParseMetadata(ilst.data, ilst.size);
  return true;
}

// 'tkhd' is optional, and without it the id keeps its default. A damaged edit list, or a missing
// 'mdia', 'mdhd', 'hdlr' or sample table, refuses the file. The track joins m_tracks only after
// its sample table is built.
bool File::ParseTrack(const uint8_t* data, uint64_t size) {
  Track track;
  Span tkhd = FindChild(data, size, MakeFourCC("tkhd"));
  if (tkhd.found) {
    ByteReader r(tkhd.data, tkhd.size);
    uint32_t versionFlags;
    if (r.U32(versionFlags) && r.Skip((versionFlags >> 24) == 1 ? 16 : 8)) r.U32(track.id);
  }
  Span elst = FindPath(data, size, {MakeFourCC("edts"), MakeFourCC("elst")});
  if (elst.found && !ParseEditList(elst.data, elst.size, track)) return Fail("damaged edit list");

  Span mdia = FindChild(data, size, kMdia);
  if (!mdia.found) return Fail("track without media box");
  Span mdhd = FindChild(mdia.data, mdia.size, MakeFourCC("mdhd"));
  Span hdlr = FindChild(mdia.data, mdia.size, MakeFourCC("hdlr"));
  if (!mdhd.found || !hdlr.found) return Fail("track without media header or handler");
  {
    ByteReader r(mdhd.data, mdhd.size);
    uint32_t versionFlags;
    bool ok = r.U32(versionFlags);
    if ((versionFlags >> 24) == 1) {
      ok = ok && r.Skip(16) && r.U32(track.timescale) && r.U64(track.duration);
    } else {
      uint32_t d = 0;
      ok = ok && r.Skip(8) && r.U32(track.timescale) && r.U32(d);
      track.duration = d;
    }
    if (!ok) return Fail("damaged media header");
  }
  {
    ByteReader r(hdlr.data, hdlr.size);
    // Skips version/flags and pre_defined to reach the handler type.
    if (!r.Skip(8) || !r.U32(track.handler)) return Fail("damaged handler box");
  }
  Span stbl = FindPath(mdia.data, mdia.size, {kMinf, kStbl});
  if (!stbl.found) return Fail("track without sample table");

  Span stsd = FindChild(stbl.data, stbl.size, MakeFourCC("stsd"));
  if (stsd.found && stsd.size >= 8) {
    // Skips version/flags and the entry count; only the first sample entry is looked at.
    BoxCursor entries(stsd.data + 8, stsd.size - 8);
    Box entry;
    if (entries.Next(entry)) {
      track.sampleEntry = entry.type;
      track.originalFormat = entry.type;
      track.isProtected = entry.type == MakeFourCC("enca") || entry.type == MakeFourCC("drms");
      if (track.IsSound()) ParseAudioEntry(stsd.data + 8 + entry.PayloadOffset(), entry.PayloadSize(), track);
    }
  }
  if (!BuildSampleTable(track, stbl.data, stbl.size)) return false;
  m_tracks.push_back(std::move(track));
  return true;
}

// Builds sizes, then chunk offsets, then sample-to-chunk runs, and from these the offset of every
// sample; durations come last.
bool File::BuildSampleTable(Track& track, const uint8_t* stbl, uint64_t size) {
  const std::string where = "damaged sample table of track " + std::to_string(track.id) + ": ";
  uint32_t versionFlags;

  // Sample sizes.
  Span stsz = FindChild(stbl, size, MakeFourCC("stsz"));
  Span stz2 = FindChild(stbl, size, MakeFourCC("stz2"));
  // When both boxes are present, 'stsz' wins over 'stz2'.
  if (stsz.found) {
    ByteReader r(stsz.data, stsz.size);
    uint32_t fixed, count;
    if (!r.U32(versionFlags) || !r.U32(fixed) || !r.U32(count)) return Fail(where + "'stsz' too short");
    if (fixed == 0) {
      if (count > r.Left() / 4) return Fail(where + "'stsz' lists more samples than it holds");
      if (count > kMaxSamples) return Fail(Failure::Kind::TooLarge, where + "too many samples");
      track.sampleSizes.resize(count);
      for (uint32_t& s : track.sampleSizes) r.U32(s);
    } else {
      // Every stored sample must fit in the file, which bounds the count.
      if (uint64_t(count) * fixed > m_fileSize) return Fail(where + "samples larger than the file");
      if (count > kMaxSamples) return Fail(Failure::Kind::TooLarge, where + "too many samples");
      track.sampleSizes.assign(count, fixed);
    }
  } else if (stz2.found) {
    ByteReader r(stz2.data, stz2.size);
    uint32_t reserved, count;
    uint8_t field;
    if (!r.U32(versionFlags) || !r.U24(reserved) || !r.U8(field) || !r.U32(count)) {
      return Fail(where + "'stz2' too short");
    }
    if (field != 4 && field != 8 && field != 16) return Fail(where + "'stz2' field size");
    // Checked in bits. For example, field 4 with count 5 needs 20 bits, so at least 3 bytes. This
    // also guarantees the byte that the 4-bit branch reads through Here().
    if (uint64_t(count) * field > r.Left() * 8) return Fail(where + "'stz2' lists more samples than it holds");
    if (count > kMaxSamples) return Fail(Failure::Kind::TooLarge, where + "too many samples");
    track.sampleSizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (field == 16) {
        uint16_t v;
        r.U16(v);
        track.sampleSizes[i] = v;
      } else if (field == 8) {
        uint8_t v;
        r.U8(v);
        track.sampleSizes[i] = v;
      } else {
        uint8_t v = r.Here()[0];
        // Two 4-bit sizes share a byte, high nibble first; the reader advances only after the odd
        // one.
        track.sampleSizes[i] = (i % 2 == 0) ? (v >> 4) : (v & 0x0F);
        if (i % 2 == 1) r.Skip(1);
      }
    }
  } else {
    return Fail(where + "no sample sizes");
  }
  const uint32_t samples = track.SampleCount();
  if (samples > kMaxSamples) return Fail(Failure::Kind::TooLarge, where + "too many samples");

  // Chunk offsets.
  std::vector<uint64_t> chunks;
  Span stco = FindChild(stbl, size, MakeFourCC("stco"));
  Span co64 = FindChild(stbl, size, MakeFourCC("co64"));
  if (stco.found || co64.found) {
    // When both are present, 'stco' wins over 'co64'. Offsets are missing only legitimately when
    // there are no samples.
    Span s = stco.found ? stco : co64;
    uint64_t width = stco.found ? 4 : 8;
    ByteReader r(s.data, s.size);
    uint32_t count;
    if (!r.U32(versionFlags) || !r.U32(count)) return Fail(where + "chunk offsets too short");
    if (count > r.Left() / width) return Fail(where + "more chunks listed than stored");
    chunks.resize(count);
    for (uint64_t& c : chunks) {
      if (width == 4) {
        uint32_t v;
        r.U32(v);
        c = v;
      } else {
        r.U64(c);
      }
    }
  } else if (samples > 0) {
    return Fail(where + "no chunk offsets");
  }

  // Sample-to-chunk runs.
  struct Run {
    uint32_t firstChunk, perChunk;
  };
  std::vector<Run> runs;
  Span stsc = FindChild(stbl, size, MakeFourCC("stsc"));
  if (stsc.found) {
    ByteReader r(stsc.data, stsc.size);
    uint32_t count;
    if (!r.U32(versionFlags) || !r.U32(count)) return Fail(where + "'stsc' too short");
    if (count > r.Left() / 12) return Fail(where + "'stsc' lists more entries than it holds");
    runs.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t description;
      r.U32(runs[i].firstChunk);
      r.U32(runs[i].perChunk);
      r.U32(description);
      // Chunk numbers are 1-based, start at 1 and must strictly increase. The sample description
      // index is read and ignored.
      if (runs[i].firstChunk == 0 || (i == 0 && runs[i].firstChunk != 1) ||
          (i > 0 && runs[i].firstChunk <= runs[i - 1].firstChunk)) {
        return Fail(where + "'stsc' chunk numbers out of order");
      }
    }
  } else if (samples > 0) {
    return Fail(where + "no sample-to-chunk table");
  }

  // Offsets of every sample: consecutive inside their chunk, and the chunk
  // inside one top-level box (a rewrite moves whole boxes).
  track.sampleOffsets.resize(samples);
  uint32_t sample = 0;
  for (size_t run = 0; run < runs.size() && sample < samples; ++run) {
    // A run covers the chunks from its first chunk up to the one before the next run's first; the
    // last run reaches the last listed chunk. For example, runs {1,3} and {4,2} over 5 chunks
    // place 3+3+3+2+2 = 13 samples.
    uint64_t last = run + 1 < runs.size() ? runs[run + 1].firstChunk - 1 : chunks.size();
    for (uint64_t chunk = runs[run].firstChunk; chunk <= last && sample < samples; ++chunk) {
      if (chunk > chunks.size()) return Fail(where + "'stsc' refers to a chunk that is not listed");
      uint64_t offset = chunks[chunk - 1];
      // The box that holds the chunk is the last top-level box starting at or before the offset.
      // If there is none, holderEnd is 0, and any non-empty sample fails the next check.
      auto holder = std::upper_bound(m_topBoxes.begin(), m_topBoxes.end(), offset,
                                     [](uint64_t v, const Box& b) { return v < b.offset; });
      const uint64_t holderEnd = holder == m_topBoxes.begin() ? 0 : (holder - 1)->End();
      for (uint32_t k = 0; k < runs[run].perChunk && sample < samples; ++k, ++sample) {
        uint32_t sz = track.sampleSizes[sample];
        // Written as a subtraction so that offset + size cannot overflow.
        if (offset > m_fileSize || sz > m_fileSize - offset) {
          return Fail(where + "sample " + std::to_string(sample + 1) +
                      " lies beyond the end of the file (truncated file?)");
        }
        if (offset + sz > holderEnd) {
          return Fail(where + "sample " + std::to_string(sample + 1) + " runs past the end of the box '" +
                      FourCCText((holder - 1)->type) + "' that holds its chunk");
        }
        // A box header is no media: a rewrite may write a box's real size there.
        if (sz > 0 && offset < (holder - 1)->offset + (holder - 1)->headerSize) {
          return Fail(where + "sample " + std::to_string(sample + 1) + " overlaps the header of the box '" +
                      FourCCText((holder - 1)->type) + "' that holds its chunk");
        }
        track.sampleOffsets[sample] = offset;
        // Samples within a chunk are contiguous, so each one starts where the previous ended.
        offset += sz;
      }
    }
  }
  // Too few samples across the chunks fails; chunks with room left over are accepted.
  if (sample < samples) return Fail(where + "the chunks hold fewer samples than 'stsz' lists");

  // Durations.
  Span stts = FindChild(stbl, size, MakeFourCC("stts"));
  // Without 'stts', every duration stays 0.
  track.sampleDurations.assign(samples, 0);
  if (stts.found) {
    ByteReader r(stts.data, stts.size);
    uint32_t count;
    if (!r.U32(versionFlags) || !r.U32(count)) return Fail(where + "'stts' too short");
    if (count > r.Left() / 8) return Fail(where + "'stts' lists more entries than it holds");
    uint32_t i = 0, delta = 0;
    for (uint32_t e = 0; e < count && i < samples; ++e) {
      uint32_t n;
      r.U32(n);
      r.U32(delta);
      for (uint32_t k = 0; k < n && i < samples; ++k) track.sampleDurations[i++] = delta;
    }
    // A table that falls short: the rest last as long as its last entry.
    for (; i < samples; ++i) track.sampleDurations[i] = delta;
  }
  return true;
}

// Each child of 'ilst' becomes one item, even one without values. A damaged child box only stops
// the scan of that item; a damaged item box stops the scan of the list.
void File::ParseMetadata(const uint8_t* data, uint64_t size) {
  BoxCursor cursor(data, size);
  Box box;
  while (cursor.Next(box)) {
    MetadataItem item;
    item.code = box.type;
    BoxCursor inner(data + box.PayloadOffset(), box.PayloadSize());
    Box child;
    while (inner.Next(child)) {
      const uint8_t* p = data + box.PayloadOffset() + child.PayloadOffset();
      uint64_t n = child.PayloadSize();
      if (child.type == MakeFourCC("data") && n >= 8) {
        ByteReader r(p, n);
        MetadataValue v;
        r.U32(v.typeCode);
        // Only the low 24 bits hold the value's type; the top byte is dropped.
        v.typeCode &= 0x00FFFFFF;
        r.U32(v.locale);
        uint64_t length = std::min<uint64_t>(r.Left(), kMaxItemValue);
        v.bytes.assign(r.Here(), r.Here() + length);
        item.values.push_back(std::move(v));
      } else if ((child.type == MakeFourCC("mean") || child.type == MakeFourCC("name")) && n >= 4) {
        // Skips the 4 version/flags bytes of 'mean' and 'name'.
        std::string text(reinterpret_cast<const char*>(p + 4), static_cast<size_t>(n - 4));
        (child.type == MakeFourCC("mean") ? item.mean : item.name) = text;
      }
    }
    m_items.push_back(std::move(item));
  }
}

int File::SoundTrackCount() const {
  return static_cast<int>(std::count_if(m_tracks.begin(), m_tracks.end(), [](const Track& t) { return t.IsSound(); }));
}

// `index` counts sound tracks only, so 1 means the second sound track, whatever its position among
// all tracks.
const Track* File::FindSoundTrack(int index) const {
  for (const Track& t : m_tracks) {
    if (t.IsSound() && index-- == 0) return &t;
  }
  return nullptr;
}

// Failures also go through Fail and so replace the file's stored error.
bool File::ReadSample(const Track& track, uint32_t index, std::vector<uint8_t>& out) {
  if (m_fd < 0) return Fail(Failure::Kind::ReadWrite, "file not open");
  if (index >= track.SampleCount()) return Fail("sample index out of range");
  out.resize(track.sampleSizes[index]);
  if (!ReadAt(track.sampleOffsets[index], out.data(), out.size())) return Fail(Failure::Kind::ReadWrite, "read error");
  return true;
}

bool File::WriteSampleBytes(const Track& track, uint32_t index, uint32_t byteOffset, const uint8_t* bytes,
                            size_t count) {
  if (m_fd < 0 || !m_writable) return Fail(Failure::Kind::ReadWrite, "file not open for writing");
  if (index >= track.SampleCount()) return Fail("sample index out of range");
  uint32_t size = track.sampleSizes[index];
  // In subtraction form against overflow. For example, a 100-byte sample with byteOffset 90 takes
  // at most 10 bytes, so count 20 is refused.
  if (byteOffset > size || count > size - byteOffset) return Fail("write outside the sample");
  if (!WriteAllAt(m_fd, bytes, count, track.sampleOffsets[index] + byteOffset))
    return Fail(Failure::Kind::ReadWrite, "write error");
  return true;
}

// Tracks are paired by position. Their descriptions and size and duration tables must match
// exactly before any bytes are read. `filterA`, when set, rewrites file A's bytes, given their
// starting offset, before the comparison. `difference`, when not null, receives the first
// difference found.
bool SameSamples(File& a, File& b, std::string* difference, const ByteFilter& filterA) {
  auto differ = [&](const std::string& text) {
    if (difference) *difference = text;
    return false;
  };
  if (a.Tracks().size() != b.Tracks().size()) return differ("the number of tracks differs");
  // Contiguous runs of samples are compared a few megabytes at a time.
  constexpr uint64_t kBlock = 4u << 20;
  std::vector<uint8_t> bytesA, bytesB;
  for (size_t t = 0; t < a.Tracks().size(); ++t) {
    const Track& ta = a.Tracks()[t];
    const Track& tb = b.Tracks()[t];
    const std::string where = "track " + std::to_string(ta.id) + ": ";
    if (ta.id != tb.id || ta.handler != tb.handler || ta.sampleEntry != tb.sampleEntry ||
        ta.decoderConfig != tb.decoderConfig || ta.timescale != tb.timescale) {
      return differ(where + "the track's description differs");
    }
    if (ta.sampleSizes != tb.sampleSizes || ta.sampleDurations != tb.sampleDurations) {
      return differ(where + "the sample tables differ");
    }
    for (uint32_t i = 0; i < ta.SampleCount();) {
      uint32_t end = i + 1;
      uint64_t length = ta.sampleSizes[i];
      // Samples are joined while they are contiguous in both files. The length is tested before
      // each one is added, so a block can exceed 4 MiB by one sample.
      while (end < ta.SampleCount() && length < kBlock && ta.sampleOffsets[end] == ta.sampleOffsets[i] + length &&
             tb.sampleOffsets[end] == tb.sampleOffsets[i] + length) {
        length += ta.sampleSizes[end++];
      }
      bytesA.resize(length);
      bytesB.resize(length);
      if (!a.ReadAt(ta.sampleOffsets[i], bytesA.data(), length) ||
          !b.ReadAt(tb.sampleOffsets[i], bytesB.data(), length)) {
        return differ(where + "read error");
      }
      if (filterA) filterA(ta.sampleOffsets[i], bytesA.data(), bytesA.size());
      // A mismatch names only the first sample of the block, which is why the message reads 'or a
      // later one'.
      if (bytesA != bytesB) return differ(where + "sample " + std::to_string(i + 1) + " or a later one differs");
      i = end;
    }
  }
  return true;
}

}  // namespace mp4
