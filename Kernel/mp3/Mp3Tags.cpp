#include "Kernel/mp3/Mp3Tags.h"

#include <id3/readers.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "base/Paths.h"
#include "Kernel/platform/TextUtils.h"

namespace {

// Larger compressed frames are not believed.
constexpr uint32_t kMaxInflatedFrame = 16 * 1024 * 1024;

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A compressed frame's data: the inflated size, `skip` bytes (the group
// byte), then the zlib stream. False unless it inflates to exactly that size.
bool InflateFrame(const unsigned char* data, uint32_t size, uint32_t skip, std::vector<unsigned char>& out) {
  if (size < 4 + skip) return false;
  uLongf inflated = BigEndian32(data);
  if (inflated == 0 || inflated > kMaxInflatedFrame) return false;
  out.assign(inflated, 0);
  uLongf got = inflated;
  return uncompress(out.data(), &got, data + 4 + skip, size - 4 - skip) == Z_OK && got == inflated;
}

void PutBigEndian32(std::vector<unsigned char>& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<unsigned char>(v >> shift));
}

// id3lib (3.8.3 as Debian builds it) crashes on every compressed ID3v2.3
// frame. For a tag that has one, this builds the tag id3lib is given
// instead: compressed frames inflated here, frames that do not inflate or
// are encrypted left out. False when the file's tag can go to id3lib as it is.
bool PlainId3v2Tag(const std::wstring& path, std::vector<unsigned char>& plainTag) {
  boost::filesystem::ifstream in(ToFsPath(path), std::ios::binary);
  unsigned char header[10];
  if (!in.read(reinterpret_cast<char*>(header), 10)) return false;
  // Only version 2.3 frames carry compression that id3lib reads.
  if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] != 3) return false;
  if ((header[6] | header[7] | header[8] | header[9]) & 0x80) return false;
  uint32_t size = (uint32_t{header[6]} << 21) | (uint32_t{header[7]} << 14) | (uint32_t{header[8]} << 7) | header[9];
  std::vector<unsigned char> body(size);
  in.read(reinterpret_cast<char*>(body.data()), size);
  body.resize(static_cast<size_t>(in.gcount()));
  if (header[5] & 0x80) {
    // Unsynchronised: every 0xFF 0x00 stands for 0xFF.
    std::vector<unsigned char> plain;
    plain.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      plain.push_back(body[i]);
      if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0x00) ++i;
    }
    body.swap(plain);
  }
  size_t pos = 0;
  if (header[5] & 0x40) pos = body.size() < 4 ? body.size() : 4 + static_cast<size_t>(BigEndian32(body.data()));
  bool compressed = false;
  std::vector<unsigned char> frames;
  std::vector<unsigned char> inflated;
  while (pos + 10 <= body.size() && body[pos] != 0) {
    const unsigned char* frame = &body[pos];
    uint32_t frameSize = BigEndian32(frame + 4);
    unsigned char formatFlags = frame[9];
    pos += 10;
    // A frame that claims more than the tag holds is read up to the tag's end.
    uint32_t available = static_cast<uint32_t>(std::min<size_t>(frameSize, body.size() - pos));
    const unsigned char* data = &body[pos];
    if (formatFlags & 0x80) {
      compressed = true;
      uint32_t skip = (formatFlags & 0x20) ? 1 : 0;
      if (!(formatFlags & 0x40) && InflateFrame(data, available, skip, inflated)) {
        frames.insert(frames.end(), frame, frame + 4);
        PutBigEndian32(frames, static_cast<uint32_t>(inflated.size()));
        frames.push_back(frame[8]);
        frames.push_back(0);
        frames.insert(frames.end(), inflated.begin(), inflated.end());
      }
    } else {
      frames.insert(frames.end(), frame, frame + 10);
      frames.insert(frames.end(), data, data + available);
    }
    if (available < frameSize) break;
    pos += frameSize;
  }
  if (!compressed) return false;
  uint32_t n = static_cast<uint32_t>(frames.size());
  plainTag = {'I', 'D', '3', 3, 0, 0, static_cast<unsigned char>((n >> 21) & 0x7F),
              static_cast<unsigned char>((n >> 14) & 0x7F), static_cast<unsigned char>((n >> 7) & 0x7F),
              static_cast<unsigned char>(n & 0x7F)};
  plainTag.insert(plainTag.end(), frames.begin(), frames.end());
  return true;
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
    std::vector<unsigned char> plain;
    if ((tagTypes & ID3TT_ID3V2) && PlainId3v2Tag(path, plain)) {
      // Such a tag cannot be linked to its file, so it cannot be rewritten.
      if (forUpdate) return false;
      ID3_MemoryReader reader(reinterpret_cast<const char*>(plain.data()), plain.size());
      tag.Link(reader, tagTypes);
      return true;
    }
    tag.Link(utf8.c_str(), tagTypes);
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
