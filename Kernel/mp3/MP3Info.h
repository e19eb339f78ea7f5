// The MPEG audio Layer III frame scanner: the stream's file-level values and
// the frame table, the file offset of every accepted frame header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "base/Failure.h"
#include "base/FileIo.h"

// A frame header as a big-endian word: the first byte in bits 31-24.
typedef uint32_t MP3FRAMEHEADER;

// kbit/s by [0 MPEG-1, 1 MPEG-2/2.5][layer - 1][bit-rate index]; 0 is free
// format, -1 forbidden.
extern const int g_nMP3BitRate[2][3][16];

// The file a scan reads, as it was when opened: the bytes at an offset,
// every byte read counted.
class ScanFile {
 public:
  bool Open(const std::wstring& path);
  // The size when it was opened; -1 when it cannot be told.
  int64_t Size() const { return m_nSize; }
  // Up to n bytes at `offset`, no further than that size: the number read,
  // 0 beyond it or on an error.
  int ReadAt(int64_t offset, void* dst, int n);
  int64_t BytesRead() const { return m_nBytesRead; }

 private:
  HeldFile m_File;
  int64_t m_nSize = -1;
  int64_t m_nBytesRead = 0;
};

class CMP3Info {
 public:
  // Size of the read buffer of the buffered scan and the bytes kept at its
  // end on a refill, so the search can step back across it.
  static constexpr int kBufferSize = 0xA00000;
  static constexpr int kKeptBytes = 100;
  // The direct scan reads through a buffer of its own, as a stream would.
  static constexpr int kDirectBlock = 1 << 16;
  // The marks that open the tags a stream meets: ID3v2 ahead of (more)
  // audio; ID3v1, APE and Lyrics3 behind it.
  static constexpr const char* kTagMarks[] = {"ID3", "TAG", "APETAGEX", "LYRICSBEGIN"};

  // What one scan (a quick look or a full scan) cost: every byte it read
  // from the file, those its looks read, the candidates it checked and the
  // steps those checks took.
  struct ScanCost {
    int64_t FileSize = 0;
    int64_t BytesRead = 0;
    int64_t LookBytes = 0;
    int64_t Checks = 0;
    int64_t Steps = 0;
    // The budget ran out: from then on every candidate was refused.
    bool Spent = false;
  };
  // A scan reads the file once in order and checks at most one candidate
  // at each byte. The checks may read the file twice over and 1 MiB more,
  // and take a step for every 8 bytes of the file and 65536 more; a step is
  // a look at up to 64 bytes. Real files need a small part of either.
  static int64_t LookBudget(int64_t fileSize) { return 2 * fileSize + (int64_t{1} << 20); }
  static int64_t StepBudget(int64_t fileSize) { return fileSize / 8 + 65536; }

  explicit CMP3Info(const std::wstring& path = std::wstring());
  virtual ~CMP3Info();
  CMP3Info(const CMP3Info&) = delete;
  CMP3Info& operator=(const CMP3Info&) = delete;

  // Quick look at the first headers: version, layer, sample rate, channel
  // mode. True with the version 0 when there is no frame header at all.
  bool GetGeneralFileInfo(const std::wstring& path, Failure* why = nullptr);
  // Full scan. keepTable below 1 clears the record first. A refusal says
  // why in `why`, when given.
  bool Open(const std::wstring& path, int keepTable, bool buffered, IProgress* progress, Failure* why = nullptr);
  // Finds the next Layer III header, skipping `skip` bytes first; appends
  // its offset to the frame table.
  bool GetNextFrameHeader(ScanFile& stream, MP3FRAMEHEADER* header, int skip, bool buffered);
  // The cost of the last quick look or full scan.
  const ScanCost& LastScanCost() const { return m_Cost; }

  int GetFramesCount() const;
  // Entry i, clamped: the last entry for i >= count, the first for i < 0;
  // -1 for an empty table.
  int GetFramePointer(const int& i) const;
  int GetDataBegin() const;
  int GetDataEnd() const;
  // Where the audio ends: the end of the last frame with a size (held to
  // the file's end), never before the last entry. Tags behind it are not audio.
  int GetAudioEnd() const;
  void Clear();

