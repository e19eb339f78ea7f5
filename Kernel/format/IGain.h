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

// The gains that change a file by a ramp from one whole-dB gain to another
// and can measure the gain that brings the file's peak to full scale:
// normalizing and the fades are made of those two.
class RampGain : public IGain {
 public:
  // Fades run between 0 and this gain.
  static constexpr int kFadeDb = -40;

  // A ramp, linear in amplitude, from startDb at the file's start to endDb at its end.
  virtual std::wstring ApplyGain(const std::wstring& path, int startDb, int endDb, IProgress* progress) = 0;
  // The gain in whole dB that brings the file's peak to full scale.
  virtual bool CalculateFileGain(const std::wstring& path, int& dB) = 0;

  // `dB`, or with `autoDetect` the file's peak gain; no gain leaves the file as it is.
  std::wstring Normalize(const std::wstring& path, int dB, bool autoDetect, IProgress* progress) override {
    if (autoDetect && !CalculateFileGain(path, dB)) return L"Invalid gain value.";
    if (dB == 0) return std::wstring();
    return ApplyGain(path, dB, dB, progress);
  }
  std::wstring FadeIn(const std::wstring& path, IProgress* progress) override {
    return ApplyGain(path, 0, kFadeDb, progress);
  }
  std::wstring FadeOut(const std::wstring& path, IProgress* progress) override {
    return ApplyGain(path, kFadeDb, 0, progress);
  }
};
