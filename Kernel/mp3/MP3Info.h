// The MPEG audio Layer III frame scanner: the stream's file-level values and
// the frame table, the file offset of every accepted frame header.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "base/Failure.h"

// A frame header as a big-endian word: the first byte in bits 31-24.
typedef uint32_t MP3FRAMEHEADER;

// kbit/s by [0 MPEG-1, 1 MPEG-2/2.5][layer - 1][bit-rate index]; 0 is free
// format, -1 forbidden.
extern const int g_nMP3BitRate[2][3][16];

class CMP3Info {
 public:
  // Size of the read buffer of the buffered scan and the bytes kept at its
  // end on a refill, so the search can step back across it.
  static constexpr int kBufferSize = 0xA00000;
  static constexpr int kKeptBytes = 100;
  // The marks that open the tags a stream meets: ID3v2 ahead of (more)
  // audio; ID3v1, APE and Lyrics3 behind it.
  static constexpr const char* kTagMarks[] = {"ID3", "TAG", "APETAGEX", "LYRICSBEGIN"};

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
  bool GetNextFrameHeader(std::ifstream& stream, MP3FRAMEHEADER* header, int skip, bool buffered);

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

  bool ReadNextFileBlock(std::ifstream& stream);
  bool ReadFileBuffered(std::ifstream& stream, void* dst, uint32_t n, uint32_t* got);
  int32_t SetFilePointerBuffered(std::ifstream& stream, int32_t delta);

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
  enum class Walked { kOn, kEnded, kEndedDearly };
  // Outcomes of such walks, each place keyed with its offset in the bits
  // above `shift`. Every place near where a walk began is kept, and beyond
  // that one in kCheckpoint: a later walk from a place further on soon meets
  // a kept one, and a long chain costs little memory.
  template <typename Value, int shift>
  class WalkMemo {
   public:
    // Walks from `key`; `step(key, value)` moves the key on and returns
    // kOn, or sets the value where the walk ends and returns kEnded, or
    // kEndedDearly when that took more than a look (a walk of one cheap
    // step is not worth keeping).
    template <typename Step>
    Value Walk(int64_t key, Step step);
    // Forgets the places behind `offset`, which the scan has passed.
    void ForgetBefore(int64_t offset);
    void Clear();

   private:
    std::unordered_map<int64_t, Value> m_Known;
    std::vector<int64_t> m_Walked;
    size_t m_nForgetAt = 0;
  };
  // What the scan knows of where a mark stands: none begins from `From` up
  // to `Upto`, and one begins at `Upto` when `Found`.
  struct MarkSeen {
    int64_t From = 0;
    int64_t Upto = 0;
    bool Found = false;
  };
  static constexpr int kPeekBlock = 1 << 16;
  static constexpr size_t kForgetAt = 1 << 12;
  static constexpr int64_t kNear = 1 << 12;
  static constexpr size_t kCheckpoint = 16;

  int m_nAudioEnd = 0;
  bool ReadBytes(std::ifstream& stream, void* dst, uint32_t n, uint32_t* got, bool buffered);
  bool Skip(std::ifstream& stream, int32_t delta, bool buffered);
  // Moves the search past bytes that can begin neither a header nor a tag.
  void SkipToPossibleStart(std::ifstream& stream, bool buffered);
  // The logical file position of the search.
  int64_t Position(bool buffered) const;
  // Readies the per-scan state for `stream`: its size, nothing found yet.
  bool BeginScan(std::ifstream& stream);
  // Up to n bytes at a file offset, the read position left as it was; the
  // number of bytes got.
  int PeekBytes(std::ifstream& stream, int64_t offset, unsigned char* dst, int n, bool buffered);
  // Whether the frame of header h at `offset` ends where a header of the
  // same version and layer, a tag (ID3v2, ID3v1, APE, Lyrics3) or the end of
  // the file follows.
  bool FollowedByFrameOrEnd(std::ifstream& stream, MP3FRAMEHEADER h, int64_t offset, bool buffered);
  // Whether a header of `version`, a tag or the file's end stands at
  // `offset`. Audio data holds marks too: a tag counts where it stands as
  // one (ID3v1, ID3v2), with the sizes and footer of its kind (APE,
  // Lyrics3 v2) or with the ID3v1 tag behind it (Lyrics3 v1, enhanced tag).
  bool FrameOrTagAt(std::ifstream& stream, int64_t offset, int version, bool buffered);
  // One place of that reading, `key` = offset * 4 + Behind: what the reading
  // ends with there, or the place it goes on to.
  Walked StepAt(std::ifstream& stream, int64_t& key, int8_t& stands, bool buffered);
  LyricsFieldsEnd LyricsFieldsFrom(std::ifstream& stream, int64_t offset, bool buffered);
  // Whether an APE tag without a header, which begins with its items,
  // begins at `offset`: its footer stands where the file ends or a tag at
  // its end begins, its size reaches back to `offset`, and its items fill it.
  bool ApeItemsAt(std::ifstream& stream, int64_t offset, bool buffered);
  // Whether `count` APE items fill the bytes from `from` to `footerAt` exactly.
  bool ApeItemsFill(std::ifstream& stream, int64_t from, int64_t footerAt, uint32_t count, bool buffered);
  // Where `mark` first begins at or after `from` and ends by `limit`; -1
  // when nowhere. Bytes searched once are not searched again.
  int64_t NextMark(std::ifstream& stream, std::string_view mark, MarkSeen& seen, int64_t from, int64_t limit,
                   bool buffered);
  // Forgets what was found behind `offset`: the scan never looks there again.
  void ForgetBefore(int64_t offset);

  int64_t m_nFileSize = 0;
  int64_t m_nDirectPos = 0;  // the stream's position in the direct mode
  WalkMemo<int8_t, 2> m_Stands;
  WalkMemo<LyricsFieldsEnd, 0> m_LyricsFields;
  MarkSeen m_LyricsEnds;
  MarkSeen m_LyricsBegins;
  // Where APE tags without a header begin, found once from the file's end.
  std::vector<int64_t> m_ApeItemStarts;
  bool m_bTailRead = false;
  // Bytes read for looks beyond the buffer, or in the direct mode.
  std::vector<unsigned char> m_Peek;
  int64_t m_nPeekOffset = 0;
  int m_nPeekBytes = 0;

  std::unique_ptr<unsigned char[]> m_Buffer;
  int m_nBufferedBytes = 0;
  int m_nBufferFileOffset = 0;
  int m_nReadPos = 0;
};