  bool ReadNextFileBlock(ScanFile& stream);
  bool ReadFileBuffered(ScanFile& stream, void* dst, uint32_t n, uint32_t* got);
  int32_t SetFilePointerBuffered(ScanFile& stream, int32_t delta);

  static void ChangeEndian(void* p, int n);
  void ResetBuffering();
  std::wstring GetGenreString(int index);
  std::wstring GetLengthString(int seconds);

  std::wstring m_sFileName;
  unsigned m_nValidity = 0;
  int m_nNumFrames = 0;
  int m_nTotalMs = 0;
  int m_nVersionId = 0;
  int m_nLayer = 0;
  uint8_t m_bProtectionBit = 0;
  int m_nBitRate = 0;
  int m_nSampleRate = 0;
  int m_nChannelMode = 0;
  int m_nEmphasis = 0;
  bool m_bCopyright = false;
  bool m_bOriginal = false;
  bool m_bIsVBR = false;
  std::vector<int> m_FrameOffsets;

 private:
  // The part of the file the search reads in order: `Bytes` bytes from
  // file offset `FileOffset`, read at `ReadPos`. The buffered scan's is the
  // 10 MiB buffer, the direct scan's a small one; both read the same way.
  struct Window {
    unsigned char* Data;
    int Capacity;
    int& Bytes;
    int& FileOffset;
    int& ReadPos;
  };
  Window WindowOf(bool buffered);
  static bool Refill(ScanFile& stream, const Window& w);
  static bool ReadInOrder(ScanFile& stream, const Window& w, unsigned char* dst, uint32_t n, uint32_t* got);
  static int32_t MoveInOrder(ScanFile& stream, const Window& w, int32_t delta);

  bool ReadBytes(ScanFile& stream, void* dst, uint32_t n, uint32_t* got, bool buffered);
  bool Skip(ScanFile& stream, int32_t delta, bool buffered);
  // Moves the search past bytes that can begin neither a header nor a tag.
  void SkipToPossibleStart(bool buffered);
  // The logical file position of the search.
  int64_t Position(bool buffered);
  // Readies the per-scan state for `stream`: its size, nothing found or spent yet.
  bool BeginScan(ScanFile& stream);
  // Takes what the scan's file read into its cost, however the scan ends.
  struct Counted {
    CMP3Info& Scan;
    const ScanFile& File;
    ~Counted() { Scan.m_Cost.BytesRead = File.BytesRead(); }
  };

  // The checks behind candidates read only through Look, which charges
  // every look to the scan's budget: up to n bytes at `offset`, through a
  // few blocks kept for the looks near each other. Once the budget is spent
  // it reads nothing and the walk under way ends (Walk), so the candidate
  // counts as having nothing behind it.
  int Look(ScanFile& stream, int64_t offset, unsigned char* dst, int n);
  // Charges `steps`; false once the budget is spent.
  bool Charge(int64_t steps);
  bool Spent() const { return m_Cost.Spent; }

  // Whether the frame of header h at `offset` ends where a header of the
  // same version and layer, a tag (ID3v2, ID3v1, APE, Lyrics3) or the end of
  // the file follows.
  bool FollowedByFrameOrEnd(ScanFile& stream, MP3FRAMEHEADER h, int64_t offset);
  // Whether a header of `version`, a tag or the file's end stands at
  // `offset`. Audio data holds marks too: a tag counts where it stands as
  // one (ID3v1, ID3v2), with the sizes and footer of its kind (APE,
  // Lyrics3 v2) or with the ID3v1 tag behind it (Lyrics3 v1, enhanced tag).
  bool FrameOrTagAt(ScanFile& stream, int64_t offset, int version);

