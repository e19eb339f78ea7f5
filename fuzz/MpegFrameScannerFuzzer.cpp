// The MPEG frame scanner on any bytes: the quick look and the full scan,
// buffered and not. Every frame the table lists starts inside the file,
// after the one before it, both ways of reading find the same frames, and
// no scan reads or steps beyond its bound.
#include <cstddef>
#include <cstdint>

#include "Kernel/mp3/MP3Info.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/CraftedMp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.mp3");
  if (!input) return 0;
  // The scanner's read buffer is large: one of each for the whole run.
  static CMP3Info buffered, direct;
  buffered.GetGeneralFileInfo(input.WPath());
  FUZZ_CHECK(crafted::BeyondScanBound(buffered.LastScanCost()).empty());
  const bool a = buffered.Open(input.WPath(), 0, true, nullptr);
  const bool b = direct.Open(input.WPath(), 0, false, nullptr);
  FUZZ_CHECK(crafted::BeyondScanBound(buffered.LastScanCost()).empty());
  FUZZ_CHECK(crafted::BeyondScanBound(direct.LastScanCost()).empty());
  FUZZ_CHECK(buffered.LastScanCost().Steps == direct.LastScanCost().Steps);
  FUZZ_CHECK(a == b);
  FUZZ_CHECK(buffered.m_FrameOffsets == direct.m_FrameOffsets);
  int last = -1;
  for (int offset : buffered.m_FrameOffsets) {
    FUZZ_CHECK(offset > last);
    FUZZ_CHECK(static_cast<size_t>(offset) + 4 <= size);
    last = offset;
  }
  return 0;
}
