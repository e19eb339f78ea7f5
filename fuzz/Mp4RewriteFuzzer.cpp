// The MP4 rewrite with the movie box first, the cut of a time range and a
// join of two ranges.
// Whatever either writes opens again: the rewrite with every track's
// samples unchanged, the cut with the sound track's samples a part, in
// order, of those of the source, the join with two such parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "fuzz/FuzzSupport.h"
#include "mp4/Mp4File.h"
#include "mp4/Mp4Rewrite.h"

namespace {

using Samples = std::vector<std::vector<uint8_t>>;

// Opens what a writer wrote; a failure says why before it stops the run.
void Reopen(mp4::File& file, const std::string& path, const char* writer) {
  if (!file.Open(path))
    std::fprintf(stderr, "the %s's output does not open: %s\n", writer, file.Error().Text().c_str());
  FUZZ_CHECK(file.IsOpen());
}

Samples SamplesOf(mp4::File& file, const mp4::Track& track) {
  Samples samples(track.SampleCount());
  for (uint32_t i = 0; i < track.SampleCount(); ++i) FUZZ_CHECK(file.ReadSample(track, i, samples[i]));
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputFile input(data, size, L"fuzz%%%%%%%%.m4a");
  TempFile output = fuzz::NewTempFile(L"fuzz%%%%%%%%.m4a");
  if (!input || !output) return 0;
  mp4::File source;
  if (!source.Open(input.Path())) return 0;
  std::vector<Samples> original;
  for (const mp4::Track& track : source.Tracks()) original.push_back(SamplesOf(source, track));

  if (mp4::Optimize(input.Path(), WSTR2UTF8(output.Path()))) {
    mp4::File written;
    Reopen(written, WSTR2UTF8(output.Path()), "rewrite");
    FUZZ_CHECK(written.Tracks().size() == source.Tracks().size());
    for (size_t t = 0; t < written.Tracks().size(); ++t)
      FUZZ_CHECK(SamplesOf(written, written.Tracks()[t]) == original[t]);
  }

  // A range chosen by the input, so that the fuzzer moves it too.
  const int start = static_cast<int>(size % 2000);
  const std::map<int, int> ranges = {{start, 100 + static_cast<int>(size % 700)}};
  if (mp4::CutTimeRanges(input.Path(), WSTR2UTF8(output.Path()), ranges)) {
    mp4::File cut;
    Reopen(cut, WSTR2UTF8(output.Path()), "cut");
    const mp4::Track* track = cut.FindSoundTrack();
    FUZZ_CHECK(track != nullptr && source.FindSoundTrack() != nullptr);
    const Samples kept = SamplesOf(cut, *track);
    const Samples& all = original[static_cast<size_t>(source.FindSoundTrack() - source.Tracks().data())];
    size_t k = 0;
    for (const std::vector<uint8_t>& sample : all)
      if (k < kept.size() && sample == kept[k]) ++k;
    FUZZ_CHECK(k == kept.size());
  }

  // A join of two parts of the input: it opens, and its sound track is a
  // part of the source's samples in order followed by another.
  const std::vector<mp4::TimeRange> parts = {{input.Path(), start, 300 + static_cast<int>(size % 900)},
                                            {input.Path(), 0, 200 + static_cast<int>(size % 500)}};
  if (mp4::JoinTimeRanges(parts, WSTR2UTF8(output.Path()))) {
    mp4::File joined;
    Reopen(joined, WSTR2UTF8(output.Path()), "join");
    const mp4::Track* track = joined.FindSoundTrack();
    FUZZ_CHECK(track != nullptr && source.FindSoundTrack() != nullptr);
    const Samples kept = SamplesOf(joined, *track);
    const Samples& all = original[static_cast<size_t>(source.FindSoundTrack() - source.Tracks().data())];
    size_t k = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<uint8_t>& sample : all)
        if (k < kept.size() && sample == kept[k]) ++k;
    FUZZ_CHECK(k == kept.size());
  }
  return 0;
}
