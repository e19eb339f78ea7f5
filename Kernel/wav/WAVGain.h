// Gain of RIFF/WAVE data: the samples of the data chunk are scaled in a
// copy of the file, with clipping at each sample width, and the copy then
// replaces the file. The header and every other chunk stay byte for byte.
#pragma once

#include <functional>
#include <string>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/format/IGain.h"

class Multiplicator;

class WAVGain : public RampGain {
 public:
  WAVGain() = default;
  ~WAVGain() override = default;

  // Each frame scaled by the envelope's gain at its time.
  std::wstring ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress* progress) override;

  std::wstring ApplyGain(const std::wstring& path, int dBStart, int dBEnd, IProgress* progress) override;

  // The amplitude factor of frame `index` of `frames`.
  using FrameFactor = std::function<double(int64_t index, int64_t frames)>;
  // The sample walk: `source` copied into `destination` with the data
  // chunk's frames scaled; a factor of exactly 1 leaves a frame as it is.
  std::wstring ApplyGain(boost::filesystem::fstream& source, const FileInfoStruct& info, bool isFloat,
                         boost::filesystem::fstream& destination, const FrameFactor& factor);

  // Scales one sample in place; integer conversions truncate toward zero.
  static void ProcessSample(unsigned char* sample, int bytes, bool isFloat, double factor);

  // The gain in dB that brings the loudest sample of any channel to full
  // scale as ProcessSample clips: any smaller gain clips nothing. 0 to
  // 20 log10(128), the silence of the waveform's 8-bit levels.
  bool CalculatePeakHeadroom(const std::wstring& path, double& dB);
  // That gain in whole dB, the nearest.
  bool CalculateFileGain(const std::wstring& path, int& dB) override;

 private:
  // The walk over a copy of the file, which then replaces it; `factorFor`
  // makes the frame factors from the file's information.
  std::wstring ApplyToFile(const std::wstring& path, const std::function<FrameFactor(const FileInfoStruct&)>& factorFor,
                           IProgress* progress);
};
