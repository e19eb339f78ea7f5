// Opening an MP3 file as the window does: the frame scan, the stream's
// values and the ID3v1/ID3v2 tag texts, then a few waveform columns drawn
// straight from the frames. The scan keeps within its bound.
#include <cstddef>
#include <cstdint>
#include <list>

#include "Kernel/mp3/Mp3Controller.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/CraftedMp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.mp3");
  if (!input) return 0;
  Mp3Controller controller;
  const bool opened = controller.OpenFile(input.WPath(), false, nullptr);
  FUZZ_CHECK(crafted::BeyondScanBound(controller.GetInformer()->LastScanCost()).empty());
  if (!opened) return 0;
  const FileInfoStruct& info = *controller.GetFileInfo();
  std::list<GraphSample> columns;
  const int length = static_cast<int>(info.Length);
  controller.GetDrawData(0, length < 2000 ? length : 2000, columns, 20, 5.0);
  controller.CloseFile();
  return 0;
}
