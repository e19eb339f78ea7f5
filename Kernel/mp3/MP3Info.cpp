#include "Kernel/mp3/MP3Info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <vector>

#include "Kernel/format/Id3v2Size.h"
#include "Kernel/format/LittleEndian.h"
#include "base/Paths.h"
#include "base/Utf8.h"

const int g_nMP3BitRate[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    },
};

namespace {

// Offsets are 32-bit: larger files would wrap.
constexpr int64_t kMaxFileSize = 0x7FFFFFFF;

const int kSampleRates[4][3] = {
    {0, 0, 0},              // reserved
    {11025, 12000, 8000},   // MPEG-2.5
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

// Version bits 00, 01, 10, 11 as the version id.
int VersionId(MP3FRAMEHEADER h) {
  static const int ids[4] = {1, 0, 2, 3};
  return ids[(h >> 19) & 3];
}

int LayerOf(MP3FRAMEHEADER h) {
  static const int layers[4] = {0, 3, 2, 1};
  return layers[(h >> 17) & 3];
}

bool IsLayer3Header(MP3FRAMEHEADER h) {
  return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) == 1;
}

// `count` ASCII digits as a number.
bool Decimal(const unsigned char* b, int count, int64_t* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    if (b[i] < '0' || b[i] > '9') return false;
    *value = *value * 10 + (b[i] - '0');
  }
  return true;
}

MP3FRAMEHEADER WordAt(const unsigned char* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// An APE tag's header or footer: its mark, version 1.0 or 2.0, zero
// reserved bytes; the size counts the items and the footer.
bool ApeBlock(const unsigned char* b, uint32_t* size, bool* isHeader) {
  const uint32_t version = Le32(b + 8);
  *size = Le32(b + 12);
  *isHeader = (b[23] & 0x20) != 0;
  return std::memcmp(b, "APETAGEX", 8) == 0 && (version == 1000 || version == 2000) && *size >= 32 &&
         std::all_of(b + 24, b + 32, [](unsigned char c) { return c == 0; });
}

// An APE item's key: 2 to 255 printable ASCII characters, then a zero byte.
constexpr int kApeKeyMin = 2;
constexpr int kApeKeyMax = 255;

constexpr int64_t kLyrics3v2Max = 999999;
constexpr int kLyrics3v1Text = 5100;
constexpr char kLyricsBegin[] = "LYRICSBEGIN";
constexpr char kLyricsEnd[] = "LYRICSEND";

// The last 15 bytes of a Lyrics3 v2 tag: its six-digit size, then "LYRICS200".
bool Lyrics3v2End(const unsigned char* b, int64_t* size) {
  return Decimal(b, 6, size) && std::memcmp(b + 6, "LYRICS200", 9) == 0;
}

}  // namespace

bool ScanFile::Open(const std::wstring& path) {
  m_nSize = -1;
  m_nBytesRead = 0;
  if (!m_File.Open(WSTR2UTF8(path))) return false;
  struct stat st;
  if (::fstat(m_File.Fd(), &st) == 0 && !S_ISDIR(st.st_mode)) m_nSize = st.st_size;
  return true;
}

int ScanFile::ReadAt(int64_t offset, void* dst, int n) {
  const int want = static_cast<int>(std::min<int64_t>(n, m_nSize - offset));
  if (offset < 0 || want <= 0 || !ReadAllAt(m_File.Fd(), dst, static_cast<size_t>(want), static_cast<uint64_t>(offset)))
    return 0;
  m_nBytesRead += want;
  return want;
}

CMP3Info::CMP3Info(const std::wstring& path)
    : m_Buffer(new unsigned char[kBufferSize]), m_Direct(new unsigned char[kDirectBlock]) {
  for (LookBlock& block : m_Looks) block.Data.reset(new unsigned char[kLookBlock]);
  Clear();
  if (!path.empty()) Open(path, 0, true, nullptr);
  m_nBufferedBytes = 0;
  m_nBufferFileOffset = 0;
  m_nReadPos = 0;
}

CMP3Info::~CMP3Info() = default;

