// The per-format gain interface: every operation works in place on the file
// at a path and returns an error text, empty on success.
#pragma once

#include <string>

#include "Kernel/AudioTypes.h"

class Multiplicator;

class IGain {
 public:
  virtual ~IGain() = default;
  virtual std::wstring Normalize(const std::wstring& path, int dB, bool autoDetect, IProgress* progress) = 0;
  virtual std::wstring FadeIn(const std::wstring& path, IProgress* progress) = 0;
  virtual std::wstring FadeOut(const std::wstring& path, IProgress* progress) = 0;
  virtual std::wstring ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator,
                                    IProgress* progress) = 0;
};
