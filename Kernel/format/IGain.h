// The per-format gain interface: every operation works in place on the file
// at a path and returns an error text, empty on success.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "Kernel/document/AudioTypes.h"

class Multiplicator;

class IGain {
 public:
  virtual ~IGain() = default;
  virtual std::wstring Normalize(const std::wstring& path, int dB, bool autoDetect, IProgress* progress) = 0;
  virtual std::wstring FadeIn(const std::wstring& path, IProgress* progress) = 0;
  virtual std::wstring FadeOut(const std::wstring& path, IProgress* progress) = 0;
  virtual std::wstring ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) = 0;

  // Whole global-gain steps of 1.5 dB nearest to a gain in dB, halves upward.
  // Gains beyond any field's range are held at +-1000 steps (and NaN at 0)
  // so the conversion to int is always defined.
  static int StepsForGain(double dB) {
    double steps = std::floor(dB / 1.5 + 0.5);
    if (std::isnan(steps)) return 0;
    return static_cast<int>(std::clamp(steps, -1000.0, 1000.0));
  }
};