void CMP3Info::Clear() {
  m_sFileName.clear();
  m_FrameOffsets.clear();
  m_nValidity = 0;
  m_nNumFrames = 0;
  m_nTotalMs = 0;
  m_nVersionId = 0;
  m_nLayer = 0;
  m_bProtectionBit = 0;
  m_nBitRate = 0;
  m_nSampleRate = 0;
  m_nChannelMode = 0;
  m_nEmphasis = 0;
  m_bCopyright = false;
  m_bOriginal = false;
  m_bIsVBR = false;
  m_nAudioEnd = 0;
}

void CMP3Info::ResetBuffering() {
  m_nBufferedBytes = 0;
  m_nBufferFileOffset = 0;
  m_nReadPos = 0;
}

int CMP3Info::GetFramesCount() const { return static_cast<int>(m_FrameOffsets.size()); }

int CMP3Info::GetFramePointer(const int& i) const {
  if (m_FrameOffsets.empty()) return -1;
  if (i < 0) return m_FrameOffsets.front();
  if (i >= GetFramesCount()) return m_FrameOffsets.back();
  return m_FrameOffsets[static_cast<size_t>(i)];
}

int CMP3Info::GetDataBegin() const { return m_FrameOffsets.empty() ? 0 : m_FrameOffsets.front(); }

int CMP3Info::GetDataEnd() const { return m_FrameOffsets.empty() ? 0 : m_FrameOffsets.back(); }

int CMP3Info::GetAudioEnd() const { return std::max(m_nAudioEnd, GetDataEnd()); }

// ---- reading in order ------------------------------------------------------

CMP3Info::Window CMP3Info::WindowOf(bool buffered) {
  if (buffered) return {m_Buffer.get(), kBufferSize, m_nBufferedBytes, m_nBufferFileOffset, m_nReadPos};
  return {m_Direct.get(), kDirectBlock, m_nDirectBytes, m_nDirectFileOffset, m_nDirectReadPos};
}

bool CMP3Info::Refill(ScanFile& stream, const Window& w) {
  // Look before moving anything: a refill that brings nothing must leave
  // the window as it was, since the search may still step back into it.
  const int64_t next = int64_t{w.FileOffset} + w.Bytes;
  if (next >= stream.Size()) return false;
  const int old = w.Bytes;
  const int kept = std::min(old, kKeptBytes);
  if (kept > 0) std::memmove(w.Data, w.Data + old - kept, static_cast<size_t>(kept));
  const int got = stream.ReadAt(next, w.Data + kept, w.Capacity - kept);
  // Fewer bytes than the size said only when the file shrank meanwhile.
  w.FileOffset += old - kept;
  w.ReadPos -= old - kept;
  w.Bytes = kept + got;
  return got > 0;
}

bool CMP3Info::ReadInOrder(ScanFile& stream, const Window& w, unsigned char* dst, uint32_t n, uint32_t* got) {
  *got = 0;
  if (n == 0) return true;
  const int available = std::max(0, w.Bytes - w.ReadPos);
  if (static_cast<uint32_t>(available) >= n) {
    std::memcpy(dst, w.Data + w.ReadPos, n);
    w.ReadPos += static_cast<int>(n);
    *got = n;
    return true;
  }
  if (available > 0) {
    std::memcpy(dst, w.Data + w.ReadPos, static_cast<size_t>(available));
    w.ReadPos += available;
    *got = static_cast<uint32_t>(available);
  }
  if (!Refill(stream, w)) return *got > 0;
  const uint32_t rest = std::min<uint32_t>(n - *got, static_cast<uint32_t>(std::max(0, w.Bytes - w.ReadPos)));
  std::memcpy(dst + *got, w.Data + w.ReadPos, rest);
  w.ReadPos += static_cast<int>(rest);
  *got += rest;
  return true;
}

int32_t CMP3Info::MoveInOrder(ScanFile& stream, const Window& w, int32_t delta) {
  int64_t target = static_cast<int64_t>(w.ReadPos) + delta;
  while (target >= w.Bytes) {
    if (!Refill(stream, w)) return -1;
    target = static_cast<int64_t>(w.ReadPos) + delta;
  }
  if (target < 0) return -1;  // the search never steps back beyond the kept bytes
  w.ReadPos = static_cast<int>(target);
  return w.FileOffset + w.ReadPos;
}

bool CMP3Info::ReadNextFileBlock(ScanFile& stream) { return Refill(stream, WindowOf(true)); }

