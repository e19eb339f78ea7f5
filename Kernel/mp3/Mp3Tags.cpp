#include "Kernel/mp3/Mp3Tags.h"

#include <id3/readers.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/format/Id3v2Size.h"
#include "Kernel/mp3/Id3FileReader.h"
#include "base/Paths.h"
#include "platform/TextUtils.h"

namespace {

// Inflated sizes are not believed beyond these: a text frame is a few
// bytes, and a tag of small compressed frames could claim gigabytes.
constexpr uint32_t kMaxInflatedFrame = 1 << 20;
constexpr uint32_t kMaxInflatedTag = 16 << 20;

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A compressed frame's data: the inflated size, `skip` bytes (the group
// byte), then the zlib stream. False unless it inflates to exactly that size
// within what `budget` still allows.
bool InflateFrame(const unsigned char* data, uint32_t size, uint32_t skip, uint32_t& budget,
                  std::vector<unsigned char>& out) {
  if (size < 4 + skip) return false;
  uLongf inflated = BigEndian32(data);
  if (inflated == 0 || inflated > kMaxInflatedFrame || inflated > budget) return false;
  out.assign(inflated, 0);
  uLongf got = inflated;
  if (uncompress(out.data(), &got, data + 4 + skip, size - 4 - skip) != Z_OK || got != inflated) return false;
  budget -= static_cast<uint32_t>(inflated);
  return true;
}

void PutBigEndian32(std::vector<unsigned char>& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<unsigned char>(v >> shift));
}

// The ID3v2 tag at the start of a file, as read from it: its 10 header
// bytes, then as much of the declared body as the file holds.
struct FirstTag {
  std::vector<unsigned char> Bytes;
  bool AnotherFollows = false;  // a second tag begins right behind it
  const unsigned char* Header() const { return Bytes.data(); }
  const unsigned char* Body() const { return Bytes.data() + 10; }
  size_t BodySize() const { return Bytes.size() - 10; }
};

// False when the file does not begin with an ID3v2 header that has a
// valid size.
bool ReadFirstTag(const std::wstring& path, FirstTag& tag) {
  boost::filesystem::ifstream in(ToFsPath(path), std::ios::binary);
  unsigned char h[10];
  if (!in.read(reinterpret_cast<char*>(h), 10)) return false;
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return false;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff fileSize = in.tellg();
  if (fileSize < 10) return false;
  const uint32_t size = Id3v2BodySize(h + 6);
  tag.Bytes.assign(h, h + 10);
  tag.Bytes.resize(10 + static_cast<size_t>(std::min<std::streamoff>(size, fileSize - 10)));
  in.seekg(10);
  in.read(reinterpret_cast<char*>(tag.Bytes.data() + 10), static_cast<std::streamsize>(tag.BodySize()));
  tag.Bytes.resize(10 + static_cast<size_t>(in.gcount()));
  // id3lib goes on reading a tag that stands right behind the first one.
  const std::streamoff behind = Id3v2TagSize(h);
  char next[3] = {};
  in.clear();
  in.seekg(behind);
  tag.AnotherFollows = in.read(next, 3) && next[0] == 'I' && next[1] == 'D' && next[2] == '3';
  return true;
}

