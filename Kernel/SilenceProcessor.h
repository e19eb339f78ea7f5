// Finds the silent stretches of a document from its controllers'
// pre-computed waveform samples. A quiet run counts as silence when it
// lasts longer than MinSilence; inside a silence, a loud run ends it only
// when it lasts longer than MinSound, and the silence then ends where that
// run began.
#pragma once

#include <utility>
#include <vector>

#include "Kernel/AudioTypes.h"

class AudioFile;

struct SilenceSettings {
  double Threshold = 0;   // dB: the quiet band around the silence line
  double MinSilence = 0;  // ms
  double MinSound = 0;    // ms
};

class SilenceProcessor {
 public:
  using Intervals = std::vector<std::pair<int, int>>;  // start, length (ms)
  using SampleIter = std::vector<GraphSample>::const_iterator;

  // Appends the silences of every fragment of the document; false without one.
  bool GetSilenceIntervals(AudioFile* file, const SilenceSettings& settings, Intervals& intervals);
  // Scans [first, last), each sample `msPerSample` long, continuing the runs
  // carried from the samples scanned before.
  bool GetSilenceIntervals(SampleIter first, SampleIter last, double msPerSample, const SilenceSettings& settings,
                           Intervals& intervals);

 private:
  int m_nSilenceRun = 0;
  int m_nSoundRun = 0;
  int m_nTotalLength = 0;
};