bool CMP3Info::ReadFileBuffered(ScanFile& stream, void* dst, uint32_t n, uint32_t* got) {
  if (dst == nullptr || got == nullptr) return false;
  return ReadInOrder(stream, WindowOf(true), static_cast<unsigned char*>(dst), n, got);
}

int32_t CMP3Info::SetFilePointerBuffered(ScanFile& stream, int32_t delta) {
  return MoveInOrder(stream, WindowOf(true), delta);
}

bool CMP3Info::ReadBytes(ScanFile& stream, void* dst, uint32_t n, uint32_t* got, bool buffered) {
  return ReadInOrder(stream, WindowOf(buffered), static_cast<unsigned char*>(dst), n, got) && *got == n;
}

bool CMP3Info::Skip(ScanFile& stream, int32_t delta, bool buffered) {
  return MoveInOrder(stream, WindowOf(buffered), delta) >= 0;
}

void CMP3Info::SkipToPossibleStart(bool buffered) {
  // Only 0xFF can begin a header and only "I" a tag.
  const Window w = WindowOf(buffered);
  const unsigned char* from = w.Data + w.ReadPos;
  const unsigned char* end = w.Data + std::max(w.ReadPos, w.Bytes);
  w.ReadPos += static_cast<int>(std::find_if_not(from, end, [](unsigned char c) { return c != 0xFF && c != 'I'; }) - from);
}

int64_t CMP3Info::Position(bool buffered) {
  const Window w = WindowOf(buffered);
  return int64_t{w.FileOffset} + w.ReadPos;
}

bool CMP3Info::BeginScan(ScanFile& stream) {
  m_nFileSize = stream.Size();
  m_nBufferedBytes = m_nBufferFileOffset = m_nReadPos = 0;
  m_nDirectBytes = m_nDirectFileOffset = m_nDirectReadPos = 0;
  m_Cost = ScanCost{};
  m_Cost.FileSize = std::max<int64_t>(m_nFileSize, 0);
  m_Stands.Clear();
  m_LyricsFields.Clear();
  m_ApeItemStarts.clear();
  m_bTailRead = false;
  for (LookBlock& block : m_Looks) {
    block.Offset = -1;
    block.Bytes = 0;
    block.Used = 0;
  }
  m_nLookClock = 0;
  return m_nFileSize >= 0;
}


// ---- the looks and their budget ------------------------------------------

bool CMP3Info::Charge(int64_t steps) {
  if (m_Cost.Spent) return false;
  m_Cost.Steps += steps;
  if (m_Cost.Steps > StepBudget(m_Cost.FileSize)) m_Cost.Spent = true;
  return !m_Cost.Spent;
}

int CMP3Info::Look(ScanFile& stream, int64_t offset, unsigned char* dst, int n) {
  if (offset < 0 || n <= 0 || !Charge(1 + n / 64)) return 0;
  // Looks read the file by blocks of their own in both ways of reading, so
  // what they cost, and so what a scan finds, does not depend on the way.
  int got = 0;
  while (got < n && offset + got < m_nFileSize) {
    const int64_t at = offset + got;
    const int64_t blockAt = at - at % kLookBlock;
    LookBlock* block = std::find_if(std::begin(m_Looks), std::end(m_Looks),
                                    [&](const LookBlock& b) { return b.Offset == blockAt; });
    if (block == std::end(m_Looks)) {
      block = std::min_element(std::begin(m_Looks), std::end(m_Looks),
                               [](const LookBlock& a, const LookBlock& b) { return a.Used < b.Used; });
      const int want = static_cast<int>(std::min<int64_t>(kLookBlock, m_nFileSize - blockAt));
      m_Cost.LookBytes += want;
      if (m_Cost.LookBytes > LookBudget(m_Cost.FileSize)) {
        m_Cost.Spent = true;
        return 0;
      }
      block->Offset = blockAt;
      block->Bytes = stream.ReadAt(blockAt, block->Data.get(), want);
    }
    block->Used = ++m_nLookClock;
    const int from = static_cast<int>(at - blockAt);
    const int part = std::min(n - got, block->Bytes - from);
    if (part <= 0) break;  // the file ended early: it shrank
    std::memcpy(dst + got, block->Data.get() + from, static_cast<size_t>(part));
    got += part;
  }
  return got;
}

// ---- the checks behind candidates ------------------------------------------

