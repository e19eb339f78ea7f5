// The MPEG audio Layer III frame scanner: the stream's file-level values and
// the frame table, the file offset of every accepted frame header.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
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
  int m_nAudioEnd = 0;
  bool ReadBytes(std::ifstream& stream, void* dst, uint32_t n, uint32_t* got, bool buffered);
  bool Skip(std::ifstream& stream, int32_t delta, bool buffered);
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
  // Whether an APE tag without a header, which begins with its items,
  // begins at `offset`: its footer stands where the file ends or the ID3v1
  // or Lyrics3 tag begins, and its size reaches back to `offset`.
  bool ApeItemsAt(std::ifstream& stream, int64_t offset, bool buffered);

  std::unique_ptr<unsigned char[]> m_Buffer;
  int m_nBufferedBytes = 0;
  int m_nBufferFileOffset = 0;
  int m_nReadPos = 0;
};
