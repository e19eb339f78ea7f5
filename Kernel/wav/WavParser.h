// The format controller of RIFF/WAVE files with integer PCM of 1 to 4 bytes
// per sample or 32-bit float samples. It reads the header once, keeps the
// file open and reads the samples again at every drawing request; it never
// changes the file. Damaged or hostile headers make opening fail, never
// read outside the data chunk:
//   WavParser wav;
//   if (wav.OpenFile(path, true, nullptr)) wav.GetDrawData(0, 1000, columns, 100, 10.0);
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/format/IFormatController.h"

class WavParser : public IFormatController {
 public:
  // Files of this size or more are refused: offsets are 32-bit fields.
  static constexpr int64_t kMaxFileSize = int64_t{1} << 31;
  // Frames read and converted at a time, as long as they fit kMaxBlockBytes.
  static constexpr int kSaveBlockFrames = 100000;
  static constexpr int64_t kMaxBlockBytes = 4 << 20;

  WavParser();
  ~WavParser() override;
  WavParser(const WavParser&) = delete;
  WavParser& operator=(const WavParser&) = delete;

  bool OpenFile(const std::wstring& path, bool runPredecode, IProgress* progress) override;
  void CloseFile() override;
  bool Update() override { return false; }
  void SetTemp(bool temp) override { m_FileInfo.IsTemp = temp; }
  bool Save() override { return true; }
  FileInfoStruct* GetFileInfo() override { return &m_FileInfo; }
  bool GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double msPerPixel) override;
  bool SaveFilePart(int startMs, int lengthMs, boost::filesystem::fstream& out, const FileInfoStruct& target,
                    IProgress* progress) override;
  std::vector<GraphSample>* GetSampleData() const override;
  double GetSampleLength() const override { return 10.0; }

  // The header walk over a whole stream (a file or a buffer): the chunks up
  // to "fmt " and on to "data". False for anything not served, with the
  // reason in `why`; `isFloat` tells float samples from integer ones.
  static bool readHeader(std::istream& stream, FileInfoStruct& info, bool& isFloat, Failure* why = nullptr);
  Failure OpenFailure() const override { return m_OpenFailure; }

  // Float samples: format 3, or the extensible format with sub-format 3.
  bool IsFloat() const { return m_bFloat; }
  // Bytes per frame; 0 until a header has been read.
  int FrameBytes() const;
  // The end of the samples: the data chunk's end or the file's, the nearer.
  int64_t DataEnd() const;

  // Seeks to `offset` and reads up to `n` bytes; the number read.
  int readDataInCurrentFormat(unsigned char* buffer, int n, int64_t offset);
  // Reduces `len` bytes of whole frames to `count` columns.
  bool CreateSamples(const unsigned char* data, int len, std::list<GraphSample>& out, int count) const;
  bool CreatePredecodedData();
  // Lowest and highest waveform value of the whole data, -1 before any data.
  std::pair<int, int> GetMinMax();
  void CalculateMinMax();
  // The lowest and highest sample of every channel of the data's whole
  // frames, in the samples' own scale (0 to 255 unsigned for 8 bits, signed
  // for wider ones, the float value for float); false without a frame.
  bool GetSampleRange(double& lowest, double& highest);

  // A block of source frames converted to `target`'s rate, channels and width.
  bool ConvertToFormat(const char* data, int len, const FileInfoStruct& target, std::vector<char>& out,
                       int& outLen) const;
  // One sample of this source (float when the source is) into an integer
  // sample of `dstInfo`'s width.
  bool ConvertSample(const char* src, const FileInfoStruct& srcInfo, char* dst, const FileInfoStruct& dstInfo) const;
  static int64_t CalculateResBufferSize(int64_t len, const FileInfoStruct& source, const FileInfoStruct& target);
  // The source's header up to the data size, then `dataLength`.
  bool CreateWaveHeader(std::ostream& out, uint32_t dataLength);

  // The waveform value (0 to 255, 128 the silence line) of the sample at `p`.
  static uint8_t WaveValue(const unsigned char* p, int sampleBytes, bool isFloat);

 private:
  class Reducer;
  static bool readFormat(std::istream& stream, int64_t at, uint32_t chunkSize, int64_t size, FileInfoStruct& info,
                         bool& isFloat, Failure* why);
  // Streams the frames of [from, from + len) through a reduction.
  bool ReduceSpan(int64_t from, int64_t len, std::list<GraphSample>& out, int count);

  boost::filesystem::ifstream m_File;
  FileInfoStruct m_FileInfo;
  int m_nMin = -1;
  int m_nMax = -1;
  mutable std::vector<GraphSample> m_Samples;
  bool m_bFloat = false;
  Failure m_OpenFailure;
};
