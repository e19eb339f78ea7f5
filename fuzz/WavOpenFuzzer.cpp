// The WAV parser on any bytes: the header walk over a file and over a
// buffer (both must agree, also on the reason for a refusal), the waveform
// of the whole data, a few columns, and the header copied for a written
// part. The samples it reads lie between the data chunk's start and the
// file's end.
#include <cstddef>
#include <cstdint>
#include <list>
#include <sstream>
#include <string>

#include "Kernel/wav/WavParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.wav");
  if (!input) return 0;
  std::istringstream buffer(std::string(reinterpret_cast<const char*>(data), size));
  FileInfoStruct fromBuffer;
  bool floatBuffer = false;
  Failure whyBuffer;
  const bool headerOk = WavParser::readHeader(buffer, fromBuffer, floatBuffer, &whyBuffer);

  WavParser wav;
  if (!wav.OpenFile(input.WPath(), true, nullptr)) {
    // Every refusal says why; one of the header, the same as the buffer's.
    FUZZ_CHECK(wav.OpenFailure().failed());
    FUZZ_CHECK(headerOk || wav.OpenFailure().Text() == whyBuffer.Text());
    return 0;
  }
  FUZZ_CHECK(headerOk && !whyBuffer.failed());
  FUZZ_CHECK(floatBuffer == wav.IsFloat());
  const FileInfoStruct& info = *wav.GetFileInfo();
  FUZZ_CHECK(info.BeginData == fromBuffer.BeginData);
  FUZZ_CHECK(info.BeginData <= size && wav.DataEnd() <= static_cast<int64_t>(size));
  std::list<GraphSample> columns;
  wav.GetDrawData(0, static_cast<int>(info.Length), columns, 40, 1.0);
  wav.GetMinMax();
  std::ostringstream header;
  wav.CreateWaveHeader(header, 1000);
  wav.CloseFile();
  return 0;
}
