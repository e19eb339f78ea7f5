// An FAAD2 decoder handle that closes itself, opened with the settings its
// user needs.
#pragma once

#include <neaacdec.h>

#include <memory>

namespace aacgain {

struct FaadCloser {
  void operator()(void* handle) const { NeAACDecClose(static_cast<NeAACDecHandle>(handle)); }
};
using FaadHandle = std::unique_ptr<void, FaadCloser>;

struct FaadSettings {
  unsigned char outputFormat = FAAD_FMT_16BIT;
  bool downMatrix = false;               // 5.1 folds to stereo
  bool dontUpSampleImplicitSBR = false;  // implicit SBR keeps the core rate
};

// A new decoder with `settings` applied; none when FAAD2 cannot make one or
// refuses the settings.
FaadHandle OpenFaadDecoder(const FaadSettings& settings);

}  // namespace aacgain
