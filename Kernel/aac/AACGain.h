// Gain of AAC audio in MP4 files without re-encoding: the global_gain field
// of every channel stream of every access unit moves by whole 1.5 dB steps,
// and the MP4 file is then rewritten whole with nothing else changed.
#pragma once

#include <string>

#include "Kernel/format/IGain.h"

class AudioFile;
class Multiplicator;

class AACGain : public IGain {
 public:
  AACGain() = default;
  ~AACGain() override = default;

  // Nothing to do for AAC; they report success.
  std::wstring Normalize(const std::wstring& path, int dB, bool autoDetect, IProgress* progress) override;
  std::wstring FadeIn(const std::wstring& path, IProgress* progress) override;
  std::wstring FadeOut(const std::wstring& path, IProgress* progress) override;
  // The envelope's gain at each access unit's start, applied to the file at
  // `path`, which is replaced only by a complete changed file.
  std::wstring ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) override;

  // Auto detect: the further gain, not yet rounded, that brings the range
  // of an AAC document to full scale.
  bool CalculateGain(AudioFile* file, int start, int length, double& dB);
};
