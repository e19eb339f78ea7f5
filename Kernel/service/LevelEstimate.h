// Auto detect: the further gain that brings a range up to full scale,
// estimated from a controller's pre-computed waveform samples scaled by the
// document's envelope.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class AudioFile;
class IFormatController;
class Multiplicator;

// 8-bit levels (waveform samples, 8-bit PCM) lie about the silence line 128
// and reach 255 above it and 0 below; their full scale is 128.
constexpr double kLevelFullScale = 128.0;
inline double LevelPeak(double lo, double hi) { return std::max(hi - 127.0, 128.0 - lo); }
// The gain in dB that brings a peak of `full` scale to full scale: 0 to
// 20 log10(128), the silence of the 8-bit levels, which a silent peak gets.
inline double PeakGainDb(double peak, double full) {
  const double most = 20.0 * std::log10(kLevelFullScale);
  return peak > 0.0 ? std::clamp(20.0 * std::log10(full / peak), 0.0, most) : most;
}

// Sliding window over waveform samples that tells the most extreme level
// at least `limit` of its samples reach on each side of the silence line,
// so a lone click does not decide the level.
class ZQEnergyBuffer {
 public:
  ZQEnergyBuffer() = default;
  void SetAnalyzeSampleCount(int count);
  void SetEnergyLimit(int limit);
  void Add(const GraphSample& sample);
  GraphSample CurrentLevel() const;

 private:
  int m_nEnergyLimit = 5;
  int m_nAnalyzeSampleCount = 10;
  std::list<GraphSample> m_Window;
};

// The estimate over samples of duration `sampleMs` for the source range
// [fragStart, fragStart + fragLength), reading the envelope at fragStart plus
// multiples of `sampleMs`. False when the range starts beyond the samples.
bool EstimateFurtherGain(const std::vector<GraphSample>& samples, double sampleMs, int fragStart, int fragLength,
                         const Multiplicator& envelope, double& dB);

// The document side of the estimate: the first fragment of the range, its
// controller (which `samplesOf` turns into its pre-computed samples, or none
// when the controller is not of the wanted kind) and the document's envelope.
using SamplesOfController = std::function<const std::vector<GraphSample>*(IFormatController*)>;
bool EstimateDocumentGain(AudioFile* file, int start, int length, const SamplesOfController& samplesOf, double& dB);