template <typename Value, int shift>
template <typename Step>
bool CMP3Info::WalkMemo<Value, shift>::Walk(const CMP3Info& scan, int64_t key, Value& value, Step step) {
  m_Walked.clear();
  value = Value{};
  const int64_t steps = scan.m_Cost.Steps;
  for (;;) {
    if (auto known = m_Known.find(key); known != m_Known.end()) {
      value = known->second;
      break;
    }
    m_Walked.push_back(key);
    const Walked walked = step(key, value);
    // What a step made of a look refused is no outcome.
    if (scan.Spent()) return false;
    if (walked == Walked::kEnded) break;
  }
  if (scan.m_Cost.Steps - steps > 1)
    for (const int64_t walked : m_Walked) {
      if (m_Known.size() >= kMemoPlaces) break;
      m_Known.emplace(walked, value);
    }
  return true;
}

template <typename Value, int shift>
void CMP3Info::WalkMemo<Value, shift>::ForgetBefore(int64_t offset) {
  if (m_Known.size() < m_nForgetAt) return;
  std::erase_if(m_Known, [&](const auto& known) { return (known.first >> shift) < offset; });
  m_nForgetAt = std::max(kForgetAt, 2 * m_Known.size());
}

template <typename Value, int shift>
void CMP3Info::WalkMemo<Value, shift>::Clear() {
  m_Known.clear();
  m_nForgetAt = kForgetAt;
}

void CMP3Info::ForgetBefore(int64_t offset) {
  m_Stands.ForgetBefore(offset);
  m_LyricsFields.ForgetBefore(offset);
}

bool CMP3Info::FollowedByFrameOrEnd(ScanFile& stream, MP3FRAMEHEADER h, int64_t offset) {
  // Measured as the scan measures it: by the stream's version, and by the
  // header's own before the stream has a frame.
  const int version = m_nNumFrames > 0 ? m_nVersionId : VersionId(h);
  const int layer = m_nNumFrames > 0 ? m_nLayer : LayerOf(h);
  if (version == 0 || layer < 1) return false;
  // A stream does not change its MPEG version or layer: a header that does,
  // found in the middle of the data, is audio bytes, and its frame would be
  // measured by the wrong version.
  if (VersionId(h) != version || LayerOf(h) != layer) return false;
  const bool mpeg1 = version == 3;
  const int bitRate = g_nMP3BitRate[mpeg1 ? 0 : 1][layer - 1][(h >> 12) & 0xF];
  const int rateIndex = (h >> 10) & 3;
  // A header without a size cannot show where its frame ends.
  if (bitRate <= 0 || rateIndex == 3) return false;
  const int size =
      (mpeg1 ? 144000 : 72000) * bitRate / kSampleRates[version][rateIndex] + static_cast<int>((h >> 9) & 1);
  ForgetBefore(offset);
  return FrameOrTagAt(stream, offset + size, version);
}

bool CMP3Info::FrameOrTagAt(ScanFile& stream, int64_t offset, int version) {
  // ID3v2 and ID3v1 tags show where they end and nothing more: what stands
  // behind one tells whether it is a tag. So tags are read one behind the
  // other: behind a frame or an ID3v2 tag a frame, a tag or the file's end;
  // behind an ID3v1 tag another tag or the end; behind a Lyrics3 v1 tag the
  // ID3v1 tag. Every place on the way ends the same way.
  int8_t stands = kNothing;
  ++m_Cost.Checks;
  if (!m_Stands.Walk(*this, offset * 4 + static_cast<int>(Behind::kFrame), stands,
                                   [&](int64_t& key, int8_t& found) { return StepAt(stream, key, found); }))
    return false;
  return stands == kTagOrEnd || (stands > kTagOrEnd && stands - kTagOrEnd == version);
}

