// Finds the silent stretches of a document from its controllers'
// pre-computed waveform samples. A quiet run counts as silence when it
// lasts longer than MinSilence; inside a silence, a loud run ends it only
// when it lasts longer than MinSound, and the silence then ends where that
// run began.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class AudioFile;

struct SilenceSettings {
  double Threshold = 0;   // dB: the quiet band around the silence line
  double MinSilence = 0;  // ms
  double MinSound = 0;    // ms
};

class SilenceProcessor {
 public:
  // Start and length (ms); a document of several long fragments may reach
  // past INT_MAX ms.
  using Intervals = std::vector<std::pair<int64_t, int64_t>>;
  using SampleIter = std::vector<GraphSample>::const_iterator;

  // Appends the silences of every fragment of the document; false without one.
  bool GetSilenceIntervals(AudioFile* file, const SilenceSettings& settings, Intervals& intervals);
  // Scans [first, last), each sample `msPerSample` long, continuing the runs
  // carried from the samples scanned before.
  bool GetSilenceIntervals(SampleIter first, SampleIter last, double msPerSample, const SilenceSettings& settings,
                           Intervals& intervals);

 private:
  // Quiet time without samples (a fragment passed over, time past the
  // samples' end), taken as quiet samples would be.
  void AddQuietTime(int64_t ms, const SilenceSettings& settings);

  int64_t m_nSilenceRun = 0;
  int64_t m_nSoundRun = 0;
  int64_t m_nTotalLength = 0;
};
