// The format controller of AAC audio in MP4 containers (and ADTS streams
// named .aac). Opening decodes the whole track once into the pre-computed
// waveform; everything afterwards is answered from it, or read from the file
// it opened, which it holds: a file put in its path later is not read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kernel/format/IFormatController.h"
#include "base/FileIo.h"

class AudioExtractor;

class AACController : public IFormatController {
 public:
  AACController();
  ~AACController() override;
  AACController(const AACController&) = delete;
  AACController& operator=(const AACController&) = delete;

  bool OpenFile(const std::wstring& path, bool runPredecode, IProgress* progress) override;
  void CloseFile() override {}
  bool Update() override { return false; }
  // A pasted clip's copy is temporary: the registry removes it with the controller.
  void SetTemp(bool temp) override { m_FileInfo.IsTemp = temp; }
  bool Save() override { return false; }
  FileInfoStruct* GetFileInfo() override { return &m_FileInfo; }
  bool GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double msPerPixel) override;
  // Writes the span [startMs, startMs + lengthMs) of the source as a new MP4
  // file at `target.FilePath`, cut by whole access units; `out` is not used.
  // False, nothing written, when the part would present less than one
  // waveform sample.
  bool SaveFilePart(int startMs, int lengthMs, boost::filesystem::fstream& out, const FileInfoStruct& target,
                    IProgress* progress) override;
  std::vector<GraphSample>* GetSampleData() const override;
  double GetSampleLength() const override { return kSampleLength; }
  Failure OpenFailure() const override;

  // The pre-computed waveform, one sample per 1024 frames at 44100 Hz;
  // sample i starts at i * FrameDuration ms.
  const std::vector<GraphSample>& GetSamples() const;
  // Writes the source without the given ranges (start ms -> length ms, each
  // start counted in the source as already shortened by the earlier ranges)
  // to `targetPath`.
  bool RemoveFragments(const std::map<int, int>& ranges, const std::wstring& targetPath);
  // Writes the fragments, each a range of an AAC controller's source, one
  // after the other as one MP4 file at `targetPath`; false (nothing
  // written) unless every source is AAC of one coding.
  static bool JoinFragments(const std::vector<AudioFragment>& fragments, const std::wstring& targetPath);

  static constexpr double kSampleLength = 23.219954648526077;

 private:
  // Where the bytes opened are read, as UTF-8.
  std::string SourcePath() const { return m_Source.ReadPath(); }

  std::unique_ptr<AudioExtractor> m_pExtractor;
  HeldFile m_Source;
  FileInfoStruct m_FileInfo;
};