CMP3Info::Walked CMP3Info::StepAt(ScanFile& stream, int64_t& key, int8_t& stands) {
  const int64_t at = key / 4;
  const Behind behind = static_cast<Behind>(key % 4);
  auto ends = [&](int8_t what) {
    stands = what;
    return Walked::kEnded;
  };
  auto goesOn = [&](int64_t next, Behind nextBehind) {
    key = next * 4 + static_cast<int>(nextBehind);
    return Walked::kOn;
  };
  // Long enough for an APE header and for the longest mark, "LYRICSBEGIN".
  unsigned char head[32];
  const int got = Look(stream, at, head, sizeof head);
  if (behind == Behind::kFrame) {
    if (got < 4) return ends(kTagOrEnd);  // the file ends there
    const MP3FRAMEHEADER word = WordAt(head);
    if (IsLayer3Header(word)) return ends(static_cast<int8_t>(kTagOrEnd + VersionId(word)));
  } else if (behind == Behind::kId3v1 && at == m_nFileSize) {
    return ends(kTagOrEnd);
  }
  auto is = [&](const char* mark) {
    const size_t n = std::strlen(mark);
    return static_cast<size_t>(got) >= n && std::memcmp(head, mark, n) == 0;
  };
  const char* const* mark = std::find_if(std::begin(kTagMarks), std::end(kTagMarks), is);
  if (mark == std::end(kTagMarks))
    return ends(behind != Behind::kId3v1Due && ApeItemsAt(stream, at) ? kTagOrEnd : kNothing);
  const std::string_view kind = *mark;
  if (behind == Behind::kId3v1Due && kind != "TAG") return ends(kNothing);

  if (kind == "ID3") {
    // A header cut off by the file's end is a tag that runs past it.
    if (got < 10) return ends(kTagOrEnd);
    if (!IsId3v2Header(head)) return ends(kNothing);
    return goesOn(at + Id3v2TagSize(head), Behind::kFrame);
  }
  if (kind == "TAG") {
    // An enhanced tag is a block of 227 bytes ahead of the ID3v1 tag; an
    // ID3v1 title may begin with "+" too. Some taggers write ID3v1 twice.
    unsigned char next[3];
    const bool enhanced = behind != Behind::kId3v1Due && got >= 4 && head[3] == '+' &&
                          Look(stream, at + 227, next, 3) == 3 && std::memcmp(next, "TAG", 3) == 0;
    return goesOn(at + (enhanced ? 227 : 128), Behind::kId3v1);
  }
  if (kind == "APETAGEX") {
    // A header's footer stands at its size; a footer found here closes a
    // tag without items.
    uint32_t size = 0;
    bool isHeader = false;
    if (got < 32 || !ApeBlock(head, &size, &isHeader)) return ends(kNothing);
    if (!isHeader) return ends(size == 32 ? kTagOrEnd : kNothing);
    unsigned char footer[32];
    uint32_t footerSize = 0;
    bool footerIsHeader = true;
    const bool closed = Look(stream, at + size, footer, sizeof footer) == 32 &&
                        ApeBlock(footer, &footerSize, &footerIsHeader) && !footerIsHeader && footerSize == size;
    return ends(closed ? kTagOrEnd : kNothing);
  }
  // Lyrics3 v2: fields of a three-letter name and a five-digit size, then
  // the tag's six-digit size and "LYRICS200".
  const LyricsFieldsEnd fields = LyricsFieldsFrom(stream, at + 11);
  if (fields.Size >= 0 && fields.At - at <= kLyrics3v2Max) return ends(fields.Size == fields.At - at ? kTagOrEnd : kNothing);
  // Lyrics3 v1: up to 5100 bytes of text, "LYRICSEND" and the ID3v1 tag.
  // Audio bytes ahead of a real tag may hold "LYRICSBEGIN": the text of a
  // tag holds no other.
  const int64_t text = at + 11;
  const int64_t lyricsEnd = FindMark(stream, kLyricsEnd, text, text + kLyrics3v1Text + 9);
  if (lyricsEnd < 0 || FindMark(stream, kLyricsBegin, text, lyricsEnd) >= 0) return ends(kNothing);
  return goesOn(lyricsEnd + 9, Behind::kId3v1Due);
}

int64_t CMP3Info::FindMark(ScanFile& stream, std::string_view mark, int64_t from, int64_t limit) {
  const int length = static_cast<int>(mark.size());
  unsigned char chunk[kLookBlock];
  // Chunks overlap by a mark's length less one, so a mark across two is found.
  for (int64_t at = from; at + length <= limit;) {
    const int want = static_cast<int>(std::min<int64_t>(sizeof chunk, limit - at));
    const int got = Look(stream, at, chunk, want);
    if (got < length) return -1;
    const void* found = ::memmem(chunk, static_cast<size_t>(got), mark.data(), mark.size());
    if (found != nullptr) return at + (static_cast<const unsigned char*>(found) - chunk);
    at += got - length + 1;
  }
  return -1;
}

