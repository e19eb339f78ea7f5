/*
 * Gain work for AAC documents returns an empty string on success and an error text otherwise.
 * ApplyTheGain calls aacgain's open, modify and close in that order, and CalculateGain hands the
 * shared estimate a lambda that reaches an AAC controller's graph samples.
 */
#include "Kernel/aac/AACGain.h"

#include "Kernel/aac/AACController.h"
#include "Kernel/service/LevelEstimate.h"
#include "base/Failure.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "platform/TextUtils.h"
#include "aacgain/AacGainWriter.h"

std::wstring AACGain::Normalize(const std::wstring&, int, bool, IProgress*) { return L""; }
std::wstring AACGain::FadeIn(const std::wstring&, IProgress*) { return L""; }
std::wstring AACGain::FadeOut(const std::wstring&, IProgress*) { return L""; }

std::wstring AACGain::ApplyTheGain(const std::wstring& path, Multiplicator* multiplicator, IProgress*) {
  // Both checks run before anything is opened, so bad input never reaches aacgain.
  if (!IsRegularFile(path) || multiplicator == nullptr) return L"Invalid gain parameters.";
  void* handle = nullptr;
  Failure why;
  if (aacgain::aac_open(WSTR2UTF8(path).c_str(), 0, &handle, &why) != 0) {
    return WithReason(L"Could not open file to apply changes.", why);
  }
  // change holds the opened handle from here on; release() below passes it to aac_close.
  aacgain::GainChange change(static_cast<aacgain::GainData*>(handle));
  if (aacgain::aac_modify_gain(change.get(), multiplicator, &why) != 0) {
    return WithReason(L"Unable to apply the gain. Perhaps the file format is not supported.", why);
  }
  if (aacgain::aac_close(change.release(), &why) != 0) {
    return WithReason(L"Unable to write the changed file. The original file is unchanged.", why);
  }
  return L"";
}

bool AACGain::CalculateGain(AudioFile* file, int start, int length, double& dB) {
  return EstimateDocumentGain(
      file, start, length,
      [](IFormatController* ctrlr) -> const std::vector<GraphSample>* {
        auto* aac = dynamic_cast<AACController*>(ctrlr);
        // Any other controller type gives nullptr.
        return aac ? &aac->GetSamples() : nullptr;
      },
      dB);
}
