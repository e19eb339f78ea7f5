// The waveform of a steady 60-second tone, CBR and VBR: the number of its
// columns (one a frame) below half the median height, target 0. Batch and
// thread boundaries of the pre-decoding lie inside the tone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/PreDecoderMP3.h"
#include "platform/TextUtils.h"
#include "bench/BenchInput.h"
#include "bench/BenchMemory.h"

namespace {

// A 60-second 440 Hz tone encoded by lame with `options`, cached by `name`.
std::string SteadyTone(const std::string& name, const std::string& options) {
  return CachedInput(name, [&options](const std::string& partial) {
    return Run("sox -D -n -r 44100 -c 2 -b 16 -t wav - synth 60 sine 440 gain -6 | lame --quiet " + options + " - '" +
               partial + "'");
  });
}

// Columns below half the median height, behind the file's first two frames
// (the encoder's delay, where the tone has not begun).
int LowColumns(const std::vector<GraphSample>& samples) {
  if (samples.size() < 3) return 0;
  std::vector<int> heights;
  for (size_t i = 2; i < samples.size(); ++i) heights.push_back(samples[i].Max - samples[i].Min);
  std::vector<int> sorted = heights;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const int median = sorted[sorted.size() / 2];
  return static_cast<int>(std::count_if(heights.begin(), heights.end(), [median](int h) { return 2 * h < median; }));
}

void BM_SteadyToneGaps(benchmark::State& state, const char* name, const char* options) {
  const std::string path = SteadyTone(name, options);
  int low = 0;
  size_t columns = 0;
  for (auto _ : state) {
    Mp3Controller c;
    if (!c.OpenFile(UTF82WSTR(path), true, nullptr)) {
      state.SkipWithError("open failed");
      break;
    }
    const std::vector<GraphSample>& samples = c.GetPreDecoder()->GetPredecodedData();
    low = LowColumns(samples);
    columns = samples.size();
  }
  state.counters["low_columns"] = low;
  state.counters["columns"] = static_cast<double>(columns);
  std::printf("%s: %d of %zu columns below half the median height (target 0); load average %s\n", name, low, columns,
              LoadAverage().c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_SteadyToneGaps, cbr, "steady_tone_60s_cbr128.mp3", "-m j -b 128")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SteadyToneGaps, vbr, "steady_tone_60s_vbr.mp3", "-m j -V 2")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
