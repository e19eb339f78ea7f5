// The MP4 layer's open on any bytes: boxes, tracks, decoder configuration,
// edit list, sample tables and metadata. Every sample of an opened file
// lies inside the file and reads back whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mp4/Mp4File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.m4a");
  if (!input) return 0;
  mp4::File file;
  if (!file.Open(input.Path())) return 0;
  FUZZ_CHECK(file.FileSize() == size);
  std::vector<uint8_t> bytes;
  for (const mp4::Track& track : file.Tracks()) {
    FUZZ_CHECK(track.sampleOffsets.size() == track.sampleSizes.size());
    FUZZ_CHECK(track.sampleDurations.size() == track.sampleSizes.size());
    for (uint32_t i = 0; i < track.SampleCount(); ++i) {
      FUZZ_CHECK(track.sampleOffsets[i] <= size && track.sampleSizes[i] <= size - track.sampleOffsets[i]);
      FUZZ_CHECK(file.ReadSample(track, i, bytes));
      FUZZ_CHECK(bytes.size() == track.sampleSizes[i]);
    }
    uint64_t start = 0, end = 0;
    track.PresentedRange(file.MovieTimescale(), start, end);
    FUZZ_CHECK(start <= end);
    mp4::AudioConfig config;
    mp4::ParseAudioSpecificConfig(track.decoderConfig, config);
  }
  return 0;
}
