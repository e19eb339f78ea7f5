#include "Kernel/aac/AACGain.h"

#include "Kernel/aac/AACController.h"
#include "Kernel/LevelEstimate.h"
#include "base/Paths.h"
#include "Kernel/platform/TextUtils.h"
#include "aacgain/AacGainWriter.h"

std::wstring AACGain::Normalize(const std::wstring&, int, bool, IProgress*) { return L""; }
std::wstring AACGain::FadeIn(const std::wstring&, IProgress*) { return L""; }
std::wstring AACGain::FadeOut(const std::wstring&, IProgress*) { return L""; }

std::wstring AACGain::ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress*) {
  if (!IsRegularFile(path) || multiplicator == nullptr) return L"Invalid gain parameters.";
  void* handle = nullptr;
  if (aacgain::aac_open(WSTR2UTF8(path).c_str(), 0, &handle) != 0) return L"Could not open file to apply changes.";
  if (aacgain::aac_modify_gain(handle, multiplicator) != 0) {
    aacgain::aac_close(handle);
    return L"Unable to apply the gain. Perhaps the file format is not supported.";
  }
  if (aacgain::aac_close(handle) != 0) {
    return L"Unable to write the changed file. The original file is unchanged.";
  }
  return L"";
}

bool AACGain::CalculateGain(AudioFile* file, int start, int length, double& dB) {
  return EstimateDocumentGain(
      file, start, length,
      [](IFormatController* ctrlr) -> const std::vector<GraphSample>* {
        auto* aac = dynamic_cast<AACController*>(ctrlr);
        return aac ? &aac->GetSamples() : nullptr;
      },
      dB);
}