CMP3Info::LyricsFieldsEnd CMP3Info::LyricsFieldsFrom(ScanFile& stream, int64_t offset) {
  // Fields lead from one to the next: a chain walked once, wherever it is entered.
  LyricsFieldsEnd end;
  if (!m_LyricsFields.Walk(*this, offset, end, [&](int64_t& pos, LyricsFieldsEnd& ended) {
        unsigned char field[15];
        const int n = Look(stream, pos, field, sizeof field);
        int64_t value = 0;
        if (n == 15 && Lyrics3v2End(field, &value)) {
          ended = {pos, value};
          return Walked::kEnded;
        }
        if (n < 8 || !std::all_of(field, field + 3, [](unsigned char c) { return c >= 'A' && c <= 'Z'; }) ||
            !Decimal(field + 3, 5, &value)) {
          ended = {pos, -1};
          return Walked::kEnded;
        }
        pos += 8 + value;
        return Walked::kOn;
      }))
    return LyricsFieldsEnd{};
  return end;
}

bool CMP3Info::ApeItemsAt(ScanFile& stream, int64_t offset) {
  if (!m_bTailRead) {
    m_bTailRead = true;
    // Where such a tag's footer may end: at the file's end, or where the
    // ID3v1 tag begins, maybe behind an enhanced tag's block or a Lyrics3
    // tag (version 2 shows its size at its end, version 1 begins at the last
    // "LYRICSBEGIN" ahead of its "LYRICSEND").
    std::vector<int64_t> ends = {m_nFileSize};
    const int64_t id3v1 = m_nFileSize - 128;
    unsigned char b[15];
    if (Look(stream, id3v1, b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0) {
      ends.push_back(id3v1);
      if (Look(stream, id3v1 - 227, b, 4) == 4 && std::memcmp(b, "TAG+", 4) == 0) ends.push_back(id3v1 - 227);
      int64_t size = 0;
      if (Look(stream, id3v1 - 15, b, sizeof b) == 15) {
        if (Lyrics3v2End(b, &size)) {
          ends.push_back(id3v1 - 15 - size);
        } else if (std::memcmp(b + 6, kLyricsEnd, 9) == 0) {
          const int64_t textAt = std::max<int64_t>(0, id3v1 - 9 - kLyrics3v1Text - 11);
          unsigned char text[kLyrics3v1Text + 11];
          const int n = static_cast<int>(id3v1 - 9 - textAt);
          if (Look(stream, textAt, text, n) == n) {
            const unsigned char* begin = std::find_end(text, text + n, kLyricsBegin, kLyricsBegin + 11);
            if (begin != text + n) ends.push_back(textAt + (begin - text));
          }
        }
      }
    }
    for (const int64_t end : ends) {
      unsigned char footer[32];
      uint32_t size = 0;
      bool isHeader = true;
      if (end - 32 < 0 || Look(stream, end - 32, footer, sizeof footer) != 32 || !ApeBlock(footer, &size, &isHeader) ||
          isHeader || size > end)
        continue;
      // A footer's size alone could reach back to any place: the bytes there
      // must be the items it counts, filling the tag up to its footer.
      if (ApeItemsFill(stream, end - size, end - 32, Le32(footer + 16))) m_ApeItemStarts.push_back(end - size);
    }
  }
  return std::find(m_ApeItemStarts.begin(), m_ApeItemStarts.end(), offset) != m_ApeItemStarts.end();
}

bool CMP3Info::ApeItemsFill(ScanFile& stream, int64_t from, int64_t footerAt, uint32_t count) {
  // Each item: its value's length, flags, a key of printable ASCII ended by
  // a zero byte, the value.
  int64_t pos = from;
  for (uint32_t item = 0; item < count; ++item) {
    unsigned char head[8 + kApeKeyMax + 1];
    const int want = static_cast<int>(std::min<int64_t>(sizeof head, footerAt - pos));
    if (want < 8 + kApeKeyMin + 1 || Look(stream, pos, head, want) != want) return false;
    const unsigned char* key = head + 8;
    const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(key, 0, static_cast<size_t>(want - 8)));
    if (zero == nullptr || zero - key < kApeKeyMin ||
        !std::all_of(key, zero, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; }))
      return false;
    pos += 8 + (zero - key) + 1;
    const uint32_t length = Le32(head);
    if (length > footerAt - pos) return false;
    pos += length;
  }
  return pos == footerAt;
}

