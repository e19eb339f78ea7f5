// A format controller for tests: opens any regular file, reports a fixed
// duration and samples, records what it was asked to draw, and counts how
// many controllers are alive.
#pragma once

#include <boost/filesystem/operations.hpp>
#include <list>
#include <string>
#include <vector>

#include "Kernel/format/IFormatController.h"
#include "base/Paths.h"

class FakeController : public IFormatController {
 public:
  // One GetDrawData request as it arrived. The defaulted equality lets a test compare m_Calls with
  // an expected list.
  struct DrawCall {
    int Start, End, Count;
    bool operator==(const DrawCall&) const = default;
  };

  // s_nAlive rises in each constructor and falls in each destructor, s_nMade only rises, and
  // s_nOpened counts every OpenFile call, failed ones included. ResetCounts zeroes all three
  // between tests.
  inline static int s_nAlive = 0;
  inline static int s_nMade = 0;
  inline static int s_nOpened = 0;
  static void ResetCounts() { s_nAlive = s_nMade = s_nOpened = 0; }

  // The length goes into the file info at once, so an unopened controller already reports its
  // duration.
  explicit FakeController(ZQFileType kind = FT_MP3, int lengthMs = 5000, bool opens = true)
      : m_bOpens(opens), m_nLength(lengthMs) {
    m_Info.FileType = kind;
    m_Info.Length = static_cast<uint32_t>(lengthMs);
    ++s_nAlive;
    ++s_nMade;
  }
  ~FakeController() override { --s_nAlive; }

  bool OpenFile(const std::wstring& path, bool, IProgress*) override {
    ++s_nOpened;
    // A controller made with `opens` false refuses every path; otherwise any existing regular file
    // opens.
    if (!m_bOpens || !IsRegularFile(path)) return false;
    boost::system::error_code ec;
    m_Info.FilePath = path;
    m_Info.FileName = PathFileName(path);
    m_Info.FileSize = static_cast<int>(boost::filesystem::file_size(ToFsPath(path), ec));
    m_Info.Length = static_cast<uint32_t>(m_nLength);
    m_Info.SampleRate = 44100;
    m_Info.IsOpen = true;
    // One sample per 10 ms, matching GetSampleLength, so the default 5000 ms gives 500 samples.
    m_Samples.assign(static_cast<size_t>(m_nLength / 10), MakeGraphSample(100, 156));
    return true;
  }
  void CloseFile() override {}
  bool Update() override { return false; }
  void SetTemp(bool temp) override { m_Info.IsTemp = temp; }
  bool Save() override { return false; }
  FileInfoStruct* GetFileInfo() override { return &m_Info; }
  // Records the request, then appends `count` columns of m_nMark to `out` without clearing it, and
  // returns m_bDrawOk whatever was drawn.
  bool GetDrawData(int startMs, int endMs, std::list<GraphSample>& out, int count, double) override {
    m_Calls.push_back({startMs, endMs, count});
    for (int i = 0; i < count; ++i) out.push_back(MakeGraphSample(m_nMark, m_nMark));
    return m_bDrawOk;
  }
  bool SaveFilePart(int, int, boost::filesystem::fstream&, const FileInfoStruct&, IProgress*) override { return false; }
  // Returns a writable pointer to m_Samples, so a test can change the samples the controller
  // reports.
  std::vector<GraphSample>* GetSampleData() const override { return const_cast<std::vector<GraphSample>*>(&m_Samples); }
  double GetSampleLength() const override { return 10.0; }

  FileInfoStruct m_Info;
  std::vector<DrawCall> m_Calls;
  std::vector<GraphSample> m_Samples;
  uint8_t m_nMark = 0;  // the value of every column it draws
  bool m_bDrawOk = true;

 private:
  bool m_bOpens;
  int m_nLength;
};
