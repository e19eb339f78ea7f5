// Records that the kernel's parts exchange: file information, fragments,
// waveform columns, file kinds and the progress sink.
#pragma once

#include <cstdint>
#include <string>

class IFormatController;

enum ZQFileType : int32_t {
  FT_WAV = 0,
  FT_MP3 = 1,
  FT_CUE = 2,
  FT_AAC = 3,
  FT_UNKNOWN = 4,
};

// Widths follow the 32-bit model the stored values were defined in:
// int, unsigned and unsigned long are 32 bits, unsigned short 16 bits.
struct FileInfoStruct {
  bool IsTemp = false;
  ZQFileType FileType = FT_UNKNOWN;
  bool IsOpen = false;
  std::wstring FilePath;
  std::wstring RealFilePath;
  std::wstring FileName;
  int32_t FileSize = 0;
  uint32_t Length = 0;
  int32_t SampleRate = 0;
  uint32_t BeginData = 0;
  std::wstring Album;
  std::wstring Artist;
  std::wstring Title;
  std::wstring Comment;
  std::wstring Year;
  int32_t BitRate = 0;
  std::wstring ChannelMode;
  std::wstring Emphasis;
  bool IsCopyrighted = false;
  bool IsOriginal = false;
  int32_t GenreIndex = 0;
  std::wstring Track;
  std::wstring GenreString;
  std::wstring GenreIndxString;
  int32_t MPEGLayer = 0;
  int32_t MPEGVersionNum = 0;
  std::wstring MPEGVersion;
  uint32_t NumFrames = 0;
  uint32_t Validity = 0;
  bool HasCRC = false;
  bool IsVBR = false;
  uint32_t EndData = 0;
  bool IsLSF = false;
  double FrameDuration = 0.0;
  std::wstring Disk;
  std::wstring BPM;
  std::wstring Composer;
  std::wstring Publisher;
  std::wstring Copyright;
  std::wstring URL;
  uint16_t WaveType = 0;
  uint16_t ChannelCount = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint32_t DataLength = 0;
  uint32_t FmtBlockSize = 0;
};

// The tag texts of `from` into `to`; the audio values stay.
inline void CopyTagTexts(FileInfoStruct& to, const FileInfoStruct& from) {
  to.Title = from.Title;
  to.Artist = from.Artist;
  to.Album = from.Album;
  to.Comment = from.Comment;
  to.GenreString = from.GenreString;
  to.GenreIndxString = from.GenreIndxString;
  to.Track = from.Track;
  to.Year = from.Year;
  to.Disk = from.Disk;
  to.BPM = from.BPM;
  to.Composer = from.Composer;
  to.Publisher = from.Publisher;
  to.Copyright = from.Copyright;
  to.URL = from.URL;
}

// One run of a source file inside a document, in milliseconds of the source.
struct AudioFragment {
  IFormatController* FragCtrlr = nullptr;  // owned by the controller registry
  int FragStart = 0;
  int FragLength = 0;
};

// One waveform column: unsigned 8-bit values around the silence line 128.
#pragma pack(push, 1)
struct GraphSample {
  uint8_t Min = 128;
  uint8_t Max = 128;
  uint8_t Reserved[3] = {0, 0, 0};
};
#pragma pack(pop)
static_assert(sizeof(GraphSample) == 5);

inline GraphSample MakeGraphSample(uint8_t min, uint8_t max) {
  GraphSample s;
  s.Min = min;
  s.Max = max;
  return s;
}

// Merges `s` into the running column `pair` of a waveform reduction: a pair
// that is still unset (minimum and maximum 0) becomes a copy of `s`, a set
// one takes the smaller minimum and the larger maximum.
inline void MergeGraphSample(GraphSample& pair, const GraphSample& s) {
  if (pair.Min == 0 && pair.Max == 0) {
    pair = s;
  } else {
    if (s.Min < pair.Min) pair.Min = s.Min;
    if (s.Max > pair.Max) pair.Max = s.Max;
  }
}

// Optional progress sink; every caller accepts none.
class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual int GetPosition() = 0;
  virtual void SetPosition(int position, bool flag) = 0;
};

// One stage of a long operation: reports base + percent while it works and
// base + 100 at its end, base being the sink's position rounded down to a
// whole hundred when the stage began.
class ProgressStage {
 public:
  explicit ProgressStage(IProgress* sink) : m_pSink(sink) {
    if (m_pSink) {
      int pos = m_pSink->GetPosition();
      m_nBase = pos - pos % 100;
    }
  }
  void Report(int percent) {
    if (m_pSink) m_pSink->SetPosition(m_nBase + percent, true);
  }
  void Finish() { Report(100); }
  int Base() const { return m_nBase; }

 private:
  IProgress* m_pSink;
  int m_nBase = 0;
};