bool CMP3Info::GetNextFrameHeader(ScanFile& stream, MP3FRAMEHEADER* header, int skip, bool buffered) {
  if (header == nullptr) return false;
  *header = 0;
  if (skip >= 1 && !Skip(stream, skip, buffered)) return false;

  unsigned char b[4];
  uint32_t got = 0;
  bool lostSync = false;
  for (;;) {
    if (!ReadBytes(stream, b, 4, &got, buffered)) return false;

    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
      // An ID3v2 tag is skipped by its size; "ID3" in other bytes is
      // searched through like them. After a lost sync the search runs
      // through audio, which holds valid-looking headers too: there a tag
      // counts only where what stands behind it holds up.
      unsigned char tag[10];
      std::memcpy(tag, b, 4);
      if (!ReadBytes(stream, tag + 4, 6, &got, buffered)) return false;
      const int64_t tagAt = Position(buffered) - 10;
      if (lostSync) ForgetBefore(tagAt);
      if (IsId3v2Header(tag) && (!lostSync || FrameOrTagAt(stream, tagAt, m_nVersionId))) {
        const int32_t body = static_cast<int32_t>(Id3v2TagSize(tag)) - 10;
        if (body > 0 && !Skip(stream, body, buffered)) return false;
        continue;
      }
      if (!Skip(stream, -6, buffered)) return false;
    }

    MP3FRAMEHEADER word = WordAt(b);
    bool isHeader = IsLayer3Header(word);
    // Logical offset of the first of the 4 bytes.
    int64_t headerOffset = isHeader ? Position(buffered) - 4 : -1;
    // Audio data, junk ahead of a stream and tags are full of bytes that look
    // like a header: before the stream's first frame, and once the bytes
    // where the next frame should begin were none, a header counts only when
    // its own frame ends where another header of its version, a tag or the
    // file begins. So the stream's version comes from a real frame.
    if (isHeader && (lostSync || m_nNumFrames == 0))
      isHeader = FollowedByFrameOrEnd(stream, word, headerOffset);
    if (!isHeader) {
      if (skip >= 1) lostSync = true;
      if (!Skip(stream, -3, buffered)) return false;
      SkipToPossibleStart(buffered);
      continue;
    }

    if (m_FrameOffsets.empty()) {
      // A Xing or Info frame carries no audio; only MPEG-1 stereo's
      // position of the tag is probed.
      unsigned char tag[4];
      uint32_t tagGot = 0;
      bool probed = Skip(stream, 32, buffered) && ReadBytes(stream, tag, 4, &tagGot, buffered);
      bool isXing = probed && std::memcmp(tag, "Xing", 4) == 0;
      bool isInfo = probed && std::memcmp(tag, "Info", 4) == 0;
      if (isXing) m_bIsVBR = true;
      if (isXing || isInfo) continue;
      // Back to the byte behind the header.
      int64_t back = headerOffset + 4 - Position(buffered);
      if (back != 0 && !Skip(stream, static_cast<int32_t>(back), buffered)) return false;
    }

    m_FrameOffsets.push_back(static_cast<int>(headerOffset));
    *header = word;
    return true;
  }
}

