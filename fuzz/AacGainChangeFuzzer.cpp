// The AAC gain change of an MP4 file, from the open to the replaced file.
// A change that reports success leaves a file that the MP4 layer opens
// again with the same number of samples, each of its old size; any other
// outcome leaves the file byte for byte as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "aacgain/AacGainWriter.h"
#include "base/Multiplicator.h"
#include "fuzz/FuzzSupport.h"
#include "mp4/Mp4File.h"

namespace {

std::vector<uint32_t> SampleSizes(const std::string& path) {
  mp4::File file;
  if (!file.Open(path)) return {};
  const mp4::Track* track = file.FindSoundTrack();
  return track ? track->sampleSizes : std::vector<uint32_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.m4a");
  if (!input) return 0;
  const std::vector<uint32_t> before = SampleSizes(input.Path());

  void* handle = nullptr;
  if (aacgain::aac_open(input.Path().c_str(), 0, &handle) != 0) {
    FUZZ_CHECK(fuzz::ReadFile(input.Path()) == std::vector<uint8_t>(data, data + size));
    return 0;
  }
  Multiplicator envelope;
  envelope.SetFileDuration(10000);
  envelope.SetGainForFragment(0, 10000, size % 2 ? 4.5 : -4.5);
  const bool changed = aacgain::aac_modify_gain(handle, &envelope) == 0;
  const bool closed = aacgain::aac_close(handle) == 0;
  if (changed && closed) {
    mp4::File result;
    if (!result.Open(input.Path()))
      std::fprintf(stderr, "the changed file does not open: %s\n", result.Error().Text().c_str());
    FUZZ_CHECK(result.IsOpen());
    FUZZ_CHECK(SampleSizes(input.Path()) == before);
  } else {
    FUZZ_CHECK(fuzz::ReadFile(input.Path()) == std::vector<uint8_t>(data, data + size));
  }
  return 0;
}
