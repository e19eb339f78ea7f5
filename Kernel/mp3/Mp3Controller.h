// The format controller of MPEG audio Layer III files: scans the frames,
// fills the file information with the stream's properties and the tag texts,
// pre-decodes the whole file's waveform on four threads, and answers
// waveform columns for any span.
#pragma once

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/fstream.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <id3/tag.h>

#include "Kernel/format/IFormatController.h"
#include "Kernel/mp3/MP3Info.h"
#include "Kernel/mp3/Mpg123Decoder.h"

class PreDecoderMP3;

class Mp3Controller : public IFormatController {
 public:
  // Output buffer bytes per decoded frame: far more than a frame yields.
  static constexpr int kDecodedBytesPerFrame = 5000;
  // Finer than this many milliseconds per pixel, spans are decoded directly.
  static constexpr double kDirectDrawMsPerPixel = 30.0;
  // Frames decoded ahead of a span, or behind a short one, so that the shown
  // frames have their bit reservoir and filter history; also the most that
  // a pre-decoding batch decodes ahead of itself.
  static constexpr int kExtraFrames = 10;

  Mp3Controller();
  ~Mp3Controller() override;
  Mp3Controller(const Mp3Controller&) = delete;
  Mp3Controller& operator=(const Mp3Controller&) = delete;

  bool OpenFile(const std::wstring& path, bool runPredecode, IProgress* progress) override;
  Failure OpenFailure() const override { return m_OpenFailure; }
  void CloseFile() override;
  bool Update() override;
  void SetTemp(bool temp) override;
  bool Save() override;
  FileInfoStruct* GetFileInfo() override { return &m_FileInfo; }
  bool GetDrawData(int start, int end, std::list<GraphSample>& out, int pixels, double msPerPixel) override;
  bool SaveFilePart(int start, int length, boost::filesystem::fstream& out, const FileInfoStruct& target,
                    IProgress* progress) override;
  std::vector<GraphSample>* GetSampleData() const override;
  double GetSampleLength() const override;

  // Without the lock.
  PreDecoderMP3* GetPreDecoder() { return m_pPreDecoder.get(); }
  CMP3Info* GetInformer() { return &m_Informer; }
  // The first frame of the table that carries audio: 1 when the stream opens
  // with its encoder's Xing or Info frame at the place its version and
  // channel mode give it (the scan looks only where MPEG-1 stereo has it,
  // and takes such a frame for audio), else 0. Parts are written from there.
  int FirstAudioFrame() const { return m_nFirstAudioFrame; }

  bool RunPredecodeThread(IProgress* progress);
  // False with m_OpenFailure set when the file is not served.
  bool FillFileInfo(const std::wstring& path, IProgress* progress);
  void CreateDecodeFramesList(std::list<int>& frames, int first, int count, int pixels);
  void RemoveExtraData(unsigned char* pcm, int& length, int frames, bool leadIn, bool tailExtra, double head,
                       double tail);
  static int CalculateDecodedDataSize(int frames) { return frames * kDecodedBytesPerFrame; }
  int ReadFileData(char* dst, int n, int offset);
  void SetTags(FileInfoStruct& tags);

  // Tag texts.
  std::wstring GetStringField(ID3_Tag& tag, ID3_FrameID id);
  int GetIntField(ID3_Tag& tag, ID3_FrameID id);
  void FillID3v1Info(ID3_Tag& tag);
  void FillID3v2Info(ID3_Tag& tag);
  void SetStringField(ID3_Tag& tag, ID3_FrameID id, const std::wstring& value, bool id3v1);
  void FillID3v1Tags(ID3_Tag& tag, FileInfoStruct& info);
  void FillID3v2Tags(ID3_Tag& tag, FileInfoStruct& info);
  bool SaveTags(FileInfoStruct& info);

  // Decoder instances 0 to 3: none when the library cannot be initialised,
  // an instance without a handle when no handle can be made.
  static std::unique_ptr<Mpg123Decoder> CreateMP3Decoder(int k);
  // Decodes the listed frames of the file open on `stream` into `out` as
  // unsigned 8-bit mono PCM; returns the bytes written. The output of the
  // first `discardFrames` frames is decoded and dropped.
  static int DecodeFrames(unsigned char* out, int outSize, const std::list<int>& frames, bool contiguous,
                          CMP3Info& informer, std::ifstream& stream, Mpg123Decoder* decoder, int discardFrames = 0);
  static void GetFramesOffsets(std::list<FrameFileInfo>& out, const std::list<int>& frames, CMP3Info& informer);
  static bool FillInputBuffer(const std::list<FrameFileInfo>& frames, std::unique_ptr<unsigned char[]>& buffer,
                              int& length, bool contiguous, std::ifstream& stream, CMP3Info& informer);
  static bool CreateInputBuffer(const std::list<FrameFileInfo>& frames, std::unique_ptr<unsigned char[]>& buffer,
                                int& length, bool contiguous);
  // Reduces PCM to `count` columns of minimum and maximum.
  static bool CreateSamples(unsigned char* pcm, int length, std::list<GraphSample>& out, int count);

  // The sparse path: frames far apart, each rebuilt to need no bit reservoir.
  static bool ReadRawData(const std::list<FrameFileInfo>& frames, std::unique_ptr<char[]>& window, int& got,
                          int& windowStart, std::ifstream& stream);
  static int GetNullReservoirFrame(const FrameFileInfo& frame, char* dst, int space, char* window, int windowLength,
                                   int windowStart, CMP3Info& informer);
  static int GetBitReservoirOffset(const int& offset, char* window, int windowLength, int windowStart,
                                   CMP3Info& informer);
  static int GetHeaderInfoSize(const int& offset, CMP3Info& informer, char* window, int windowLength, int windowStart);
  static bool FrameHasCRC(const int& offset, char* window, int windowLength, int windowStart);
  static bool ReadDataFromRawData(int offset, char* dst, int n, char* window, int windowLength, int windowStart);

  // Instance 0, shared by every controller, and the number of controllers.
  static std::unique_ptr<Mpg123Decoder> m_pMpg123Decoder;
  static int m_nObjectCount;
  // Samples per frame by [IsLSF][layer - 1].
  static const int m_nSamplesPerFrames[2][3];

 private:
  // Finds a leading Xing or Info frame the scan took for audio; true when it is a Xing frame.
  bool FindLeadingTagFrame();
  int m_nFirstAudioFrame = 0;
  bool DrawPredecoded(int start, int end, std::list<GraphSample>& out, int pixels);
  bool DrawDirect(int start, std::list<GraphSample>& out, int pixels, double msPerPixel);
  // The tag texts of the file at `path`: ID3v2 first, then ID3v1.
  void ReadTagTexts(const std::wstring& path);

  FileInfoStruct m_FileInfo;
  boost::filesystem::ifstream m_Stream;
  CMP3Info m_Informer;
  Failure m_OpenFailure;  // why the last OpenFile failed
  std::unique_ptr<PreDecoderMP3> m_pPreDecoder;
  bool m_bPredecodeAllowed = true;
  boost::recursive_mutex m_Mutex;
};