bool CMP3Info::Open(const std::wstring& path, int keepTable, bool buffered, IProgress* progress, Failure* why) {
  if (buffered) ResetBuffering();
  if (keepTable < 1) Clear();
  ProgressStage stage(progress);

  ScanFile stream;
  const Counted counted{*this, stream};
  if (!stream.Open(path)) {
    stage.Finish();
    return Fail(why, Failure::Kind::ReadWrite, "cannot open the file");
  }
  const bool sized = BeginScan(stream);
  const int64_t fileSize = m_nFileSize;
  if (!sized || fileSize > kMaxFileSize) {
    stage.Finish();
    return fileSize < 0 ? Fail(why, Failure::Kind::ReadWrite, "read error")
                        : Fail(why, Failure::Kind::TooLarge, "2 GB or more");
  }

  int skip = 0;
  int unusableRun = 0;
  int headerCounter = 0;
  double durationSum = 0.0;
  uint32_t bitRateSum = 0;
  MP3FRAMEHEADER h = 0;
  while (GetNextFrameHeader(stream, &h, skip, buffered)) {
    if (++headerCounter == 1001) {
      headerCounter = 0;
      if (progress && fileSize > 0) {
        // The buffered scan has read ahead to its window's end.
        const int64_t pos = buffered ? int64_t{m_nBufferFileOffset} + m_nBufferedBytes : Position(false);
        stage.Report(static_cast<int>(pos * 100 / fileSize));
      }
    }
    if (unusableRun >= 101) {
      stage.Finish();
      return Fail(why, Failure::Kind::Damaged, "more than 100 frame headers in a row with a forbidden rate");
    }
    if (m_nNumFrames == 0) {
      m_nVersionId = VersionId(h);
      m_nLayer = LayerOf(h);
      m_bProtectionBit = static_cast<uint8_t>((h >> 16) & 1);
    }
    bool mpeg1 = m_nVersionId == 3;
    int bitRate = g_nMP3BitRate[mpeg1 ? 0 : 1][m_nLayer - 1][(h >> 12) & 0xF];
    if (bitRate <= 0) {
      ++unusableRun;
      continue;
    }
    int rateIndex = (h >> 10) & 3;
    if (rateIndex == 3) {
      ++unusableRun;
      continue;
    }
    int sampleRate = kSampleRates[m_nVersionId][rateIndex];
    bitRateSum += static_cast<uint32_t>(bitRate);
    m_nSampleRate = sampleRate;
    m_nChannelMode = static_cast<int>((h >> 6) & 3);
    m_bCopyright = ((h >> 3) & 1) != 0;
    m_bOriginal = ((h >> 2) & 1) != 0;
    m_nEmphasis = static_cast<int>(h & 3);
    int padding = static_cast<int>((h >> 9) & 1);
    int frameSize = (mpeg1 ? 144000 : 72000) * bitRate / sampleRate + padding;
    ++m_nNumFrames;
    unusableRun = 0;
    m_nAudioEnd = static_cast<int>(std::min<int64_t>(int64_t{m_FrameOffsets.back()} + frameSize, fileSize));
    durationSum += frameSize * 8.0 / bitRate;
    skip = frameSize - 4;
  }

  if (m_nNumFrames > 0) {
    m_nValidity |= 2;
    m_nBitRate = static_cast<int>(bitRateSum / static_cast<uint32_t>(m_nNumFrames));
    m_nTotalMs = static_cast<int>(durationSum);
  }
  m_sFileName = PathFileName(path);
  stage.Finish();
  return true;
}

bool CMP3Info::GetGeneralFileInfo(const std::wstring& path, Failure* why) {
  ResetBuffering();
  Clear();
  ScanFile stream;
  const Counted counted{*this, stream};
  if (!stream.Open(path)) return Fail(why, Failure::Kind::ReadWrite, "cannot open the file");
  if (!BeginScan(stream)) return Fail(why, Failure::Kind::ReadWrite, "read error");
  if (m_nFileSize > kMaxFileSize) return Fail(why, Failure::Kind::TooLarge, "2 GB or more");

  MP3FRAMEHEADER h = 0;
  for (int found = 1; GetNextFrameHeader(stream, &h, 0, false); ++found) {
    if (found > 101)
      return Fail(why, Failure::Kind::Damaged, "no frame header with a sampling rate among the first 101");
    m_nVersionId = VersionId(h);
    m_nLayer = LayerOf(h);
    int rateIndex = (h >> 10) & 3;
    if (rateIndex != 3) {
      m_nSampleRate = kSampleRates[m_nVersionId][rateIndex];
      m_nChannelMode = static_cast<int>((h >> 6) & 3);
      return true;
    }
  }
  return true;
}

void CMP3Info::ChangeEndian(void* p, int n) {
  if (p == nullptr || n <= 0) return;
  std::reverse(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + n);
}

std::wstring CMP3Info::GetGenreString(int /*index*/) { return std::wstring(); }

std::wstring CMP3Info::GetLengthString(int seconds) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%d:%02d", seconds / 60, seconds % 60);
  return text;
}