// id3lib (3.8.3 as Debian builds it) crashes on every compressed ID3v2.3
// frame, and reads an extended header otherwise than its size field says.
// For a version 2.3 tag with either, this builds the tag id3lib is given
// instead: no extended header, compressed frames inflated here, frames that
// do not inflate, are encrypted or claim more than the tag holds left out.
// False when the tag can go to id3lib as it is.
bool RebuildId3v23Tag(const FirstTag& tag, std::vector<unsigned char>& rebuilt) {
  const unsigned char* h = tag.Header();
  if (h[3] != 3) return false;
  const std::span<const unsigned char> raw(tag.Body(), tag.BodySize());
  std::vector<unsigned char> plain;
  if (h[5] & 0x80) {
    // Unsynchronised: every 0xFF 0x00 stands for 0xFF.
    plain.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      plain.push_back(raw[i]);
      if (raw[i] == 0xFF && i + 1 < raw.size() && raw[i + 1] == 0x00) ++i;
    }
  }
  const std::span<const unsigned char> body = (h[5] & 0x80) ? std::span<const unsigned char>(plain) : raw;
  const bool extended = (h[5] & 0x40) != 0;
  size_t pos = 0;
  if (extended) {
    pos = body.size() < 4 ? body.size() : std::min<size_t>(body.size(), 4 + size_t{BigEndian32(body.data())});
  }
  bool compressed = false;
  uint32_t budget = kMaxInflatedTag;
  std::vector<unsigned char> frames;
  std::vector<unsigned char> inflated;
  while (pos + 10 <= body.size() && body[pos] != 0) {
    const unsigned char* frame = &body[pos];
    const uint32_t frameSize = BigEndian32(frame + 4);
    const unsigned char formatFlags = frame[9];
    pos += 10;
    if (frameSize > body.size() - pos) {
      // id3lib still reads such a frame, up to the tag's end: a compressed
      // one would reach it with its claimed inflated size.
      if (formatFlags & 0x80) compressed = true;
      break;
    }
    const unsigned char* data = &body[pos];
    if (formatFlags & 0x80) {
      compressed = true;
      const uint32_t skip = (formatFlags & 0x20) ? 1 : 0;
      if (!(formatFlags & 0x40) && InflateFrame(data, frameSize, skip, budget, inflated)) {
        frames.insert(frames.end(), frame, frame + 4);
        PutBigEndian32(frames, static_cast<uint32_t>(inflated.size()));
        frames.push_back(frame[8]);
        frames.push_back(0);
        frames.insert(frames.end(), inflated.begin(), inflated.end());
      }
    } else {
      frames.insert(frames.end(), frame, frame + 10 + frameSize);
    }
    pos += frameSize;
  }
  if (!compressed && !extended) return false;
  const uint32_t n = static_cast<uint32_t>(frames.size());
  rebuilt = {'I',
             'D',
             '3',
             3,
             0,
             0,
             static_cast<unsigned char>((n >> 21) & 0x7F),
             static_cast<unsigned char>((n >> 14) & 0x7F),
             static_cast<unsigned char>((n >> 7) & 0x7F),
             static_cast<unsigned char>(n & 0x7F)};
  rebuilt.insert(rebuilt.end(), frames.begin(), frames.end());
  return true;
}

// What id3lib is given of a file's ID3v2 tags: the first tag alone, as it
// stands or rebuilt, so that no tag behind it is read. Empty when the file
// begins with no tag that id3lib could read.
std::vector<unsigned char> Id3v2TagForLibrary(FirstTag& tag) {
  std::vector<unsigned char> rebuilt;
  if (RebuildId3v23Tag(tag, rebuilt)) return rebuilt;
  return std::move(tag.Bytes);
}

// Whether id3lib may parse the file's ID3v2 tags itself, as it does to
// rewrite them: only when the first tag needs no rebuilding and no second
// tag follows it.
bool LibraryMayReadFile(const std::wstring& path) {
  FirstTag tag;
  if (!ReadFirstTag(path, tag)) {
    // An "ID3" start whose size id3lib would take otherwise is not handed on.
    boost::filesystem::ifstream in(ToFsPath(path), std::ios::binary);
    char start[3] = {};
    return !(in.read(start, 3) && start[0] == 'I' && start[1] == 'D' && start[2] == '3');
  }
  std::vector<unsigned char> unused;
  return !tag.AnotherFollows && !RebuildId3v23Tag(tag, unused);
}

std::wstring& TempDirPath() {
  static std::wstring path;
  return path;
}

}  // namespace

std::wstring GetTempDirPath() { return TempDirPath(); }

void SetTempDirPath(const std::wstring& path) { TempDirPath() = path; }

bool LinkTag(ID3_Tag& tag, const std::wstring& path, flags_t tagTypes, bool forUpdate) {
  std::string utf8 = WSTR2UTF8(path);
  if (utf8.empty()) return false;
  try {
    if (tagTypes & ID3TT_ID3V2) {
      if (forUpdate) {
        // Such tags cannot be linked to their file, so they cannot be rewritten.
        if (!LibraryMayReadFile(path)) return false;
      } else {
        FirstTag first;
        if (!ReadFirstTag(path, first)) return true;  // no tag: nothing to read
        const std::vector<unsigned char> bytes = Id3v2TagForLibrary(first);
        ID3_MemoryReader reader(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        tag.Link(reader, tagTypes);
        return true;
      }
    }
    if (forUpdate) {
      tag.Link(utf8.c_str(), tagTypes);
      return true;
    }
    // A file that cannot be opened reads as no tag, as in id3lib's own open.
    Id3FileReader file;
    if (file.Open(utf8)) tag.Link(file, tagTypes);
    return true;
  } catch (...) {
    ClearTag(tag);
    return false;
  }
}

flags_t UpdateTag(ID3_Tag& tag, flags_t tagTypes) {
  try {
    return tag.Update(tagTypes);
  } catch (...) {
    return 0;
  }
}

void ClearTag(ID3_Tag& tag) {
  try {
    tag.Clear();
  } catch (...) {
  }
}