  // A frame's end and the tags behind it are read one place after another
  // (tag behind tag); false headers in audio or junk lead to the same places
  // again and again, so what a place leads to is kept for the rest of the
  // scan. `Behind` is what the place stands behind.
  enum class Behind : uint8_t { kFrame, kId3v1, kId3v1Due };
  static constexpr int8_t kNothing = 0;
  static constexpr int8_t kTagOrEnd = 1;  // or 1 + the version of a header there
  // Where a chain of Lyrics3 v2 fields from an offset ends: at the tag's
  // size and end mark (`Size` >= 0) or at bytes that are no field (-1).
  struct LyricsFieldsEnd {
    int64_t At = 0;
    int64_t Size = -1;
  };
  enum class Walked { kOn, kEnded };
  // The outcomes of such walks by place, each keyed with its offset in the
  // bits above `shift`: every place a walk passed ends as the walk ended.
  // Places behind the search are forgotten; past kMemoPlaces places nothing
  // more is kept (the budget bounds the walks anyway).
  template <typename Value, int shift>
  class WalkMemo {
   public:
    // Walks from `key`: `step(key, value)` moves the key on and returns
    // kOn, or sets the value where the walk ends and returns kEnded. False
    // when the budget ran out on the way; nothing is kept then, nor after a
    // walk of a single look, which costs no more to take again.
    template <typename Step>
    bool Walk(const CMP3Info& scan, int64_t key, Value& value, Step step);
    // Forgets the places behind `offset`, which the scan has passed.
    void ForgetBefore(int64_t offset);
    void Clear();

   private:
    std::unordered_map<int64_t, Value> m_Known;
    std::vector<int64_t> m_Walked;
    size_t m_nForgetAt = 0;
  };
  static constexpr size_t kForgetAt = 1 << 12;
  static constexpr size_t kMemoPlaces = 1 << 16;

  // One place of that reading, `key` = offset * 4 + Behind: what the reading
  // ends with there, or the place it goes on to.
  Walked StepAt(ScanFile& stream, int64_t& key, int8_t& stands);
  LyricsFieldsEnd LyricsFieldsFrom(ScanFile& stream, int64_t offset);
  // Whether an APE tag without a header, which begins with its items,
  // begins at `offset`: its footer stands where the file ends or a tag at
  // its end begins, its size reaches back to `offset`, and its items fill it.
  bool ApeItemsAt(ScanFile& stream, int64_t offset);
  // Whether `count` APE items fill the bytes from `from` to `footerAt` exactly.
  bool ApeItemsFill(ScanFile& stream, int64_t from, int64_t footerAt, uint32_t count);
  // Where `mark` first begins at or after `from` and ends by `limit`; -1
  // when nowhere.
  int64_t FindMark(ScanFile& stream, std::string_view mark, int64_t from, int64_t limit);
  // Forgets what was found behind `offset`: the scan never looks there again.
  void ForgetBefore(int64_t offset);

  int m_nAudioEnd = 0;
  int64_t m_nFileSize = 0;
  ScanCost m_Cost;
  WalkMemo<int8_t, 2> m_Stands;
  WalkMemo<LyricsFieldsEnd, 0> m_LyricsFields;
  // Where APE tags without a header begin, found once from the file's end.
  std::vector<int64_t> m_ApeItemStarts;
  bool m_bTailRead = false;

  // The blocks of the file the looks read, the least recently used given up first.
  static constexpr int kLookBlock = 1 << 12;
  static constexpr int kLookBlocks = 8;
  struct LookBlock {
    int64_t Offset = -1;
    int Bytes = 0;
    uint64_t Used = 0;
    std::unique_ptr<unsigned char[]> Data;
  };
  LookBlock m_Looks[kLookBlocks];
  uint64_t m_nLookClock = 0;

  std::unique_ptr<unsigned char[]> m_Buffer;
  int m_nBufferedBytes = 0;
  int m_nBufferFileOffset = 0;
  int m_nReadPos = 0;
  std::unique_ptr<unsigned char[]> m_Direct;
  int m_nDirectBytes = 0;
  int m_nDirectFileOffset = 0;
  int m_nDirectReadPos = 0;
};
