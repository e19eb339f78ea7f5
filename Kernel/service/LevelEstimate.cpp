/*
 * Estimates how much further gain a document's range can take from its graph samples. Each sample
 * is scaled by the envelope's gain at its time and fed into a sliding window. The level that
 * enough window samples reach widens a running low/high peak. EstimateDocumentGain picks the
 * selection's first fragment and its controller's samples. EstimateFurtherGain turns the peak into
 * dB against full scale.
 */
#include "Kernel/service/LevelEstimate.h"

#include <algorithm>
#include <cmath>

#include "Kernel/document/AudioFile.h"
#include "Kernel/document/GraphController.h"
#include "Kernel/format/IFormatController.h"
#include "base/Multiplicator.h"

void ZQEnergyBuffer::SetAnalyzeSampleCount(int count) {
  if (count >= 0) m_nAnalyzeSampleCount = count;
}

void ZQEnergyBuffer::SetEnergyLimit(int limit) {
  if (limit >= 0) m_nEnergyLimit = limit;
}

void ZQEnergyBuffer::Add(const GraphSample& sample) {
  // The window keeps at most m_nAnalyzeSampleCount samples, and at least one, dropping the oldest
  // before each push.
  while (!m_Window.empty() && static_cast<int>(m_Window.size()) >= std::max(m_nAnalyzeSampleCount, 1))
    m_Window.pop_front();
  m_Window.push_back(sample);
}

GraphSample ZQEnergyBuffer::CurrentLevel() const {
  GraphSample level;  // 128, 128 when no level is reached
  // Finds the highest value that at least m_nEnergyLimit window samples reach; with a limit of
  // zero the first probe, 255, always matches.
  for (int v = 255; v >= 129; --v) {
    int count = 0;
    for (const GraphSample& s : m_Window)
      if (s.Max >= v) ++count;
    if (count >= m_nEnergyLimit) {
      level.Max = static_cast<uint8_t>(v);
      break;
    }
  }
  // The same search, mirrored below the centre, for the minimum.
  for (int v = 0; v <= 127; ++v) {
    int count = 0;
    for (const GraphSample& s : m_Window)
      if (s.Min <= v) ++count;
    if (count >= m_nEnergyLimit) {
      level.Min = static_cast<uint8_t>(v);
      break;
    }
  }
  return level;
}

namespace {

uint8_t ClampLevel(double v) {
  double t = std::trunc(v);
  return static_cast<uint8_t>(std::clamp(t, 0.0, 255.0));
}

}  // namespace

bool EstimateFurtherGain(const std::vector<GraphSample>& samples, double sampleMs, int fragStart, int fragLength,
                         const Multiplicator& envelope, double& dB) {
  // Written as a negation so that a NaN duration also fails.
  if (!(sampleMs > 0.0)) return false;
  const int n = static_cast<int>(samples.size());
  const int first = static_cast<int>(fragStart / sampleMs);
  if (first >= n) return false;
  // Example: with sampleMs 26, fragStart 520 and fragLength 2600, first is 20 and end is min(n,
  // 120).
  const int end = std::min(n, first + static_cast<int>(fragLength / sampleMs));

  ZQEnergyBuffer window;
  // With 26 ms samples the window holds 11 samples, and a level needs 5 of them.
  window.SetAnalyzeSampleCount(static_cast<int>(300 / sampleMs));
  window.SetEnergyLimit(static_cast<int>(150 / sampleMs));

  int lo = 128, hi = 128;
  double t = fragStart;
  for (int k = first; k < end; ++k) {
    double g = 0.0;
    // A position where the envelope gives no gain counts as 0 dB.
    if (!envelope.GetGainForPosition(static_cast<int>(t), g)) g = 0.0;
    const double a = std::pow(10.0, g / 20.0);
    GraphSample s = samples[static_cast<size_t>(k)];
    // A factor of 10^(g/20) scales the distance from the centre 128: at -6 dB (about 0.5), Max 228
    // becomes 178.
    s.Min = ClampLevel(128 - (128 - s.Min) * a);
    s.Max = ClampLevel((s.Max - 128) * a + 128);
    window.Add(s);
    GraphSample level = window.CurrentLevel();
    lo = std::min(lo, static_cast<int>(level.Min));
    hi = std::max(hi, static_cast<int>(level.Max));
    t += sampleMs;
  }
  dB = PeakGainDb(LevelPeak(lo, hi), kLevelFullScale);
  return true;
}

bool EstimateDocumentGain(AudioFile* file, int start, int length, const SamplesOfController& samplesOf, double& dB) {
  if (file == nullptr || length < 1) return false;
  std::vector<AudioFragment> fragments = file->GetFragmentsOfSelection(start, length);
  if (fragments.empty()) return false;
  const AudioFragment& fragment = fragments.front();
  // Only the selection's first fragment is measured, with its own start and length.
  if (fragment.FragCtrlr == nullptr || file->GetGraphCtrlr() == nullptr) return false;
  const std::vector<GraphSample>* samples = samplesOf(fragment.FragCtrlr);
  if (samples == nullptr) return false;
  const double sampleMs = fragment.FragCtrlr->GetFileInfo()->FrameDuration;
  return EstimateFurtherGain(*samples, sampleMs, fragment.FragStart, fragment.FragLength,
                             *file->GetGraphCtrlr()->GetMultiplicator(), dB);
}
