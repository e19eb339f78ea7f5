// Auto detect: the further gain that brings a range up to full scale,
// estimated from a controller's pre-computed waveform samples scaled by the
// document's envelope.
#pragma once

#include <functional>
#include <list>
#include <vector>

#include "Kernel/document/AudioTypes.h"

class AudioFile;
class IFormatController;
class Multiplicator;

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
