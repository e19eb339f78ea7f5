/*
 * Finds silences by carrying run state across calls: m_nSilenceRun and m_nSoundRun hold the ms of
 * the quiet and loud runs open after the samples scanned so far, and m_nTotalLength the document
 * time where the next span starts. The document overload resets them, scans each fragment's
 * samples, counts time without samples as quiet and closes a silence still open at the end.
 * Intervals are only appended.
 */
#include "Kernel/service/SilenceProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Kernel/document/AudioFile.h"
#include "Kernel/format/IFormatController.h"

bool SilenceProcessor::GetSilenceIntervals(SampleIter first, SampleIter last, double x, const SilenceSettings& settings,
                                           Intervals& intervals) {
  if (first == last) return true;
  // A sample is loud when its column leaves the band about 127.5: at -20 dB a is 0.1 and the band
  // 114 to 140; at 0 dB it is -1 to 255 and nothing is loud.
  const double a = std::pow(10.0, settings.Threshold / 20.0);
  const int lower = static_cast<int>(std::floor(127.5 - 128.0 * a));
  const int upper = static_cast<int>(std::floor(127.5 + 128.0 * a));
  int64_t f = -1;  // where the current quiet run began
  int64_t g = -1;  // where the current loud run began
  int64_t i = 0;
  for (SampleIter s = first; s != last; ++s, ++i) {
    if (s->Min < lower || s->Max > upper) {
      if (g == -1) g = i;
      // m_nSilenceRun counts from the quiet run's start through any shorter loud run after it, so
      // subtracting m_nSoundRun leaves the quiet part; a quiet run wholly from earlier spans began
      // q ms before this span.
      if (m_nSoundRun + static_cast<double>(i - g) * x > settings.MinSound) {
        if (f == -1) {
          const int64_t q = m_nSilenceRun;
          if (q > 0 && q - m_nSoundRun > settings.MinSilence)
            intervals.emplace_back(m_nTotalLength - q, q - m_nSoundRun);
        } else {
          // A quiet run begun in this span: the carried quiet time plus its samples up to the loud
          // run's first one.
          const auto length = static_cast<int64_t>(static_cast<double>(g - f) * x + static_cast<double>(m_nSilenceRun));
          if (length > settings.MinSilence)
            intervals.emplace_back(
                static_cast<int64_t>(static_cast<double>(m_nTotalLength) + static_cast<double>(f) * x -
                                     static_cast<double>(m_nSilenceRun)),
                length);
        }
        m_nSilenceRun = 0;
        f = -1;
      }
    } else {
      if (f == -1) f = i;
      // Once quiet outlasts MinSilence, earlier loud samples are forgotten, so bursts shorter than
      // MinSound inside a silence do not split it.
      if (m_nSilenceRun + static_cast<double>(i - f) * x > settings.MinSilence) {
        m_nSoundRun = 0;
        g = -1;
      }
    }
  }
  // Open runs carry their time up to the span's end into the next call.
  const int64_t n = i;
  if (f != -1)
    m_nSilenceRun = static_cast<int64_t>(static_cast<double>(m_nSilenceRun) + static_cast<double>(n - f) * x);
  if (g != -1) m_nSoundRun = static_cast<int64_t>(static_cast<double>(m_nSoundRun) + static_cast<double>(n - g) * x);
  return true;
}

void SilenceProcessor::AddQuietTime(int64_t ms, const SilenceSettings& settings) {
  if (ms <= 0) return;
  m_nSilenceRun += ms;
  // A quiet run long enough ends the loud run before it, as quiet samples do.
  if (static_cast<double>(m_nSilenceRun) > settings.MinSilence) m_nSoundRun = 0;
}

bool SilenceProcessor::GetSilenceIntervals(AudioFile* file, const SilenceSettings& settings, Intervals& intervals) {
  if (!file) return false;
  m_nSilenceRun = 0;
  m_nSoundRun = 0;
  m_nTotalLength = 0;
  for (const AudioFragment& fragment : file->GetAudioFragments()) {
    IFormatController* ctrlr = fragment.FragCtrlr;
    if (!ctrlr) continue;
    const double x = ctrlr->GetSampleLength();
    const std::vector<GraphSample>* samples = ctrlr->GetSampleData();
    const int64_t n = samples && x > 0 ? static_cast<int64_t>(samples->size()) : 0;
    const int64_t c = n > 0 ? std::max<int64_t>(0, static_cast<int64_t>(fragment.FragStart / x)) : 0;
    if (c >= n) {
      // Time without samples counts as quiet, as past the samples' end below;
      // it still moves every later interval on.
      AddQuietTime(fragment.FragLength, settings);
      m_nTotalLength += fragment.FragLength;
      continue;
    }
    const int64_t b = std::max<int64_t>(0, static_cast<int64_t>(fragment.FragLength / x));
    const auto from = samples->cbegin() + c;
    GetSilenceIntervals(from, from + std::min(b, n - c), x, settings, intervals);
    // The span overload reads m_nTotalLength as the fragment's start, so it grows only after the
    // scan.
    m_nTotalLength += fragment.FragLength;
    if (c + b > n) AddQuietTime(static_cast<int64_t>(static_cast<double>(c + b - n) * x), settings);
  }
  // A silence still open at the end passes the same test as one closed by sound.
  if (m_nSilenceRun > 0 && m_nSilenceRun - m_nSoundRun > settings.MinSilence)
    intervals.emplace_back(m_nTotalLength - m_nSilenceRun, m_nSilenceRun - m_nSoundRun);
  return true;
}
