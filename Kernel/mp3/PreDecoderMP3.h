// Decodes one range of an MP3 file's frames on a thread of its own into one
// waveform sample per frame (the minimum and maximum of the frame's
// quarter-rate PCM). Each MP3 controller owns a main pre-decoder, which
// keeps the whole file's samples; a run adds three more for the other
// quarters of the file.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/fstream.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "Kernel/document/AudioTypes.h"

class CMP3Info;
class Mp3Controller;
struct Mpg123Decoder;

// Thrown inside a decoding thread whose run is cancelled; caught there.
class wxException {};

class PreDecoderMP3 {
 public:
  // Frames per decoding chunk.
  static constexpr int kChunkFrames = 100;

  PreDecoderMP3(Mp3Controller* controller, CMP3Info* informer, Mpg123Decoder* decoder);
  // Stops a thread that still runs at its next chunk and waits for it.
  ~PreDecoderMP3();
  PreDecoderMP3(const PreDecoderMP3&) = delete;
  PreDecoderMP3& operator=(const PreDecoderMP3&) = delete;

  void SetFramesRange(int first, int end);
  void SetDecodeStep(int step);
  int GetDecodeStep();
  void SetProgress(IProgress* progress);
  int GetSampleCount();

  // Without the lock: only while no run writes.
  const std::vector<GraphSample>& GetPredecodedData() const { return m_Samples; }
  GraphSample* GetSampleByIndex(int i) { return &m_Samples[static_cast<size_t>(i)]; }
  void AddSamples(const std::vector<GraphSample>& samples);

  // Starts the decoding thread; false when one was started before or the
  // thread cannot be started.
  bool Run();
  // True when there is no thread or it ended within `ms` milliseconds.
  bool TimedJoin(int ms);
  void Wait();
  void TerminatePredecoding();
  bool IsRunning();

  std::pair<int, int> GetMinMax(int first, int count);
  void CalculateMinMax(int first, int count);

  // The silence sample: minimum and maximum on the silence line.
  static GraphSample SilenceSample() { return MakeGraphSample(128, 128); }

 private:
  void Entry();
  bool CreatePreDecodedData(int first, int end, Mpg123Decoder* decoder);
  bool CreatePreDecodeFramesList(std::list<int>& out, int chunk, int first, int end);
  void CheckForTerminate();
  bool OpenFileStream(const std::wstring& path, boost::filesystem::ifstream& stream);
  void CloseFileStream(boost::filesystem::ifstream& stream);
  // The number of frames decoded, and their output dropped, ahead of a
  // batch that begins at frame `first`: none at the file's start.
  int LeadFrames(int first) const;
  // The number of frames a range [first, end) yields samples for.
  int RangeSampleCount(int first, int end) const;

  std::unique_ptr<boost::thread> m_pThread;
  Mp3Controller* m_pController;
  CMP3Info* m_pInformer;
  Mpg123Decoder* m_pDecoder;
  IProgress* m_pProgress = nullptr;
  boost::mutex m_StopMutex;
  int m_nDecodeStep = 1;
  std::vector<GraphSample> m_Samples;
  boost::recursive_mutex m_DataMutex;
  int m_nMin = -1;
  int m_nMax = -1;
  int m_nFirstFrame = -1;
  int m_nEndFrame = -1;
};
