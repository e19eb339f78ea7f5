// Opening an AAC file as the window does: the MP4 layer (or the ADTS
// frames of a file named .aac), the decoder and the whole waveform, then
// a few columns of it.
#include <cstddef>
#include <cstdint>
#include <list>

#include "Kernel/aac/AACController.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool adts = size >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
  fuzz::InputFile input(data, size, adts ? L"fuzz%%%%%%%%.aac" : L"fuzz%%%%%%%%.m4a");
  if (!input) return 0;
  AACController controller;
  if (!controller.OpenFile(input.WPath(), true, nullptr)) return 0;
  std::list<GraphSample> columns;
  controller.GetDrawData(0, static_cast<int>(controller.GetFileInfo()->Length), columns, 50, 0.0);
  FUZZ_CHECK(columns.size() == 50);
  return 0;
}
