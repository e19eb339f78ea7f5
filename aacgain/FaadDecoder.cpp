/*
 * Opens an FAAD2 decoder and writes the output format, down-mix and implicit-SBR choices into its
 * current configuration, returning an empty handle if any step fails.
 */
#include "aacgain/FaadDecoder.h"

namespace aacgain {

FaadHandle OpenFaadDecoder(const FaadSettings& settings) {
  FaadHandle handle(NeAACDecOpen());
  if (!handle) return handle;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle.get());
  if (!config) return nullptr;
  config->outputFormat = settings.outputFormat;
  config->downMatrix = settings.downMatrix ? 1 : 0;
  config->dontUpSampleImplicitSBR = settings.dontUpSampleImplicitSBR ? 1 : 0;
  if (!NeAACDecSetConfiguration(handle.get(), config)) return nullptr;
  return handle;
}

}  // namespace aacgain
