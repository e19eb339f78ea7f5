// Decodes the sound track of an AAC file to signed 8-bit mono PCM at
// 44100 Hz and reduces it to the pre-computed waveform: one GraphSample per
// 1024 frames. libavcodec's AAC decoder decodes the access units that the MP4
// layer reads (in blocks, on one thread a core), FAAD2 those of a
// configuration libavcodec refuses, or the frames of an ADTS stream; the
// channels are mixed to mono, libsoxr resamples, and the PCM arrives in fills
// of 4096 frames and a shorter tail.
#pragma once

#include <string>
#include <vector>

#include "Kernel/document/AudioTypes.h"
#include "base/Failure.h"

class AudioExtractor {
 public:
  AudioExtractor();

  // Decodes the whole file and appends its samples; false when the file is
  // not AAC in an MP4 container (or, with `acceptAdts`, an ADTS stream) or
  // cannot be decoded. Only the presented part of the track is drawn: the
  // edit list's leading trim (encoder priming) and trailing padding are cut.
  bool EtractAudioFromFile(const std::wstring& path, bool acceptAdts = false);
  // Reduces one fill of `len` PCM bytes to `count` samples in `out`.
  bool CreateSamples(unsigned char* data, int len, std::vector<GraphSample>& out, int count);

  const std::vector<GraphSample>& GetSamples() const { return m_Samples; }
  std::vector<GraphSample>* SampleVector() { return &m_Samples; }
  int GetSampleCount() const { return static_cast<int>(m_Samples.size()); }
  // Sample i; an index out of range (a negative one included) gives the last
  // sample, and none when there are no samples.
  const GraphSample* GetSampleByIndex(int i) const;
  // Milliseconds covered by the samples, truncated.
  int GetFileDuration() const;
  int GetFileSampleRate() const { return m_nFileSampleRate; }
  int GetFileChannelCount() const { return m_nFileChannelCount; }
  // What made the last extraction fail.
  const Failure& LastError() const { return m_Error; }

 private:
  bool Extract(const std::string& utf8Path, bool acceptAdts);
  bool ExtractAdts(const std::string& utf8Path);

  std::vector<GraphSample> m_Samples;
  int m_nFileSampleRate = 44100;
  int m_nFileChannelCount = 2;
  Failure m_Error;
};
